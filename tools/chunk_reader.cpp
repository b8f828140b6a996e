#include "chunk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libsvm_parser.h"
#include "record_writer.h"

ChunkReader::ChunkReader(const std::string &p, bool b, uint64_t m) : path(p), binary(b), max(m) {}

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
  gzbuffer(gz, 1 << 20);
  return true;
}

// Reads until pending holds at least want bytes or the input ends.
bool ChunkReader::fill(size_t want) {
  while (!at_eof && pending.size() < want) {
    size_t n = std::max(want - pending.size(), chunk_bytes);
    n = std::min<size_t>(n, 1u << 30);
    char *p = pending.room(n);
    errno = 0;
    int r = gzread(gz, p, static_cast<unsigned>(n));
    if (r < 0) {
      int err = 0;
      const char *m = gzerror(gz, &err);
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
  if (!(binary ? next_binary(c) : next_text(c))) return false;
  if (c.data.empty()) return false;
  seq++;
  return true;
}

bool ChunkReader::next_text(Chunk &c) {
  size_t want = chunk_bytes;
  size_t cut = 0;
  for (;;) {
    if (!fill(want)) return false;
    const char *b = pending.data();
    size_t n = pending.size();
    if (n == 0) return true;
    if (at_eof) {
      cut = n;
      break;
    }
    // Cut after the last line end; a line longer than the block waits for more.
    const char *nl = static_cast<const char *>(memrchr(b, '\n', std::min(n, want)));
    if (nl) {
      cut = static_cast<size_t>(nl - b) + 1;
      break;
    }
    want = n * 2;
  }
  // Count the example lines, stopping after the last one max allows.
  const char *b = pending.data(), *e = b + cut, *p = b;
  while (p < e) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
    const char *le = nl ? nl : e;
    const char *q = p;
    while (q < le && is_libsvm_blank(*q)) q++;
    if (q < le && *q != '#') {
      c.examples++;
      if (example + c.examples >= max) {
        e = nl ? nl + 1 : e;
        p = e;
        line++;
        break;
      }
    }
    if (nl) line++;
    p = nl ? nl + 1 : e;
  }
  size_t used = static_cast<size_t>(e - b);
  c.data.append(b, used);
  pending.erase_front(used);
  example += c.examples;
  return true;
}

bool ChunkReader::next_binary(Chunk &c) {
  size_t at = 0;
  for (;;) {
    if (at >= chunk_bytes || example + c.examples >= max) break;
    if (!fill(at + 5)) return false;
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
    if (!fill(at + len)) return false;
    c.examples++;
    if (pending.size() < at + len) {
      at = pending.size();
      break;
    }
    at += len;
  }
  c.data.append(pending.data(), at);
  pending.erase_front(at);
  example += c.examples;
  line += c.examples;
  return true;
}
