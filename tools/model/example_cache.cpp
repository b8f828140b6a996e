/*
 * Keeps parsed examples in a binary file that later passes read in place of the source, tied to
 * that source by a key of its stat figures and the options. Writing goes begin(), add() for each
 * example, finish(), while a count, a size and a checksum gather for the trailer. Reading starts
 * in open_checked(), which compares the header and the trailer's figures with the file; the body
 * is then read front to back, with its checksum compared at the end, or record by record at
 * offsets that cache_offsets() collects in one full pass.
 */
#include "example_cache.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>
#include <vector>

#include "exit_status.h"

// The file: the header, the body, the trailer, numbers little-endian as this
// machine holds them (a cache is made and read on the same machine).
//   header:  "SVXCACHE" u32 version, u64 size, i64 mtime_sec, i64 mtime_nsec,
//            u64 dev, u64 inode, u32 n, n bytes of options
//   body:    per example: f64 label, i32 npairs, npairs x (i32 index, f32 value)
//            (the pairs as SVector::save writes them)
//   trailer: u64 examples, u64 body bytes, u32 CRC-32 of the body, "SVXCEND\n"

namespace {

constexpr char kMagic[8] = {'S', 'V', 'X', 'C', 'A', 'C', 'H', 'E'};
constexpr char kEnd[8] = {'S', 'V', 'X', 'C', 'E', 'N', 'D', '\n'};
constexpr uint32_t kVersion = 1;
constexpr size_t kTrailer = 8 + 8 + 4 + 8;

// The argument's type sets the width in the file, so changing the type of a field written here
// changes the format.
template <class T>
void put_raw(std::string &s, T v) {
  s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

// Written by begin() and compared byte for byte by open_checked(), so a change of any field,
// kVersion included, makes an existing cache refused. The fixed fields take 56 bytes: with 4 bytes
// of options the body starts at 60.
std::string header_bytes(const CacheKey &k) {
  std::string h(kMagic, sizeof kMagic);
  put_raw(h, kVersion);
  put_raw(h, k.size);
  put_raw(h, k.mtime_sec);
  put_raw(h, k.mtime_nsec);
  put_raw(h, k.dev);
  put_raw(h, k.inode);
  put_raw(h, static_cast<uint32_t>(k.options.size()));
  h += k.options;
  return h;
}

// Continues crc over n more bytes. zlib takes the length as a uInt, hence pieces of at most 1 GiB.
// The sum does not depend on where the bytes are split, so the writer's three puts per example and
// the reader's two takes agree. With n at 0 crc comes back unchanged.
uint32_t crc_of(uint32_t crc, const void *p, size_t n) {
  const Bytef *b = static_cast<const Bytef *>(p);
  while (n > 0) {
    uInt step = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
    crc = static_cast<uint32_t>(crc32(crc, b, step));
    b += step;
    n -= step;
  }
  return crc;
}

// The bytes of one record's pairs, as SVector::load reads them.
struct Block : std::streambuf {
  // Nothing is copied: the bytes must stay in place while they are read, and set() is needed again
  // after the record is resized, which may move it.
  void set(char *b, char *e) { setg(b, b, e); }
};

// Owns f, which must stand at the body's start. Since the checksum is known only after the last
// record, examples already handed out are confirmed only when the stream ends without an error.
class CacheExamples : public ExampleStream {
 public:
  CacheExamples(std::FILE *f, std::string path, uint64_t examples, uint64_t body, uint32_t crc,
                uint64_t start)
      : f(f), path(std::move(path)), expected_examples(examples), left(body), expected_crc(crc),
        end(start + body) {}
  ~CacheExamples() override { std::fclose(f); }

  // Where in the file the next record begins.
  uint64_t next_offset() const { return end - left; }

  bool next(double &y, SVector &x) override {
    if (done) return false;
    if (left == 0) return finish();
    unsigned char head[12];
    if (!take(head, sizeof head)) return false;
    int32_t n;
    std::memcpy(&y, head, 8);
    std::memcpy(&n, head + 8, 4);
    uint64_t pair_bytes = static_cast<uint64_t>(n) * sizeof(SVector::Pair);
    // A negative n turns into a huge pair_bytes, so the sign is tested too, before the record is
    // sized from it.
    if (n < 0 || pair_bytes > left) return damaged("a record runs past the body");
    record.resize(4 + pair_bytes);
    // SVector::load expects the count before the pairs, so the count is put back in front of them.
    std::memcpy(record.data(), head + 8, 4);
    if (!take(record.data() + 4, pair_bytes)) return false;
    block.set(record.data(), record.data() + record.size());
    // A load that ran to the end of its bytes may leave the stream's state set, which would fail
    // the next one.
    in.clear();
    if (!x.load(in)) return damaged("a record does not read");
    seen++;
    return true;
  }

 private:
  bool take(void *p, uint64_t n) {
    if (n > left) return damaged("a record runs past the body");
    if (n > 0 && std::fread(p, 1, n, f) != n) return damaged("it is cut short");
    crc = crc_of(crc, p, n);
    left -= n;
    return true;
  }
  // Returns false either way; only err tells a damaged body from a complete one.
  bool finish() {
    done = true;
    if (seen != expected_examples) return damaged("the example count does not match");
    if (crc != expected_crc) return damaged("the checksum does not match");
    return false;
  }
  bool damaged(const char *why) {
    done = true;
    err = path + ": the cache is damaged: " + why;
    return false;
  }

  std::FILE *f;
  std::string path;
  uint64_t expected_examples, left;
  uint32_t expected_crc;
  uint64_t end;  // of the body in the file
  uint32_t crc = 0;
  uint64_t seen = 0;
  bool done = false;
  std::vector<char> record;
  Block block;
  std::istream in{&block};
};

// The records at the offsets given, in their order, each read where it
// lies; the body's checksum is the first pass's to check.
class CacheRecordsAt : public ExampleStream {
 public:
  CacheRecordsAt(std::FILE *f, std::string path, const std::vector<uint64_t> &offsets,
                 uint64_t end)
      : f(f), path(std::move(path)), offsets(offsets), end(end) {}
  ~CacheRecordsAt() override { std::fclose(f); }

  bool next(double &y, SVector &x) override {
    if (at >= offsets.size() || !err.empty()) return false;
    uint64_t off = offsets[at];
    unsigned char head[12];
    // This also keeps the subtraction in the pair check below from wrapping under zero.
    if (off + sizeof head > end || !read_at(head, sizeof head, off)) return damaged();
    int32_t n;
    std::memcpy(&y, head, 8);
    std::memcpy(&n, head + 8, 4);
    uint64_t pair_bytes = static_cast<uint64_t>(n) * sizeof(SVector::Pair);
    if (n < 0 || pair_bytes > end - off - sizeof head) return damaged();
    record.resize(4 + pair_bytes);
    std::memcpy(record.data(), head + 8, 4);
    if (!read_at(record.data() + 4, pair_bytes, off + sizeof head)) return damaged();
    block.set(record.data(), record.data() + record.size());
    in.clear();
    if (!x.load(in)) return damaged();
    at++;
    return true;
  }

 private:
  bool read_at(void *p, uint64_t n, uint64_t off) {
    char *b = static_cast<char *>(p);
    while (n > 0) {
      // pread may return fewer bytes than asked, hence the loop; it leaves the file's own position
      // alone.
      ssize_t got = pread(fileno(f), b, n, static_cast<off_t>(off));
      if (got <= 0) return false;
      b += got;
      off += static_cast<uint64_t>(got);
      n -= static_cast<uint64_t>(got);
    }
    return true;
  }
  bool damaged() {
    err = path + ": the cache is damaged: record " + std::to_string(at + 1) + " of the shuffle " +
          "does not read";
    return false;
  }

  std::FILE *f;
  std::string path;
  // A reference, not a copy: the caller's vector must outlive the stream and stay unchanged.
  const std::vector<uint64_t> &offsets;
  uint64_t end;
  size_t at = 0;
  std::vector<char> record;
  Block block;
  std::istream in{&block};
};

// The cache at path opened at its body when it is whole and made from key,
// with what its trailer says; else null with why in reason.
struct OpenCache {
  std::FILE *f = nullptr;
  uint64_t examples = 0, body = 0, start = 0;
  uint32_t crc = 0;
};

OpenCache open_checked(const std::string &path, const CacheKey &key, std::string &reason);

}  // namespace

// The source's contents are not read: rewriting it with the same bytes still gives another key
// through its modification time.
Failure source_key(const std::string &source, const std::string &options, CacheKey &key) {
  struct stat st;
  if (stat(source.c_str(), &st) != 0)
    return Failure(exit_status::usage, "cannot open " + source + ": " + std::strerror(errno));
  key.size = static_cast<uint64_t>(st.st_size);
  key.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  key.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  key.dev = static_cast<uint64_t>(st.st_dev);
  key.inode = static_cast<uint64_t>(st.st_ino);
  key.options = options;
  return Failure();
}

Failure CacheWriter::fail() {
  return Failure(exit_status::write_failed, "cannot write the cache: " + file.failure());
}

Failure CacheWriter::begin(const CacheKey &key) {
  if (!file.create() || !(out = file.stream())) return fail();
  std::string h = header_bytes(key);
  return put(h.data(), h.size(), false);
}

// Only body bytes enter the checksum and body_bytes; the header and trailer pass false, as the
// reader leaves them out too.
Failure CacheWriter::put(const void *p, size_t n, bool body) {
  if (std::fwrite(p, 1, n, out) != n) return fail();
  if (body) {
    crc = crc_of(crc, p, n);
    body_bytes += n;
  }
  return Failure();
}

// An example takes 12 bytes and 8 for each pair, so one with 3 pairs adds 36 to body_bytes.
Failure CacheWriter::add(double y, const SVector &x) {
  int32_t n = x.npairs();
  if (Failure f = put(&y, 8, true)) return f;
  if (Failure f = put(&n, 4, true)) return f;
  const SVector::Pair *p = x;
  if (Failure f = put(p, static_cast<size_t>(n) * sizeof(SVector::Pair), true)) return f;
  count++;
  return Failure();
}

Failure CacheWriter::finish() {
  std::string t;
  put_raw(t, count);
  put_raw(t, body_bytes);
  put_raw(t, crc);
  t.append(kEnd, sizeof kEnd);
  if (Failure f = put(t.data(), t.size(), false)) return f;
  // The commit comes after the trailer, so a run that fails earlier never commits a partial cache.
  if (!file.commit()) return fail();
  return Failure();
}

namespace {

OpenCache open_checked(const std::string &path, const CacheKey &key, std::string &reason) {
  OpenCache c;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    reason = errno == ENOENT ? "there is no cache" : std::string("it cannot be opened: ") +
                                                         std::strerror(errno);
    return c;
  }
  // Each refusal closes the file and returns a null f, the one thing callers test; c.f is set only
  // after the last check.
  auto refuse = [&](const char *why) {
    std::fclose(f);
    reason = why;
    return OpenCache();
  };
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  std::string want = header_bytes(key);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Without this the unsigned subtractions of kTrailer and the header's size below could wrap.
  if (size < want.size() + kTrailer) return refuse("it is shorter than its header and trailer");
  std::string got(want.size(), '\0');
  if (std::fread(&got[0], 1, got.size(), f) != got.size()) return refuse("its header does not read");
  // Tested apart from the full comparison so that a foreign file gets a reason of its own.
  if (std::memcmp(got.data(), kMagic, sizeof kMagic) != 0) return refuse("it is not a cache");
  if (got != want) return refuse("it was made from another file or with other options");
  unsigned char t[kTrailer];
  if (std::fseek(f, static_cast<long>(size - kTrailer), SEEK_SET) != 0 ||
      std::fread(t, 1, kTrailer, f) != kTrailer)
    return refuse("its trailer does not read");
  std::memcpy(&c.examples, t, 8);
  std::memcpy(&c.body, t + 8, 8);
  std::memcpy(&c.crc, t + 16, 4);
  if (std::memcmp(t + 20, kEnd, sizeof kEnd) != 0) return refuse("its trailer is damaged");
  // A file of 124 bytes with a header of 60 and the trailer of 28 must name a body of 36.
  if (c.body != size - want.size() - kTrailer) return refuse("its size does not match its trailer");
  if (std::fseek(f, static_cast<long>(want.size()), SEEK_SET) != 0) return refuse("it cannot be read");
  c.start = want.size();
  c.f = f;
  return c;
}

}  // namespace

std::unique_ptr<ExampleStream> open_cache(const std::string &path, const CacheKey &key,
                                          std::string &reason) {
  OpenCache c = open_checked(path, key, reason);
  if (!c.f) return nullptr;
  // Large reads: the body is read once per pass, front to back.
  std::setvbuf(c.f, nullptr, _IOFBF, 1 << 20);
  return std::make_unique<CacheExamples>(c.f, path, c.examples, c.body, c.crc, c.start);
}

// Reads and checks the whole body, so a damaged cache fails here, before records are read out of
// order. On such a failure offsets may hold the records before the damage.
Failure cache_offsets(const std::string &path, const CacheKey &key,
                      std::vector<uint64_t> &offsets) {
  offsets.clear();
  std::string reason;
  OpenCache c = open_checked(path, key, reason);
  if (!c.f) return Failure(exit_status::bad_data, path + ": the cache cannot be read: " + reason);
  std::setvbuf(c.f, nullptr, _IOFBF, 1 << 20);
  CacheExamples in(c.f, path, c.examples, c.body, c.crc, c.start);
  double y;
  SVector x;
  // The offset is taken before next() moves past the record: a body at 60 whose first record has 3
  // pairs gives 60, then 96.
  for (uint64_t at = in.next_offset(); in.next(y, x); at = in.next_offset()) offsets.push_back(at);
  if (!in.error().empty()) return Failure(exit_status::bad_data, in.error());
  return Failure();
}

// Takes offsets that cache_offsets() found in this same cache; they may come in any order, and the
// stream ends after the last of them.
std::unique_ptr<ExampleStream> open_cache_at(const std::string &path, const CacheKey &key,
                                             const std::vector<uint64_t> &offsets,
                                             std::string &reason) {
  OpenCache c = open_checked(path, key, reason);
  if (!c.f) return nullptr;
  return std::make_unique<CacheRecordsAt>(c.f, path, offsets, c.start + c.body);
}
