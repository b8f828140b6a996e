// The example streams of the sorvex forms against sorvex's own loader: on
// every file the loader reads, the stream yields the same examples, their
// pairs and sizes bit for bit; where the loader stops quietly the stream
// stops at the same record with the reason, where it ends the process on a
// label the stream refuses it, before damaged gzip data it yields what the
// loader reads of the data decompressed before the damage, and after the
// last gzip member it takes no bytes that start no other member. The example
// store, loaded on one thread or several and in pieces of any size, holds
// exactly what the stream yields, and so do the file's pieces, each parsed
// on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "example_stream.h"
#include "sorvex_form_loader.h"
#include "gzip_damage.h"
#include "run.h"
#include "sorvex2.h"

using namespace sorvex;

namespace {

struct Examples {
  std::vector<double> y;
  std::vector<SVector> x;
};

Examples loaded(const std::string &path) {
  Examples e;
  std::ostringstream out;
  std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
  load(path.c_str(), e.x, e.y);
  std::cout.rdbuf(saved);
  return e;
}

// The file read by a stream of `threads` threads (1: on the calling thread).
Examples streamed(const std::string &path, std::string &error, unsigned threads = 1) {
  Examples e;
  std::unique_ptr<ExampleStream> s =
      open_examples(path, LibsvmSyntax(), error, LabelReading::plus_minus, threads);
  if (!s) {
    ADD_FAILURE() << error;
    return e;
  }
  double y;
  SVector x;
  while (s->next(y, x)) {
    e.y.push_back(y);
    e.x.push_back(x);
  }
  error = s->error();
  return e;
}

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Empty when the first n examples of a and b agree to the bit; else where not.
std::string first_difference(const Examples &a, const Examples &b, size_t n) {
  for (size_t k = 0; k < n; k++) {
    std::string at = "example " + std::to_string(k) + ": ";
    if (a.y[k] != b.y[k]) return at + "labels differ";
    if (a.x[k].size() != b.x[k].size())
      return at + "sizes " + std::to_string(a.x[k].size()) + " and " +
             std::to_string(b.x[k].size());
    if (a.x[k].npairs() != b.x[k].npairs()) return at + "pair counts differ";
    const SVector::Pair *p = a.x[k], *q = b.x[k];
    for (int j = 0; j < a.x[k].npairs(); j++)
      if (p[j].i != q[j].i || bits(p[j].v) != bits(q[j].v))
        return at + "pair " + std::to_string(j) + " differs";
  }
  return "";
}

// Empty when the store holds exactly the examples of s, pairs, end markers
// and sizes bit for bit; else where not.
std::string store_difference(const ExampleStore &t, const Examples &s) {
  if (t.size() != s.y.size())
    return std::to_string(t.size()) + " examples stored, " + std::to_string(s.y.size()) +
           " streamed";
  for (size_t k = 0; k < t.size(); k++) {
    std::string at = "example " + std::to_string(k) + ": ";
    if (t.label(k) != s.y[k]) return at + "labels differ";
    if (t.example_size(k) != s.x[k].size()) return at + "sizes differ";
    if (t.npairs(k) != s.x[k].npairs()) return at + "pair counts differ";
    const SVector::Pair *p = t.pairs(k), *q = s.x[k];
    for (int j = 0; j <= t.npairs(k); j++)  // the end marker too
      if (p[j].i != q[j].i || (j < t.npairs(k) && bits(p[j].v) != bits(q[j].v)))
        return at + "pair " + std::to_string(j) + " differs";
  }
  return "";
}

// The store against the stream: for each thread count and piece size, the
// same examples bit for bit and the same message where it stops.
void expect_store_as_stream(const std::string &path, const Examples &s,
                            const std::string &stream_error) {
  bool binary = path.compare(path.size() - 7, 7, ".bin.gz") == 0;
  for (unsigned threads : {1u, 4u}) {
    for (size_t piece : {size_t{4096}, ChunkReader::chunk_bytes}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
      std::string error;
      ExampleStore t;
      LoadOutcome o = load_sorvex_form(path, binary, threads, t, error, piece);
      EXPECT_EQ(o, stream_error.empty() ? LoadOutcome::loaded : LoadOutcome::bad_data);
      EXPECT_EQ(error, stream_error);
      EXPECT_EQ(store_difference(t, s), "");
    }
  }
}

// The file's pieces of 4096 bytes, each parsed by a parser of its own as
// sorvex-predict's workers parse them, taken in file order up to the first
// that stops short: the stream's examples bit for bit and its message.
void expect_pieces_as_stream(const std::string &path, const Examples &s,
                             const std::string &stream_error) {
  SCOPED_TRACE("pieces of 4096 bytes");
  PieceSource source(path, LibsvmSyntax(), LabelReading::plus_minus, 4096);
  std::string error;
  ASSERT_TRUE(source.open(error)) << error;
  Examples e;
  Piece piece;
  while (error.empty() && source.next(piece)) {
    std::unique_ptr<PieceParser> parser = source.parser();
    parser->start(piece);
    double y;
    SVector x;
    while (parser->next(y, x)) {
      e.y.push_back(y);
      e.x.push_back(x);
    }
    error = parser->error();
  }
  EXPECT_EQ(error, stream_error);
  ASSERT_EQ(e.y.size(), s.y.size());
  EXPECT_EQ(first_difference(e, s, s.y.size()), "");
}

// What the loader makes of a file, against which the stream is held.
enum class Loader {
  reads_all,  // to the end: the stream yields the same and ends cleanly
  stops,      // quietly at a record: the stream yields the same, then fails
  dies,       // the process on a label: the stream fails on a record
  // Quietly at bytes after the last gzip member that are no member: the
  // stream yields the same, then fails on them.
  trailing,
  // At damaged gzip data, having lost what zlib decompressed in its last
  // read: the stream yields what the loader reads of a file that holds the
  // data decompressed before the damage, then fails.
  damaged,
};

void expect_same(const std::string &path, Loader verdict) {
  std::string error;
  Examples s = streamed(path, error);
  expect_store_as_stream(path, s, error);
  expect_pieces_as_stream(path, s, error);
  for (unsigned threads : {2u, 5u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string threaded_error;
    Examples t = streamed(path, threaded_error, threads);
    EXPECT_EQ(threaded_error, error);
    ASSERT_EQ(t.y.size(), s.y.size());
    EXPECT_EQ(first_difference(t, s, s.y.size()), "");
  }
  if (verdict == Loader::dies) {
    EXPECT_NE(error.find(": the label is not +1 or -1"), std::string::npos) << error;
    EXPECT_EXIT(loaded(path), ::testing::ExitedWithCode(1), "check failed");
    return;
  }
  Examples l = loaded(path);
  if (verdict == Loader::damaged) {
    std::string intact = path.substr(0, path.size() - 7) + ".intact" + path.substr(path.size() - 7);
    write_file(intact, gunzip_before_damage(read_file(path)));
    Examples before = loaded(intact);
    EXPECT_NE(error.find(": corrupt compressed data ("), std::string::npos) << error;
    EXPECT_LE(l.y.size(), before.y.size());
    EXPECT_EQ(first_difference(l, before, l.y.size()), "");
    l = before;
  }
  if (verdict == Loader::trailing) {
    EXPECT_NE(error.find(": corrupt compressed data (data at offset "), std::string::npos)
        << error;
  }
  if (verdict == Loader::damaged || verdict == Loader::trailing) {
    ASSERT_EQ(s.y.size(), l.y.size()) << error;
  } else {
    EXPECT_EQ(error.empty(), verdict == Loader::reads_all) << error;
    ASSERT_EQ(s.y.size(), l.y.size()) << error;
  }
  if (!error.empty()) {
    EXPECT_EQ(error.compare(0, path.size(), path), 0) << error;
  }
  // Before damage the stream may yield more than the loader, which drops
  // what its last read held; what both yield agrees.
  EXPECT_EQ(first_difference(s, l, std::min(s.y.size(), l.y.size())), "");
}

std::string gzip(const std::string &plain) {
  std::string path = scratch_dir() + "/gz";
  write_gz(path, plain);
  return read_file(path);
}

std::string le32(uint32_t x) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[k] = static_cast<char>((x >> (8 * k)) & 0xff);
  return s;
}

// Values sorvex's text reader takes, with those that are odd as floats: zeros
// of both signs, values that are 0 only as floats, subnormals, the largest
// float and values past it (infinite as floats).
const char *const text_values[] = {
    "1",       "-2.5",    "0",      "-0",        "0.0",     "1e-50",         "-1e-50",
    "1e-40",   "1.4e-45", "7e-46",  "3.4028235e38", "3.5e38", "1e39",       "-1e300",
    "+0.125",  "1E5",     ".5",     "5.",        "0.1",     "123456789012", "4.9e-324",
};

// Float bits for the binary form: zeros, subnormals, infinities, NaNs.
const uint32_t binary_values[] = {0x3f800000u, 0u,          0x80000000u, 1u,          0x007fffffu,
                                  0x7f800000u, 0xff800000u, 0x7fc00000u, 0x7fa00001u, 0xc0490fdbu};

// n text records in the odd spellings sorvex reads: indices unordered and
// repeated, blanks around the colon, '\r' and "\r\n" line ends, blank lines.
std::string text_records(std::mt19937_64 &rng, int n, int long_every = 0) {
  std::string s;
  const char *const ends[] = {"\n", "\r\n", "\r", "\n\n", " \t\n"};
  for (int k = 0; k < n; k++) {
    s += rng() % 2 ? "1" : rng() % 2 ? "-1" : " -1.0";
    int pairs = long_every && k % long_every == long_every - 1 ? 150000 : int(rng() % 12);
    for (int j = 0; j < pairs; j++) {
      s += rng() % 8 ? " " : " \t ";
      s += std::to_string(rng() % 4 ? rng() % 1000 : 2147483646 - rng() % 2);
      s += rng() % 10 ? ":" : " : ";
      s += text_values[rng() % (sizeof text_values / sizeof *text_values)];
    }
    s += ends[rng() % 5];
  }
  return s;
}

std::string binary_records(std::mt19937_64 &rng, int n, int long_every = 0) {
  std::string s;
  for (int k = 0; k < n; k++) {
    s += static_cast<char>(rng() % 3 == 0 ? 0 : rng() % 256);
    int pairs = long_every && k % long_every == long_every - 1 ? 150000 : int(rng() % 12);
    s += le32(static_cast<uint32_t>(pairs));
    for (int j = 0; j < pairs; j++) {
      s += le32(static_cast<uint32_t>(rng() % 4 ? rng() % 1000 : 2147483646 - rng() % 2));
      s += le32(binary_values[rng() % (sizeof binary_values / sizeof *binary_values)]);
    }
  }
  return s;
}

struct Case {
  std::string name;  // also the file's ending: .dat.gz or .bin.gz
  std::string bytes;  // as the file holds them
  Loader verdict;
};

void run_cases(const std::vector<Case> &cases) {
  std::string dir = scratch_dir();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    write_file(path, c.bytes);
    expect_same(path, c.verdict);
  }
}

// Generated files, plain and gzip, of more than one of the reader's pieces,
// with records longer than a piece and gzip members that split a record.
TEST(ExampleStreamVersusLoader, GeneratedFiles) {
  std::mt19937_64 rng(20240611);
  std::string text = text_records(rng, 20000, 9000);
  std::string binary = binary_records(rng, 20000, 9000);
  std::vector<Case> cases;
  for (bool bin : {false, true}) {
    const std::string &d = bin ? binary : text;
    std::string end = bin ? ".bin.gz" : ".dat.gz";
    size_t half = d.size() / 2 + 3;
    cases.push_back({"plain" + end, d, Loader::reads_all});
    cases.push_back({"gzip" + end, gzip(d), Loader::reads_all});
    cases.push_back({"members" + end, gzip(d.substr(0, half)) + gzip(d.substr(half)),
                     Loader::reads_all});
    std::string gz = gzip(d);
    cases.push_back({"cut_gzip" + end, gz.substr(0, gz.size() / 2), Loader::damaged});
    cases.push_back({"broken_gzip" + end, gzip_broken_after(d.substr(0, half)), Loader::damaged});
    // A record the loader stops at, many pieces in.
    cases.push_back({"bad_last_record" + end,
                     gzip(d + (bin ? "\1" + le32(0xffffffffu) : std::string("1 3:nan\n"))),
                     Loader::stops});
  }
  run_cases(cases);
}

// Small files at the edges of what the loader reads.
TEST(ExampleStreamVersusLoader, OddFiles) {
  const std::string one = "\1" + le32(1) + le32(3) + le32(0x3f800000u);
  const std::string lines = "1 1:1\r\n\n-1 2:1e-50 2:0 1:-0 3:1e39\r1 7:1e-40\n";
  run_cases({
      {"empty.dat.gz", "", Loader::reads_all},
      {"blanks.dat.gz", " \n\r\n\t \v\f\n  ", Loader::reads_all},
      {"odd_values.dat.gz", lines, Loader::reads_all},
      {"long_line.dat.gz", "-1" + std::string(3 << 20, ' ') + "5:1\n1 1:2\n", Loader::reads_all},
      {"no_line_end.dat.gz", lines + "1 1:1", Loader::stops},
      {"label_only_at_end.dat.gz", lines + "1", Loader::stops},
      {"cut_inside_a_pair.dat.gz", lines + "1 3:\n-1 4:1\n", Loader::stops},
      {"cut_inside_an_index.dat.gz", lines + "1 3\r:2\n", Loader::stops},
      {"value_beyond_double.dat.gz", lines + "1 3:1e309\n", Loader::stops},
      {"nan.dat.gz", lines + "1 3:nan\n", Loader::stops},
      {"negative_index.dat.gz", lines + "-1 -3:1\n", Loader::stops},
      {"index_int_max.dat.gz", lines + "-1 2147483647:1\n", Loader::stops},
      {"label_not_a_number.dat.gz", lines + "x 1:1\n1 1:1\n", Loader::stops},
      {"nul_byte.dat.gz", lines + std::string("1 1:1\0 2:1\n", 11), Loader::stops},
      {"label_2.dat.gz", lines + "2 1:1\n", Loader::dies},
      {"label_0_after_cr.dat.gz", "1\r0 1:1\n", Loader::dies},
      {"gzip_then_garbage.dat.gz", gzip(lines) + "garbage", Loader::trailing},
      {"gzip_then_text.dat.gz", gzip(lines) + lines, Loader::trailing},
      {"gzip_then_a_byte.bin.gz", gzip(one) + "\x1f", Loader::trailing},
      {"gzip_without_trailer.dat.gz", gzip(lines).substr(0, gzip(lines).size() - 8),
       Loader::damaged},
      {"broken_at_once.dat.gz", gzip_broken_after(lines), Loader::damaged},
      {"empty.bin.gz", "", Loader::reads_all},
      {"zero_pairs.bin.gz", std::string("\0", 1) + le32(0) + one, Loader::reads_all},
      {"label_byte_only.bin.gz", one + "\1", Loader::stops},
      {"cut_in_count.bin.gz", one + std::string("\1\2\0", 3), Loader::stops},
      {"cut_in_pair.bin.gz", one + one.substr(0, 9), Loader::stops},
      {"negative_count.bin.gz", one + "\1" + le32(0xffffffffu) + one, Loader::stops},
      {"index_minus_one.bin.gz", one + "\1" + le32(1) + le32(0xffffffffu) + le32(0), Loader::stops},
      {"index_int_max.bin.gz", one + "\1" + le32(1) + le32(0x7fffffffu) + le32(0), Loader::stops},
      {"bin_without_trailer.bin.gz", gzip(one + one).substr(0, gzip(one + one).size() - 8),
       Loader::damaged},
  });
}

}  // namespace
