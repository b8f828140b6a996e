#include "chunk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "libsvm_parser.h"
#include "record_writer.h"

ChunkReader::ChunkReader(const std::string &p, bool b, uint64_t m)
    : ChunkReader(p, b ? Framing::sorvex_binary : Framing::libsvm_lines, m) {}

ChunkReader::ChunkReader(const std::string &p, Framing f, uint64_t m, size_t piece_bytes)
    : path(p), framing(f), max(m), piece(std::max<size_t>(piece_bytes, 1)) {}

ChunkReader::~ChunkReader() {
  if (gz) gzclose(gz);
}

bool ChunkReader::fail(const std::string &what) {
  error_ = what;
  return false;
}

bool ChunkReader::open() {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    gz = gzdopen(fd, "rb");
    if (!gz) ::close(fd);
  }
  if (!gz) return fail("cannot open " + path + ": " + std::strerror(errno));
  // zlib reads a plain file straight into a buffer of twice its own size or
  // more, and a piece is that size; small pieces (as in the tests) keep
  // zlib's buffer small too.
  gzbuffer(gz, static_cast<unsigned>(std::min<size_t>(std::max<size_t>(piece / 8, 1 << 13),
                                                      1 << 17)));
  return true;
}

// Reads until pending holds at least want bytes or the input ends, each read
// at least step bytes.
bool ChunkReader::fill(size_t want, size_t step) {
  while (!at_eof && pending.size() < want) {
    // At most as much again as is held: a record that claims far more than
    // the input has costs memory in proportion to what is there.
    size_t n = std::max(want - pending.size(), step);
    n = std::min(n, std::max(piece, pending.size()));
    n = std::min<size_t>(n, 1u << 30);
    char *p = pending.room(n);
    errno = 0;
    int r = gzread(gz, p, static_cast<unsigned>(n));
    if (r < 0) {
      int err = 0;
      const char *m = gzerror(gz, &err);
      if (err == Z_MEM_ERROR) throw std::bad_alloc();
      return fail("cannot read " + path + ": " + (err == Z_ERRNO ? std::strerror(errno) : m));
    }
    pending.commit(p + r);
    if (r == 0) {
      // A gzip stream cut short reads as a plain end; zlib only tells it by
      // its error state.
      int err = 0;
      const char *m = gzerror(gz, &err);
      if (err != Z_OK && err != Z_BUF_ERROR) return fail("cannot read " + path + ": " + m);
      if (err == Z_BUF_ERROR) return fail(path + ": gzip data is cut short (" + m + ")");
      at_eof = true;
    }
  }
  return true;
}

bool ChunkReader::next(Chunk &c) {
  if (ended || example >= max) return false;
  c.seq = seq;
  c.first_line = line;
  c.first_example = example;
  c.examples = 0;
  c.data.clear();
  if (!(framing == Framing::sorvex_binary ? next_binary(c) : next_text(c))) return false;
  if (c.data.empty()) return false;
  seq++;
  return true;
}

// Whether [p, e) holds an example: sorvex text takes anything but blanks,
// LIBSVM text also leaves out comment lines.
bool ChunkReader::holds_example(const char *p, const char *e) const {
  while (p < e && is_libsvm_blank(*p)) p++;
  return p < e && (framing == Framing::sorvex_text || *p != '#');
}

bool ChunkReader::next_text(Chunk &c) {
  size_t want = piece;
  size_t cut = 0;
  for (;;) {
    if (!fill(want, 0)) return false;
    const char *b = pending.data();
    size_t n = pending.size();
    if (n == 0) return true;
    if (at_eof && n <= want) {
      cut = n;
      break;
    }
    // Cut after the last line end; a line longer than the piece waits for more.
    const char *nl = static_cast<const char *>(memrchr(b, '\n', std::min(n, want)));
    if (nl) {
      cut = static_cast<size_t>(nl - b) + 1;
      break;
    }
    want = n * 2;
  }
  // Count the examples, stopping after the last one max allows. A sorvex text
  // record also ends at a '\r', after which the next one may start.
  const char *b = pending.data(), *e = b + cut, *p = b;
  bool done = false;
  while (p < e && !done) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
    const char *le = nl ? nl : e, *next = nl ? nl + 1 : e;
    for (const char *s = p; s < next && !done;) {
      const char *r =
          framing == Framing::sorvex_text
              ? static_cast<const char *>(std::memchr(s, '\r', static_cast<size_t>(le - s)))
              : nullptr;
      const char *after = r ? r + 1 : next;
      if (holds_example(s, r ? r : le) && example + ++c.examples >= max) {
        done = true;
        e = after;
      }
      s = after;
    }
    if (nl && next <= e) line++;
    p = next;
  }
  hand_over(c, static_cast<size_t>(e - b));
  example += c.examples;
  return true;
}

// Moves the first n bytes of pending into the chunk: the buffers trade
// places and only what follows is copied, mostly part of a line.
void ChunkReader::hand_over(Chunk &c, size_t n) {
  c.data.clear();
  c.data.append(pending.data() + n, pending.size() - n);
  std::swap(c.data, pending);
  c.data.commit(c.data.data() + n);
}

bool ChunkReader::next_binary(Chunk &c) {
  size_t at = 0;
  for (;;) {
    if (at >= piece || example + c.examples >= max) break;
    if (!fill(at + 5, piece)) return false;
    if (pending.size() < at + 5) {
      at = pending.size();  // a cut-short record, left for the parser to report
      break;
    }
    int32_t n = static_cast<int32_t>(get_le32(pending.data() + at + 1));
    if (n < 0) {
      // Past a bad count nothing can be framed: hand over the record for
      // the parser to report, and read no further.
      at += 5;
      c.examples++;
      ended = true;
      break;
    }
    size_t len = 5 + 8 * static_cast<size_t>(n);
    if (!fill(at + len, piece)) return false;
    c.examples++;
    if (pending.size() < at + len) {
      at = pending.size();
      break;
    }
    at += len;
  }
  hand_over(c, at);
  example += c.examples;
  line += c.examples;
  return true;
}
