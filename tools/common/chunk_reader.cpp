#include "chunk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "compression.h"
#include "file_kind.h"
#include "held_file.h"
#include "libsvm_parser.h"
#include "record_writer.h"

namespace sorvex {

namespace {

// Reads of at most this size keep the buffers near the size of a piece: a
// read of a whole piece past one nearly full would double them.
constexpr size_t read_bytes = 1 << 18;

}  // namespace

ChunkReader::ChunkReader(const std::string &p, Framing f, uint64_t m, size_t piece_bytes,
                         size_t line_bytes)
    : path(p),
      framing(f),
      max(m),
      piece(std::max<size_t>(piece_bytes, 1)),
      line_limit(std::max(line_bytes, piece)) {}

ChunkReader::~ChunkReader() {
  in.reset();
  if (fd >= 0) ::close(fd);
}

bool ChunkReader::fail(const std::string &what) {
  error_ = what;
  return false;
}

bool ChunkReader::open(unsigned threads, int held) {
  fd = held >= 0 ? reopen_descriptor(held) : open_for_reading(path);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  // The compression is told by the first bytes, as gzip is.
  Compression c = sniff_compression(fd);
  compression = compression_name(c);
  in = open_input(fd, c, threads);
  return true;
}

// Ends the reading at data that cannot be read; what was read before it is
// still handed out, and next() fails once it is.
void ChunkReader::stop_reading(const std::string &message, const std::string &reason) {
  at_eof = true;
  damaged = true;
  damage_message = message;
  damage_reason = reason;
}

// Reads until pending holds at least want bytes or the input ends, each read
// at least step bytes.
void ChunkReader::fill(size_t want, size_t step) {
  while (!at_eof && pending.size() < want) {
    // At most as much again as is held: a record that claims far more than
    // the input has costs memory in proportion to what is there.
    size_t n = std::max(want - pending.size(), step);
    n = std::min(n, std::max(piece, pending.size()));
    n = std::min(n, read_bytes);
    char *p = pending.room(n);
    long r = in->read(p, n);
    if (r < 0) {
      const std::string &reason = in->error();
      switch (in->fault()) {
        case InflateFault::cut_short:
          stop_reading(path + ": " + compression + " data is cut short (" + reason + ")", reason);
          break;
        case InflateFault::trailing_data:
          stop_reading(path + ": " + reason, reason);
          break;
        default:
          stop_reading("cannot read " + path + ": " + reason, reason);
          break;
      }
      return;
    }
    pending.commit(p + r);
    if (r == 0) at_eof = true;
  }
}

bool ChunkReader::next(Chunk &c) {
  if (ended || example >= max) return false;
  c.seq = seq;
  c.first_line = line;
  c.first_example = example;
  c.examples = 0;
  c.data.clear();
  if (framing == Framing::sorvex_binary)
    next_binary(c);
  else if (framing == Framing::bytes)
    next_bytes(c);
  else
    next_text(c);
  if (c.data.empty()) {
    if (damaged && !too_long) {
      error_ = damage_message;
      failure_ = damage_reason;
    }
    return false;
  }
  seq++;
  return true;
}

// Whether [p, e) holds an example: sorvex text takes anything but blanks,
// LIBSVM text also leaves out comment lines.
bool ChunkReader::holds_example(const char *p, const char *e) const {
  while (p < e && is_libsvm_blank(*p)) p++;
  return p < e && (framing == Framing::sorvex_text || *p != '#');
}

void ChunkReader::next_text(Chunk &c) {
  size_t want = piece;
  size_t cut = 0;
  for (;;) {
    fill(want, 0);
    const char *b = pending.data();
    size_t n = pending.size();
    if (n == 0) return;
    if (n > line_limit && !std::memchr(b, '\n', line_limit + 1)) {
      too_long = ended = true;
      error_ = path + ":" + std::to_string(line) + ": no line end within " +
               std::to_string(line_limit) + " bytes (a line may hold at most that many)";
      return;
    }
    if (at_eof && n <= want) {
      // All that is left, but for a record that damage cuts: a sorvex text
      // record also ends at a '\r'.
      cut = n;
      if (damaged) {
        const char *nl = static_cast<const char *>(memrchr(b, '\n', n));
        cut = nl ? static_cast<size_t>(nl - b) + 1 : 0;
        const char *cr = framing == Framing::sorvex_text
                             ? static_cast<const char *>(memrchr(b + cut, '\r', n - cut))
                             : nullptr;
        if (cr) cut = static_cast<size_t>(cr - b) + 1;
      }
      break;
    }
    // Cut after the last line end; a line longer than the piece waits for
    // more, up to the limit.
    const char *nl = static_cast<const char *>(memrchr(b, '\n', std::min(n, want)));
    if (nl) {
      cut = static_cast<size_t>(nl - b) + 1;
      break;
    }
    want = std::min(n * 2, line_limit + 1);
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
}

// Moves the first n bytes of pending into the chunk: the buffers trade
// places and only what follows is copied, mostly part of a line.
void ChunkReader::hand_over(Chunk &c, size_t n) {
  c.data.clear();
  c.data.append(pending.data() + n, pending.size() - n);
  std::swap(c.data, pending);
  c.data.commit(c.data.data() + n);
}

void ChunkReader::next_binary(Chunk &c) {
  size_t at = 0;
  for (;;) {
    if (at >= piece || example + c.examples >= max) break;
    fill(at + 5, piece);
    if (pending.size() < at + 5) {
      // A record cut short by the end, left for the parser to report; one
      // cut by damage is not handed out.
      if (!damaged) at = pending.size();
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
    fill(at + len, piece);
    if (pending.size() < at + len) {
      if (!damaged) {
        c.examples++;
        at = pending.size();
      }
      break;
    }
    c.examples++;
    at += len;
  }
  hand_over(c, at);
  example += c.examples;
  line += c.examples;
}

void ChunkReader::next_bytes(Chunk &c) {
  fill(piece, 0);
  hand_over(c, std::min(piece, pending.size()));
}

}  // namespace sorvex
