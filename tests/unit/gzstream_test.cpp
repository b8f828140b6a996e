/*
 * Checks gzip stream classes by writing and reading real files in a scratch directory while
 * watching how they call zlib. The stream under test calls gzread or gzwrite, which resolve to the
 * functions defined here; these log the requested length in one global spy, may shorten or refuse
 * the call, and otherwise pass it on. The tests compare that log with the sizes the stream buffers
 * should ask for, 299 bytes per refill and 303 per full output buffer, and compare file contents
 * with the data. The fixture resets the spy around its tests, so a cap or refusal set in one does
 * not reach the next.
 */
#include "gzstream.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "run.h"

namespace {

// What the library asked of zlib, and how zlib is made to misbehave. The
// gzread and gzwrite defined below take the place of zlib's for the whole
// test program and forward to the real ones.
struct ZlibSpy {
  // Short reads are legal for gzread, so a cap imitates a slow source without breaking zlib's
  // contract.
  unsigned read_cap = 0;        // when non-zero, gzread delivers at most this
  // Counts down by one per refused call, so a test that sets 1 gets a single failure and then
  // normal service.
  int refuse_writes = 0;        // gzwrite calls still to refuse
  std::vector<unsigned> reads;  // lengths asked of gzread
  std::vector<unsigned> writes; // lengths handed to gzwrite
};
ZlibSpy spy;

template <typename F>
F real_zlib(const char *name) {
  // RTLD_NEXT starts the search after the object holding this code. A plain lookup of the name
  // could find the replacement below, which would then call itself without end.
  void *f = dlsym(RTLD_NEXT, name);
  if (!f) std::abort();
  return reinterpret_cast<F>(f);
}

}  // namespace

// Defined outside the unnamed namespace because it needs external linkage: with zlib's own symbol
// name it is the one the stream code binds to.
extern "C" int gzread(gzFile file, voidp buf, unsigned len) {
  using fn = int (*)(gzFile, voidp, unsigned);
  // Looked up on the first call and kept, so later calls skip dlsym.
  static const fn real = real_zlib<fn>("gzread");
  // Logged before the cap is applied, so the log shows what the caller asked for and not what it
  // got.
  spy.reads.push_back(len);
  if (spy.read_cap != 0) len = std::min(len, spy.read_cap);
  return real(file, buf, len);
}

extern "C" int gzwrite(gzFile file, voidpc buf, unsigned len) {
  using fn = int (*)(gzFile, voidpc, unsigned);
  static const fn real = real_zlib<fn>("gzwrite");
  // Refused calls are logged too; a retry therefore shows up as the same length twice.
  spy.writes.push_back(len);
  if (spy.refuse_writes > 0) {
    --spy.refuse_writes;
    // Zero is how gzwrite reports an error. Nothing is forwarded, so the file gets none of these
    // bytes.
    return 0;
  }
  return real(file, buf, len);
}

namespace {

// Bytes 0 to 255 in order, then n pseudo-random bytes, some of them in
// compressible runs so that the compressor has real work.
std::string sample(size_t n, unsigned seed) {
  // The generator is seeded by the caller, so a failing case can be repeated with the same bytes.
  std::mt19937 rng(seed);
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  // The result has exactly 256 + n bytes, as the last run is clipped to fit. Callers that need a
  // given total pass total - 256, which must not go below zero: n is unsigned and would wrap to a
  // huge size.
  while (s.size() < 256 + n) {
    size_t run = std::min<size_t>(1 + rng() % 64, 256 + n - s.size());
    char c = static_cast<char>(rng());
    // About one run in four repeats a single byte; the others draw a new byte at each step.
    bool repeat = rng() % 4 == 0;
    for (size_t i = 0; i < run; ++i) s += repeat ? c : static_cast<char>(rng());
  }
  return s;
}

// Ends on a get() that fails, so the stream is left with eofbit and failbit set. Callers that go
// on using it must clear them or allow for them.
std::string read_all(std::istream &in) {
  std::string s;
  char c;
  while (in.get(c)) s += c;
  return s;
}

// Returns an empty string when neither path is executable, and the callers then skip their test.
std::string find_gzip() {
  for (const char *p : {"/bin/gzip", "/usr/bin/gzip"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

class GzStream : public ::testing::Test {
 protected:
  void SetUp() override {
    spy = ZlibSpy();
    dir = scratch_dir();
  }
  // Reset here as well, because the replaced functions also serve tests that do not use this
  // fixture.
  void TearDown() override { spy = ZlibSpy(); }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  std::string dir;
};

TEST_F(GzStream, RoundTripOfMegabytes) {
  const std::string data = sample(3 << 20, 7);
  const std::string p = path("big.gz");
  std::mt19937 rng(11);
  {
    ogzstream out(p.c_str());
    ASSERT_TRUE(out.good());
    for (size_t at = 0; at < data.size();) {
      // Pieces of 1 to 2000 bytes fall at changing places in the 303-byte buffer, and some span
      // several buffers.
      size_t n = std::min<size_t>(1 + rng() % 2000, data.size() - at);
      if (n < 8) {
        for (size_t i = 0; i < n; ++i) out.put(data[at + i]);
      } else {
        out.write(data.data() + at, static_cast<std::streamsize>(n));
      }
      at += n;
    }
    // Closed explicitly, since an error while writing the last bytes can be seen in the stream
    // state here but not after destruction.
    out.close();
    EXPECT_TRUE(out.good());
  }
  EXPECT_TRUE(read_gz(p) == data) << "zlib reads back something else";

  igzstream in(p.c_str());
  std::string back(data.size(), '\0');
  // Asking for exactly the size stops short of noticing the end, so it takes the get() below to
  // set eofbit.
  in.read(&back[0], static_cast<std::streamsize>(back.size()));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(data.size()));
  EXPECT_TRUE(back == data);
  EXPECT_EQ(in.get(), EOF);
  EXPECT_TRUE(in.eof());
}

// Whatever mix of get() and read() sizes, and however little each gzread
// delivers, the bytes come out as they went in.
TEST_F(GzStream, ReadingInRandomChunksGivesTheSameBytes) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    const std::string data = sample(rng() % 20000, seed);
    const unsigned caps[] = {0, 1, 2, 3, 4, 5, 298, 299};
    // Seeds 1 to 16 go through the table twice by seed % 8: seed 1 gives cap 1, seed 7 gives 299,
    // seed 8 gives 0, which is no cap. Later seeds draw a cap from 0 to 299.
    spy.read_cap = seed <= 16 ? caps[seed % 8] : rng() % 300;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", gzread cap " +
                 std::to_string(spy.read_cap));
    const std::string p = path("chunks.gz");
    write_gz(p, data);

    igzstream in(p.c_str());
    std::string back;
    std::vector<char> chunk(700);
    while (in.good()) {
      if (rng() % 3 == 0) {
        int c = in.get();
        // The stream is still good after its last byte has been taken, so this get() may be the
        // one that meets the end.
        if (c != EOF) back += static_cast<char>(c);
      } else {
        in.read(chunk.data(), 1 + rng() % chunk.size());
        // The last read() may fail part way, yet gcount() still tells how many characters arrived,
        // and these belong to the data.
        back.append(chunk.data(), static_cast<size_t>(in.gcount()));
      }
    }
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
  }
}

// Right after each refill the last min(read so far, 4) characters can be put
// back and no more; the put-back characters are the ones read before.
TEST_F(GzStream, PutBackAcrossRefills) {
  const std::string data = sample(1200, 3);
  const std::string p = path("putback.gz");
  write_gz(p, data);
  for (unsigned cap : {0u, 1u, 2u, 3u, 5u, 100u}) {
    SCOPED_TRACE("gzread cap " + std::to_string(cap));
    spy = ZlibSpy();
    spy.read_cap = cap;
    igzstream in(p.c_str());
    size_t refills = 0;
    for (size_t pos = 0; pos < data.size(); ++pos) {
      // A refill shows as a growing gzread log: if peek() made no call, the character was already
      // buffered and there is nothing to test at this position.
      size_t calls = spy.reads.size();
      ASSERT_EQ(in.peek(), static_cast<unsigned char>(data[pos])) << "at " << pos;
      if (spy.reads.size() == calls) {
        in.get();
        continue;
      }
      ++refills;
      // With cap 1 the refills come at 0, 1, 2, 3, 4, 5 and so on, giving keep 0, 1, 2, 3, 4, 4.
      // The kept characters must then be gathered over several refills.
      const size_t keep = std::min<size_t>(pos, 4);
      for (size_t k = 0; k < keep; ++k) {
        in.unget();
        ASSERT_TRUE(in.good()) << "unget " << k + 1 << " after refill at " << pos;
      }
      in.unget();
      ASSERT_TRUE(in.bad()) << "unget " << keep + 1 << " after refill at " << pos;
      // The unget too many sets badbit but must not move the position. With the bit cleared, the
      // loop reads the kept characters again: after a refill at 299 these are bytes 295 to 298.
      in.clear();
      for (size_t k = keep; k > 0; --k)
        ASSERT_EQ(in.get(), static_cast<unsigned char>(data[pos - k])) << "at " << pos;
      in.get();
    }
    EXPECT_EQ(in.get(), EOF);
    const size_t per_refill = cap == 0 ? 299 : cap;
    // Rounded up: the data has 1456 bytes, so uncapped refills of 299 make 5 and a cap of 100
    // makes 15. The call that finds the end comes after the loop and is not counted.
    EXPECT_EQ(refills, (data.size() + per_refill - 1) / per_refill);
    for (unsigned len : spy.reads) EXPECT_EQ(len, 299u);
  }
}

// One direction alone, with binary or trunc added or not, is accepted; both, neither, app and ate
// are refused.
TEST_F(GzStream, OpenModes) {
  const int in = std::ios::in, out = std::ios::out;
  struct Row {
    const char *name;
    int mode;
    bool ok;
  };
  const Row rows[] = {
      {"in", in, true},
      {"out", out, true},
      {"in|binary", in | std::ios::binary, true},
      {"out|trunc", out | std::ios::trunc, true},
      {"in|out", in | out, false},
      {"in|app", in | std::ios::app, false},
      {"out|app", out | std::ios::app, false},
      {"in|ate", in | std::ios::ate, false},
      {"out|ate", out | std::ios::ate, false},
      {"neither", 0, false},
      {"binary alone", std::ios::binary, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string p = path("mode.gz");
    // Written anew for each row, so that a refused open which still truncated the file would be
    // noticed.
    write_gz(p, "old contents");
    // The base class serves both directions here, and a plain istream or ostream on its buffer
    // does the reading or writing.
    gzstreambase s;
    s.open(p.c_str(), r.mode);
    EXPECT_EQ(s.bad(), !r.ok);
    EXPECT_EQ(s.rdbuf()->is_open(), r.ok ? 1 : 0);
    if (r.ok && (r.mode & in)) {
      std::istream reader(s.rdbuf());
      EXPECT_EQ(read_all(reader), "old contents");
    } else if (r.ok) {
      std::ostream writer(s.rdbuf());
      writer << "new";
      s.close();
      EXPECT_FALSE(s.bad());
      EXPECT_EQ(read_gz(p), "new");
    } else {
      EXPECT_EQ(read_gz(p), "old contents") << "a refused open touched the file";
    }
  }
}

// Both ways of opening, for both directions, mark a failed open with badbit.
TEST_F(GzStream, FailedOpenSetsBadbit) {
  const std::string missing = path("missing.gz");
  const std::string no_dir = path("no/such/dir.gz");
  const std::string there = path("there.gz");
  write_gz(there, "x");
  struct Row {
    const char *name;
    bool output;
    std::string file;
    int mode;
  };
  const Row rows[] = {
      {"read a missing file", false, missing, std::ios::in},
      {"write into a missing directory", true, no_dir, std::ios::out},
      {"read with in|out", false, there, std::ios::in | std::ios::out},
      {"write with app", true, there, std::ios::out | std::ios::app},
      {"read a directory", false, dir, std::ios::in},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.output) {
      ogzstream by_ctor(r.file.c_str(), r.mode);
      EXPECT_TRUE(by_ctor.bad()) << "constructor";
      EXPECT_EQ(by_ctor.rdbuf()->is_open(), 0);
      ogzstream by_open;
      by_open.open(r.file.c_str(), r.mode);
      EXPECT_TRUE(by_open.bad()) << "open";
    } else {
      igzstream by_ctor(r.file.c_str(), r.mode);
      EXPECT_TRUE(by_ctor.bad()) << "constructor";
      EXPECT_EQ(by_ctor.rdbuf()->is_open(), 0);
      igzstream by_open;
      by_open.open(r.file.c_str(), r.mode);
      EXPECT_TRUE(by_open.bad()) << "open";
    }
  }
  EXPECT_EQ(read_gz(there), "x");
}

// The counterpart to the refused directory: a file that is not a regular one still opens and reads
// as empty.
TEST_F(GzStream, DevicesReadAsStreams) {
  igzstream in("/dev/null");
  EXPECT_TRUE(in.good());
  EXPECT_EQ(in.get(), EOF);
}

TEST_F(GzStream, PutBackAfterTheEndFindsTheLastCharacters) {
  // 301 bytes: a full refill of 299, then one of 2, then the end.
  const std::string data = sample(301 - 256, 7);
  ASSERT_EQ(data.size(), 301u);
  const std::string p = path("tail.gz");
  write_gz(p, data);
  igzstream in(p.c_str());
  for (char c : data) ASSERT_EQ(in.get(), static_cast<unsigned char>(c));
  EXPECT_EQ(in.get(), EOF);
  // unget() does nothing on a stream whose failbit is set, and the get() at the end set it.
  in.clear();
  // The last refill held 2 characters, bytes 299 and 300, so the third and fourth unget need bytes
  // 298 and 297 from the refill before. The attempt to read past the end must not drop them
  // either.
  for (size_t k = 1; k <= 4; ++k) {
    in.unget();
    ASSERT_TRUE(in.good()) << "unget " << k;
    EXPECT_EQ(in.peek(), static_cast<unsigned char>(data[data.size() - k])) << "unget " << k;
  }
}

TEST_F(GzStream, SecondOpenFailsAndKeepsTheFirstFile) {
  const std::string first = path("first.gz"), second = path("second.gz");
  write_gz(first, std::string(1000, 'a') + "end");
  write_gz(second, "second");

  igzstream in(first.c_str());
  ASSERT_TRUE(in.good());
  in.open(second.c_str(), std::ios::out);  // would empty second, and stop reads
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(in.rdbuf()->is_open(), 1);
  // The refused open left badbit on the stream itself, so a fresh istream on the same buffer shows
  // that the buffer still works.
  std::istream reader(in.rdbuf());
  EXPECT_EQ(read_all(reader), std::string(1000, 'a') + "end");
  EXPECT_EQ(read_gz(second), "second");

  ogzstream out(first.c_str());
  out << "written";
  // At this point "written" is shorter than a buffer and still pending; the refused open must
  // neither drop it nor write it twice.
  out.open(second.c_str(), std::ios::in);
  EXPECT_TRUE(out.bad());
  std::ostream writer(out.rdbuf());
  writer << " after";
  out.close();
  EXPECT_EQ(read_gz(first), "written after");
}

// close() on a stream with nothing open leaves every bit as it was.
TEST_F(GzStream, CloseWhenNotOpenChangesNothing) {
  const std::string p = path("c.gz");
  write_gz(p, "abc");

  igzstream fresh;
  fresh.close();
  EXPECT_TRUE(fresh.good());

  igzstream drained(p.c_str());
  EXPECT_EQ(read_all(drained), "abc");
  drained.close();
  const std::ios::iostate after_first = drained.rdstate();
  // Both bits come from read_all; closing the open file added none.
  EXPECT_EQ(after_first, std::ios::eofbit | std::ios::failbit);
  drained.close();
  EXPECT_EQ(drained.rdstate(), after_first);

  igzstream failed(path("missing.gz").c_str());
  const std::ios::iostate bad = failed.rdstate();
  failed.close();
  EXPECT_EQ(failed.rdstate(), bad);
}

TEST_F(GzStream, ClosedStreamOpensAnew) {
  const std::string a = path("a.gz"), b = path("b.gz");
  ogzstream out(a.c_str());
  out << "first";
  out.close();
  out.open(b.c_str());
  out << "second";
  out.close();
  EXPECT_TRUE(out.good());
  EXPECT_EQ(read_gz(a), "first");
  EXPECT_EQ(read_gz(b), "second");

  igzstream in(a.c_str());
  EXPECT_EQ(read_all(in), "first");
  in.close();
  // The bits left by read_all would make reads from the second file fail at once.
  in.clear();
  in.open(b.c_str());
  EXPECT_EQ(read_all(in), "second");
}

// All ten bytes fit in one refill, so nine are still buffered at close(). If open() kept them,
// "123456789" would come out ahead of the second file's bytes.
TEST_F(GzStream, ReopenedStreamForgetsThePartlyReadFile) {
  const std::string a = path("a.gz"), b = path("b.gz");
  write_gz(a, "0123456789");
  write_gz(b, "abc");
  igzstream in(a.c_str());
  char c;
  ASSERT_TRUE(in.get(c));
  in.close();
  in.open(b.c_str());
  EXPECT_EQ(read_all(in), "abc");
}

// zlib passes data without the gzip magic through as it is. The sample adds all 256 byte values,
// so bytes that are not text are covered too.
TEST_F(GzStream, PlainFileIsReadUnchanged) {
  std::string data = "1 3:0.5 7:2\n-1 2:1\n";
  data += sample(5000, 5);
  const std::string p = path("plain.dat");
  write_file(p, data);
  igzstream in(p.c_str());
  EXPECT_TRUE(read_all(in) == data);
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.bad());
}

TEST_F(GzStream, EmptyInputGivesEofOnFirstRead) {
  const std::string gz = path("empty.gz"), plain = path("empty");
  write_gz(gz, "");
  write_file(plain, "");
  for (const std::string &p : {gz, plain}) {
    SCOPED_TRACE(p);
    igzstream in(p.c_str());
    // Opening does not report the end, even for a file of zero bytes; it takes a first read. There
    // eofbit and failbit without badbit mean an end and not an error.
    ASSERT_TRUE(in.good());
    EXPECT_EQ(in.get(), EOF);
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.bad());
  }
}

// Output reaches the compressor only in whole buffers of 303 bytes, or what
// is pending when the stream is flushed or closed.
TEST_F(GzStream, WritesHandFullBuffersToTheCompressor) {
  struct Row {
    size_t n;
    bool by_put;  // put() per character, else one write()
    std::vector<unsigned> before_flush;
  };
  const Row rows[] = {
      {302, true, {}},
      {303, true, {303}},
      {302, false, {}},
      {303, false, {303}},
      {1000, false, {303, 303, 303}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.n) + (r.by_put ? " by put" : " by write"));
    const std::string data = sample(r.n - 256, static_cast<unsigned>(r.n));
    const std::string p = path("w.gz");
    spy = ZlibSpy();
    ogzstream out(p.c_str());
    if (r.by_put) {
      for (char c : data) out.put(c);
    } else {
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    EXPECT_TRUE(out.good());
    EXPECT_EQ(spy.writes, r.before_flush);

    std::vector<unsigned> after_flush = r.before_flush;
    // Nothing is pending after exactly 303 bytes, so the flush must then make no gzwrite call.
    if (r.n % 303 != 0) after_flush.push_back(static_cast<unsigned>(r.n % 303));
    out.flush();
    EXPECT_EQ(spy.writes, after_flush);
    // Even a call of length zero would be logged, so a second flush and the close must not call
    // gzwrite at all.
    out.flush();
    out.close();
    EXPECT_EQ(spy.writes, after_flush) << "nothing was pending any more";
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(read_gz(p) == data);
  }
}

// A refused gzwrite marks the stream bad and loses nothing: once the state is
// cleared, the same bytes can be written again and the file holds them once.
TEST_F(GzStream, RefusedWriteKeepsPendingOutput) {
  const std::string data = sample(303 - 256, 9);
  const std::string p = path("refused.gz");
  {
    ogzstream out(p.c_str());
    spy.refuse_writes = 1;
    // The last byte fills the buffer and its hand-over is refused, so that byte is not accepted
    // and 302 stay pending.
    out.write(data.data(), 303);
    EXPECT_TRUE(out.bad());
    out.clear();
    out.write(data.data() + 302, 1);  // the stream took only the first 302
    EXPECT_TRUE(out.good());
    out << "tail";
    spy.refuse_writes = 1;
    // Here the refusal meets a flush: the 4 bytes of "tail" must stay pending for the flush that
    // follows.
    out.flush();
    EXPECT_TRUE(out.bad());
    out.clear();
    out.flush();
    EXPECT_TRUE(out.good());
  }
  EXPECT_TRUE(read_gz(p) == data + "tail");
  // Both refused lengths appear again when retried: 303 refused, 303 taken, 4 refused, 4 taken.
  // The destructor found nothing left to write.
  EXPECT_EQ(spy.writes, (std::vector<unsigned>{303, 303, 4, 4}));
}

// Writes to /dev/full fail for lack of space. So short a text is held back in memory, so the error
// comes out at close(), which must report it and still leave the buffer closed.
TEST_F(GzStream, FailedCloseSetsBadbit) {
  ogzstream out("/dev/full");
  if (!out.good()) GTEST_SKIP() << "cannot open /dev/full";
  out << "no room for this";
  out.close();
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(out.rdbuf()->is_open(), 0);
}

TEST_F(GzStream, DestructionWithPendingOutputLeavesACompleteFile) {
  for (size_t n : {0, 1, 302, 303, 5000}) {
    SCOPED_TRACE(n);
    // Cutting off the fixed first 256 bytes leaves exactly n, which allows sizes below 256, zero
    // included.
    const std::string data = sample(n, static_cast<unsigned>(n)).substr(256);
    const std::string p = path("pending.gz");
    {
      ogzstream out(p.c_str());
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::string raw;
    {
      std::ifstream f(p, std::ios::binary);
      raw.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // A gzip member has at least a 10-byte header and an 8-byte trailer, even when it holds
    // nothing.
    ASSERT_GE(raw.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8b);
    auto le32 = [&raw](size_t at) {
      uint32_t v = 0;
      // The trailer is little-endian, so the highest byte is taken first: 88 13 00 00 gives
      // 0x1388, which is 5000.
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(raw[at + i]);
      return v;
    };
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    EXPECT_EQ(le32(raw.size() - 8), static_cast<uint32_t>(crc)) << "trailer CRC";
    EXPECT_EQ(le32(raw.size() - 4), static_cast<uint32_t>(n)) << "trailer length";
    EXPECT_TRUE(read_gz(p) == data);
  }
}

// Each buffer fails at once when used against its direction.
TEST_F(GzStream, WrongDirectionFailsAtOnce) {
  const std::string src = path("src.gz"), dst = path("dst.gz");
  write_gz(src, "input");
  ogzstream out(dst.c_str());
  // The failed read must leave the output buffer usable, which the write after it shows.
  EXPECT_EQ(out.rdbuf()->sgetc(), EOF);
  out << "output";
  out.close();
  EXPECT_EQ(read_gz(dst), "output");

  igzstream in(src.c_str());
  // Called on the buffer directly, because an input stream has no operation that writes. The
  // refused character must not disturb the input read next.
  EXPECT_EQ(in.rdbuf()->overflow('x'), EOF);
  EXPECT_EQ(read_all(in), "input");

  igzstream closed;
  EXPECT_EQ(closed.rdbuf()->sgetc(), EOF);
  EXPECT_EQ(closed.rdbuf()->overflow('x'), EOF);
}

TEST_F(GzStream, PositioningFails) {
  const std::string p = path("pos.gz");
  write_gz(p, "0123456789");
  igzstream in(p.c_str());
  // tellg() reports failure by its value alone, while seekg() sets failbit; hence the two
  // different checks.
  EXPECT_EQ(static_cast<std::streamoff>(in.tellg()), -1);
  in.seekg(3);
  EXPECT_TRUE(in.fail());

  ogzstream out(path("out.gz").c_str());
  out << "abc";
  EXPECT_EQ(static_cast<std::streamoff>(out.tellp()), -1);
  out.seekp(0);
  EXPECT_TRUE(out.fail());
}

TEST_F(GzStream, SystemGzipReadsWhatWeWrite) {
  const std::string gzip = find_gzip();
  if (gzip.empty()) GTEST_SKIP() << "no gzip program";
  const std::string data = sample(100000, 21);
  const std::string p = path("ours.gz");
  {
    // The inner scope destroys the stream, which completes the file before gzip reads it.
    ogzstream out(p.c_str());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  RunResult r = run(gzip, {"-dc", p});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == data);
}

TEST_F(GzStream, WeReadWhatSystemGzipWrites) {
  const std::string gzip = find_gzip();
  if (gzip.empty()) GTEST_SKIP() << "no gzip program";
  const std::string data = sample(100000, 22);
  const std::string src = path("plain"), p = path("theirs.gz");
  write_file(src, data);
  RunResult r = run(gzip, {"-c", src});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GE(r.out.size(), 2u);
  // Without the magic the stream would pass the file through unchanged, and the comparison below
  // would prove nothing about decompression.
  ASSERT_EQ(r.out.substr(0, 2), "\x1f\x8b");
  write_file(p, r.out);
  igzstream in(p.c_str());
  EXPECT_TRUE(read_all(in) == data);
}

}  // namespace
