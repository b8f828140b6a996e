#include "parallel_inflate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "byte_buffer.h"
#include "crc32_fast.h"
#include "gzip_member.h"
#include "inflate_framing.h"
#include "ordered_pipeline.h"
#include "read_ahead_inflate.h"

namespace sorvex {

namespace {

constexpr unsigned max_workers = 8;

uint32_t le32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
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

// The length of the sized member at offset, or 0 when none starts there;
// sets at_end when the file ends there.
uint32_t member_at(int fd, uint64_t offset, bool &at_end) {
  unsigned char h[sized_member_header];
  ssize_t r = pread_full(fd, h, sizeof h, offset);
  at_end = r == 0;
  return r == static_cast<ssize_t>(sizeof h) ? sized_member_length(h) : 0;
}

struct Member {
  uint64_t offset = 0;
  uint32_t length = 0;
  ByteBuffer bytes;
};

struct Inflated {
  uint64_t offset = 0, end = 0;
  bool ok = false;  // the member's bytes are its whole output
  ByteBuffer bytes;
};

// A member's output when its deflate stream fills exactly the length its
// trailer gives and has the trailer's CRC; else not ok.
void inflate_member(RawInflater &raw, const Member &m, Inflated &r) {
  r.offset = m.offset;
  r.end = m.offset + m.length;
  r.ok = false;
  r.bytes.clear();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(m.bytes.data());
  const unsigned char *trailer = p + m.length - sized_member_trailer;
  uint32_t crc = le32(trailer), size = le32(trailer + 4);
  // A member whose trailer gives more is left to the reading in turn: the
  // threads hold a few members' bytes at once.
  if (size > sized_member_max_data) return;
  char *out = r.bytes.room(size);
  const size_t body = m.length - sized_member_header - sized_member_trailer;
  if (!raw.inflate(p + sized_member_header, body, out, size)) return;
  if (crc32_fast(0, out, size) != crc) return;
  r.bytes.commit(out + size);
  r.ok = true;
}

}  // namespace

struct ParallelInflate::State {
  State(int f, InflateEngine e, unsigned t) : fd(f), engine(e), threads(t) {}
  int fd;
  InflateEngine engine;
  unsigned threads;
  // The producer's: the offset of the next member, and once it has stopped,
  // whether the file ended there.
  uint64_t next = 0;
  bool at_end = false;
  std::unique_ptr<OrderedPipeline<Member, Inflated>> pipeline;
  std::unique_ptr<Inflated> current;
  size_t at = 0;
  bool done = false;
  std::unique_ptr<Inflate> rest;  // the reading in turn, once begun
  std::string seek_error;         // or why it could not begin
  std::exception_ptr thrown;      // what a member's inflate threw
  uint64_t members = 0;

  bool produce(Member &m) {
    if (at_end) return false;
    uint32_t length = member_at(fd, next, at_end);
    if (length == 0) return false;
    char *p = m.bytes.room(length);
    if (pread_full(fd, reinterpret_cast<unsigned char *>(p), length, next) != length)
      return false;  // cut short or unreadable: the reading in turn says which
    m.offset = next;
    m.length = length;
    next += length;
    return true;
  }

  std::function<void(Member &, Inflated &)> worker() {
    std::shared_ptr<RawInflater> raw;
    if (engine == InflateEngine::isal) raw = make_isal_raw_inflater();
    if (!raw) raw = make_zlib_raw_inflater();
    return [raw](Member &m, Inflated &r) { inflate_member(*raw, m, r); };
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
  bool at_end = false;
  if (threads < 2 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      member_at(fd, 0, at_end) == 0) {
    s.hand_over(0);
    return;
  }
  s.pipeline = std::make_unique<OrderedPipeline<Member, Inflated>>(
      [&s](Member &m) { return s.produce(m); }, [&s] { return s.worker(); });
  // Two members a worker: one it inflates, one inflated waiting its turn.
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
    if (!s.current->ok) {
      s.hand_over(s.current->offset);
      continue;
    }
    s.members++;
    consumed_ = s.current->end;
  }
}

}  // namespace sorvex
