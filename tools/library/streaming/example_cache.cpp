#include "example_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

#include "cache_format.h"
#include "crc32_fast.h"
#include "exit_status.h"
#include "read_ahead_inflate.h"

namespace sorvex {

namespace {

// The bytes of one record's pairs, as SVector::load reads them.
struct Block : std::streambuf {
  void set(char *b, char *e) { setg(b, b, e); }
};

// Whether the n pairs at p are as the writer writes them: indices from 0 up,
// strictly increasing, below INT_MAX (one past the last is an int).
bool pairs_as_written(const SVector::Pair *p, int32_t n) {
  int last = -1;
  for (int32_t k = 0; k < n; k++) {
    if (p[k].i <= last || p[k].i == INT_MAX) return false;
    last = p[k].i;
  }
  return true;
}

// The body's bytes as the file holds them, up to its end, checksummed as
// they are read (on the thread that reads them).
class BodyBytes : public Inflate {
 public:
  BodyBytes(std::FILE *f, uint64_t body) : f(f), unread(body) {}
  long read(char *out, size_t n) override {
    size_t room = static_cast<size_t>(std::min<uint64_t>(n, unread));
    // Nothing is touched once the body is read: the checksum is then the
    // reader's to take.
    if (room == 0) return 0;
    size_t got = std::fread(out, 1, room, f);
    if (got == 0) {
      fault_ = InflateFault::read_error;
      return -1;
    }
    crc_ = crc32_fast(crc_, out, got);
    unread -= got;
    return static_cast<long>(got);
  }
  uint32_t crc() const { return crc_; }

 private:
  std::FILE *f;
  uint64_t unread;
  uint32_t crc_ = 0;
};

// The body read front to back in large blocks, each checksummed once as it
// comes (with ahead, on a thread of its own a few blocks ahead), the records
// parsed out of the buffer; a record that straddles two blocks is carried to
// the buffer's front before the next is read.
class CacheExamples : public ExampleStream {
 public:
  CacheExamples(std::FILE *f, std::string path, uint64_t examples, uint64_t body, uint32_t crc,
                uint64_t start, bool ahead = false)
      : f(f), path(std::move(path)), expected_examples(examples), left(body),
        expected_crc(crc), end(start + body), buf(kBlock) {
    auto raw = std::make_unique<BodyBytes>(f, body);
    bytes = raw.get();
    source = ahead ? read_ahead(std::move(raw)) : std::move(raw);
  }
  ~CacheExamples() override {
    source.reset();  // its thread stopped before the file closes
    std::fclose(f);
  }

  // Where in the file the next record begins.
  uint64_t next_offset() const { return end - left; }

  bool next(double &y, SVector &x) override {
    int32_t n = 0;
    if (!record(y, n)) return false;
    char *r = buf.data() + pos;
    block.set(r + 8, r + 12 + static_cast<size_t>(n) * sizeof(SVector::Pair));
    in.clear();
    if (!x.load(in)) return damaged("a record does not read");
    consume(n);
    return true;
  }

  // The pairs lent where they lie in the buffer, once they are as the
  // writer writes them: indices from 0 up, strictly increasing, below INT_MAX.
  bool next_pairs(double &y, const SVector::Pair *&p, size_t &count) override {
    int32_t n = 0;
    if (!record(y, n)) return false;
    const SVector::Pair *q = reinterpret_cast<const SVector::Pair *>(buf.data() + pos + 12);
    if (!pairs_as_written(q, n)) return damaged("a record does not read");
    p = q;
    count = static_cast<size_t>(n);
    consume(n);
    return true;
  }

 private:
  static constexpr size_t kBlock = 1 << 20;

  // Brings the next record whole into buf at pos: its label in y, its count
  // of pairs in n. False at the end or on damage.
  bool record(double &y, int32_t &n) {
    if (done) return false;
    if (left == 0) return finish();
    if (!have(12)) return false;
    const char *r = buf.data() + pos;
    std::memcpy(&y, r, 8);
    std::memcpy(&n, r + 8, 4);
    uint64_t pair_bytes = static_cast<uint64_t>(n) * sizeof(SVector::Pair);
    if (n < 0 || pair_bytes > left - 12) return damaged("a record runs past the body");
    return have(12 + pair_bytes);
  }
  void consume(int32_t n) {
    uint64_t bytes = 12 + static_cast<uint64_t>(n) * sizeof(SVector::Pair);
    pos += bytes;
    left -= bytes;
    seen++;
  }
  // Makes the next want bytes of the body (want <= left) lie in buf from
  // pos, reading blocks as needed.
  bool have(uint64_t want) {
    if (want > left) return damaged("a record runs past the body");
    if (len - pos >= want) return true;
    // The record's start to the front (keeping the pairs 4-byte aligned: a
    // record is 12 + 8 n bytes), the buffer grown for a record past a block.
    std::memmove(buf.data(), buf.data() + pos, len - pos);
    len -= pos;
    pos = 0;
    if (buf.size() < want) buf.resize(want);
    while (len < want) {
      long got = source->read(buf.data() + len, buf.size() - len);
      if (got <= 0) break;
      len += static_cast<size_t>(got);
    }
    if (len < want) return damaged("it is cut short");
    return true;
  }
  bool finish() {
    done = true;
    if (seen != expected_examples) return damaged("the example count does not match");
    if (bytes->crc() != expected_crc) return damaged("the checksum does not match");
    return false;
  }
  bool damaged(const char *why) {
    done = true;
    err = path + ": the cache is damaged: " + why;
    return false;
  }

  std::FILE *f;
  std::string path;
  uint64_t expected_examples;
  uint64_t left;  // body bytes not yet taken as records
  uint32_t expected_crc;
  uint64_t end;  // of the body in the file
  BodyBytes *bytes;                // the body's bytes and their checksum,
  std::unique_ptr<Inflate> source;  // read here or ahead
  uint64_t seen = 0;
  bool done = false;
  std::vector<char> buf;
  size_t pos = 0, len = 0;  // the bytes read and not taken: buf[pos, len)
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
    int32_t n = 0;
    if (!record_at(y, n)) return false;
    block.set(record.data() + 8, record.data() + 12 + static_cast<size_t>(n) * 8);
    in.clear();
    if (!x.load(in)) return damaged();
    at++;
    return true;
  }

  bool next_pairs(double &y, const SVector::Pair *&p, size_t &count) override {
    int32_t n = 0;
    if (!record_at(y, n)) return false;
    p = reinterpret_cast<const SVector::Pair *>(record.data() + 12);
    if (!pairs_as_written(p, n)) return damaged();
    count = static_cast<size_t>(n);
    at++;
    return true;
  }

 private:
  // Most records are a few hundred bytes: one read of this many takes them.
  static constexpr uint64_t kGuess = 4096;

  // Reads the next record whole into record, its label in y and its count of
  // pairs in n.
  bool record_at(double &y, int32_t &n) {
    if (at >= offsets.size() || !err.empty()) return false;
    uint64_t off = offsets[at];
    if (off + 12 > end) return damaged();
    uint64_t got = std::min(kGuess, end - off);
    record.resize(std::max<uint64_t>(record.size(), got));
    if (!read_at(record.data(), got, off)) return damaged();
    std::memcpy(&y, record.data(), 8);
    std::memcpy(&n, record.data() + 8, 4);
    uint64_t pair_bytes = static_cast<uint64_t>(n) * sizeof(SVector::Pair);
    if (n < 0 || pair_bytes > end - off - 12) return damaged();
    uint64_t bytes = 12 + pair_bytes;
    if (bytes > got) {
      record.resize(bytes);
      if (!read_at(record.data() + got, bytes - got, off + got)) return damaged();
    }
    return true;
  }
  bool read_at(void *p, uint64_t n, uint64_t off) {
    char *b = static_cast<char *>(p);
    while (n > 0) {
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

OpenCache open_checked(const std::string &path, const CacheKey &key, std::string &reason) {
  OpenCache c;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    reason = errno == ENOENT ? "there is no cache" : std::string("it cannot be opened: ") +
                                                         std::strerror(errno);
    return c;
  }
  auto refuse = [&](const char *why) {
    std::fclose(f);
    reason = why;
    return OpenCache();
  };
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("it is not a regular file");
  std::string want = cache_header(key);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < want.size() + kCacheTrailer)
    return refuse("it is shorter than its header and trailer");
  std::string got(want.size(), '\0');
  if (std::fread(&got[0], 1, got.size(), f) != got.size())
    return refuse("its header does not read");
  if (std::memcmp(got.data(), kCacheMagic, sizeof kCacheMagic) != 0)
    return refuse("it is not a cache");
  if (got != want) return refuse("it was made from another file or with other options");
  unsigned char t[kCacheTrailer];
  if (std::fseek(f, static_cast<long>(size - kCacheTrailer), SEEK_SET) != 0 ||
      std::fread(t, 1, kCacheTrailer, f) != kCacheTrailer)
    return refuse("its trailer does not read");
  std::memcpy(&c.examples, t, 8);
  std::memcpy(&c.body, t + 8, 8);
  std::memcpy(&c.crc, t + 16, 4);
  if (std::memcmp(t + 20, kCacheEnd, sizeof kCacheEnd) != 0)
    return refuse("its trailer is damaged");
  if (c.body != size - want.size() - kCacheTrailer)
    return refuse("its size does not match its trailer");
  if (std::fseek(f, static_cast<long>(want.size()), SEEK_SET) != 0)
    return refuse("it cannot be read");
  c.start = want.size();
  c.f = f;
  return c;
}

}  // namespace

std::unique_ptr<ExampleStream> open_cache(const std::string &path, const CacheKey &key,
                                          std::string &reason, bool ahead) {
  OpenCache c = open_checked(path, key, reason);
  if (!c.f) return nullptr;
  return std::make_unique<CacheExamples>(c.f, path, c.examples, c.body, c.crc, c.start, ahead);
}

Failure cache_offsets(const std::string &path, const CacheKey &key,
                      std::vector<uint64_t> &offsets) {
  offsets.clear();
  std::string reason;
  OpenCache c = open_checked(path, key, reason);
  if (!c.f) return Failure(exit_status::bad_data, path + ": the cache cannot be read: " + reason);
  CacheExamples in(c.f, path, c.examples, c.body, c.crc, c.start);
  double y;
  SVector x;
  for (uint64_t at = in.next_offset(); in.next(y, x); at = in.next_offset()) offsets.push_back(at);
  if (!in.error().empty()) return Failure(exit_status::bad_data, in.error());
  return Failure();
}

std::unique_ptr<ExampleStream> open_cache_at(const std::string &path, const CacheKey &key,
                                             const std::vector<uint64_t> &offsets,
                                             std::string &reason) {
  OpenCache c = open_checked(path, key, reason);
  if (!c.f) return nullptr;
  return std::make_unique<CacheRecordsAt>(c.f, path, offsets, c.start + c.body);
}

}  // namespace sorvex