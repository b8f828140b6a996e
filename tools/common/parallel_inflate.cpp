#include "parallel_inflate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "crc32_fast.h"
#include "gzip_member.h"
#include "inflate_framing.h"
#include "ordered_pipeline.h"
#include "read_ahead_inflate.h"

namespace sorvex {

namespace {

constexpr unsigned max_workers = 8;
// A job is members up to 256 KiB of their bytes or of what they hold (four of
// BGZF's): handing out one member of 64 KiB at a time costs a half more of
// the inflate's time on 8 threads, and larger jobs only hold more memory.
// The file is read 256 KiB at a time.
constexpr size_t batch_input = size_t{1} << 18;
constexpr uint64_t batch_output = uint64_t{1} << 18;
constexpr size_t read_piece = size_t{1} << 18;

uint32_t le16(const unsigned char *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

// The bytes a member's header takes, as far as its first bytes (n at p)
// tell: the fixed part, then the extra field its length gives.
size_t header_bytes(const unsigned char *p, size_t n) {
  return n < gzip_fixed_header ? gzip_fixed_header : gzip_fixed_header + le16(p + 10);
}

// Reads n bytes at offset; returns how many the file had, or -1.
ssize_t pread_full(int fd, unsigned char *p, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Whether a sized member starts the file.
bool starts_sized(int fd) {
  unsigned char fixed[gzip_fixed_header];
  ssize_t r = pread_full(fd, fixed, sizeof fixed, 0);
  if (r != static_cast<ssize_t>(sizeof fixed)) return false;
  std::vector<unsigned char> h(header_bytes(fixed, sizeof fixed));
  r = pread_full(fd, h.data(), h.size(), 0);
  return r >= 0 && sized_member(h.data(), static_cast<size_t>(r)).length > 0;
}

// Sized members that follow one another in the file.
struct Batch {
  uint64_t offset = 0;  // the first one's
  ByteBuffer bytes;
  std::vector<uint32_t> lengths;
};

struct Inflated {
  uint64_t end = 0;       // the offset after the last member inflated
  uint64_t members = 0;   // the members whose bytes these are
  bool failed = false;    // the member at end is not whole
  ByteBuffer bytes;
};

// The output of the batch's members up to the first whose deflate stream
// does not fill exactly the length its trailer gives with the trailer's CRC.
void inflate_batch(RawInflater &raw, const Batch &b, Inflated &r) {
  r.end = b.offset;
  r.members = 0;
  r.failed = false;
  r.bytes.clear();
  const unsigned char *first = reinterpret_cast<const unsigned char *>(b.bytes.data());
  size_t total = 0, at = 0;
  for (uint32_t length : b.lengths) {
    uint32_t size = le32(first + at + length - 4);
    // A member whose trailer gives more is left to the reading in turn: the
    // threads hold a few members' bytes at once.
    if (size > sized_member_max_data) break;
    total += size;
    at += length;
  }
  char *out = r.bytes.room(total);
  at = 0;
  for (uint32_t length : b.lengths) {
    const unsigned char *p = first + at;
    const unsigned char *trailer = p + length - sized_member_trailer;
    uint32_t crc = le32(trailer), size = le32(trailer + 4);
    const size_t header = header_bytes(p, length);
    r.failed = size > sized_member_max_data ||
               !raw.inflate(p + header, length - header - sized_member_trailer, out, size) ||
               crc32_fast(0, out, size) != crc;
    if (r.failed) break;
    out += size;
    at += length;
    r.end += length;
    r.members++;
  }
  r.bytes.commit(out);
}

}  // namespace

struct ParallelInflate::State {
  State(int f, InflateEngine e, unsigned t) : fd(f), engine(e), threads(t) {}
  int fd;
  InflateEngine engine;
  unsigned threads;
  // The producer's: the offset of the next member, and once it has stopped,
  // whether the file ended there; the file's bytes read ahead of it, from
  // offset window_at on, of which those from window_pos on are not taken.
  uint64_t next = 0;
  bool stopped = false, at_end = false;
  ByteBuffer window;
  uint64_t window_at = 0;
  size_t window_pos = 0;
  bool file_ended = false;
  std::unique_ptr<OrderedPipeline<Batch, Inflated>> pipeline;
  std::unique_ptr<Inflated> current;
  size_t at = 0;
  bool done = false;
  std::unique_ptr<Inflate> rest;  // the reading in turn, once begun
  std::string seek_error;         // or why it could not begin
  std::exception_ptr thrown;      // what a batch's inflate threw
  uint64_t members = 0;

  // Reads until want bytes from window_pos on are at hand or the file ends;
  // false when a read fails.
  bool ensure(size_t want) {
    while (window.size() - window_pos < want && !file_ended) {
      const size_t have = window.size() - window_pos;
      if (window_pos > 0) {
        std::memmove(window.data(), window.data() + window_pos, have);
        window.commit(window.data() + have);
        window_at += window_pos;
        window_pos = 0;
      }
      const size_t ask = std::max(want - have, read_piece);
      char *p = window.room(ask);
      ssize_t r = pread_full(fd, reinterpret_cast<unsigned char *>(p), ask,
                             window_at + window.size());
      if (r < 0) return false;
      window.commit(p + r);
      file_ended = static_cast<size_t>(r) < ask;
    }
    return true;
  }

  // The sized member at window_pos, or length 0 when none starts there
  // (at_end set when the file ends there).
  SizedMember next_member() {
    if (!ensure(gzip_fixed_header)) return {};
    size_t have = window.size() - window_pos;
    if (have == 0) {
      at_end = true;
      return {};
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(window.data());
    if (!ensure(header_bytes(p + window_pos, have))) return {};
    p = reinterpret_cast<const unsigned char *>(window.data()) + window_pos;
    have = window.size() - window_pos;
    SizedMember m = sized_member(p, have);
    // Cut short or unreadable: the reading in turn says which.
    if (m.length == 0 || !ensure(m.length) || window.size() - window_pos < m.length) return {};
    return m;
  }

  bool produce(Batch &b) {
    if (stopped) return false;
    b.offset = next;
    b.bytes.clear();
    b.lengths.clear();
    uint64_t output = 0;
    while (b.bytes.size() < batch_input && output < batch_output) {
      SizedMember m = next_member();
      if (m.length == 0) {
        stopped = true;
        break;
      }
      const char *p = window.data() + window_pos;
      b.bytes.append(p, m.length);
      b.lengths.push_back(m.length);
      output += le32(reinterpret_cast<const unsigned char *>(p) + m.length - 4);
      window_pos += m.length;
      next += m.length;
    }
    return !b.lengths.empty();
  }

  std::function<void(Batch &, Inflated &)> worker() {
    std::shared_ptr<RawInflater> raw;
    if (engine == InflateEngine::isal) raw = make_isal_raw_inflater();
    if (!raw) raw = make_zlib_raw_inflater();
    return [raw](Batch &b, Inflated &r) { inflate_batch(*raw, b, r); };
  }

  // Reads on in turn from the member at offset.
  void hand_over(uint64_t offset) {
    current.reset();
    pipeline.reset();  // stops the threads before fd's offset moves
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      seek_error = std::strerror(errno);
      return;
    }
    rest = open_inflate(fd, engine, offset);
    if (threads > 1) rest = read_ahead(std::move(rest));
  }
};

ParallelInflate::ParallelInflate(int fd, InflateEngine engine, unsigned threads)
    : s_(new State(fd, engine, threads)) {
  State &s = *s_;
  struct stat st;
  if (threads < 2 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !starts_sized(fd)) {
    s.hand_over(0);
    return;
  }
  s.pipeline = std::make_unique<OrderedPipeline<Batch, Inflated>>(
      [&s](Batch &b) { return s.produce(b); }, [&s] { return s.worker(); });
  // Two batches a worker: one it inflates, one inflated waiting its turn.
  s.pipeline->start(std::min(threads, max_workers), 2);
}

ParallelInflate::~ParallelInflate() = default;

uint64_t ParallelInflate::members_in_parallel() const { return s_->members; }

long ParallelInflate::read(char *out, size_t n) {
  State &s = *s_;
  for (;;) {
    if (s.rest) {
      long r = s.rest->read(out, n);
      fault_ = s.rest->fault();
      error_ = s.rest->error();
      consumed_ = s.rest->consumed();
      return r;
    }
    if (!s.seek_error.empty()) {
      fault_ = InflateFault::read_error;
      error_ = s.seek_error;
      return -1;
    }
    if (s.done) return 0;
    if (s.current && s.at < s.current->bytes.size()) {
      size_t k = std::min(n, s.current->bytes.size() - s.at);
      std::memcpy(out, s.current->bytes.data() + s.at, k);
      s.at += k;
      return static_cast<long>(k);
    }
    if (s.current && s.current->failed) {
      s.hand_over(s.current->end);
      continue;
    }
    if (s.current) s.pipeline->recycle(std::move(s.current));
    if (s.thrown) std::rethrow_exception(s.thrown);
    try {
      s.current = s.pipeline->next();
    } catch (...) {
      // Out of memory on a thread: the same again on every later call.
      s.thrown = std::current_exception();
      throw;
    }
    s.at = 0;
    if (!s.current) {
      // The producer has stopped (and next() has seen it stop): at the end
      // of the file, or at a member it does not take.
      if (s.at_end) {
        s.done = true;
        consumed_ = s.next;
      } else {
        s.hand_over(s.next);
      }
      continue;
    }
    s.members += s.current->members;
    consumed_ = s.current->end;
  }
}

}  // namespace sorvex
