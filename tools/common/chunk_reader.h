// Reads an input file, plain or gzip, in large blocks and cuts it into chunks
// that end at a line end (text) or a record end (binary), each knowing where
// its first line and example lie in the whole, so chunks parse in any order.
#ifndef SORVEX_CHUNK_READER_H
#define SORVEX_CHUNK_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_buffer.h"
#include "inflate.h"

namespace sorvex {

struct Chunk {
  uint64_t seq = 0;  // 0 for the first chunk of the input
  uint64_t first_line = 1;
  uint64_t first_example = 0;
  uint64_t examples = 0;  // example lines (or records) in the chunk
  ByteBuffer data;
};

// How the input falls into examples: LIBSVM lines, in which lines of blanks
// or starting with '#' hold no example; sorvex text, whose records end at
// '\n' or '\r'; sorvex binary records.
enum class Framing { libsvm_lines, sorvex_text, sorvex_binary };

class ChunkReader {
  std::string path;
  Framing framing;
  uint64_t max;
  size_t piece;
  size_t line_limit;
  int fd = -1;
  std::unique_ptr<Inflate> in;
  ByteBuffer pending;  // read but not yet handed out
  bool at_eof = false;
  bool damaged = false;  // the reading stopped at data it could not read
  bool ended = false;
  bool too_long = false;
  uint64_t line = 1, example = 0, seq = 0;
  std::string error_, failure_;
  std::string damage_message, damage_reason;  // error_ and failure_ once the data before is out

  bool fail(const std::string &what);
  void fill(size_t want, size_t step);
  void stop_reading(const std::string &message, const std::string &reason);
  void hand_over(Chunk &c, size_t n);
  bool holds_example(const char *p, const char *e) const;
  void next_text(Chunk &c);
  void next_binary(Chunk &c);

 public:
  static constexpr size_t chunk_bytes = 1 << 20;
  // The longest text line taken, line end aside: a line must be held whole
  // to be parsed, so input without line ends (such as /dev/zero) would
  // otherwise take memory without bound.
  static constexpr size_t max_line_bytes = size_t{1} << 28;

  // Reads the input as framing says, in chunks of about piece_bytes (a
  // chunk ends at the last line end of its piece, or after the record that
  // crosses the piece's end); stops after max examples. A text line longer
  // than line_bytes (taken as piece_bytes when less) ends the reading.
  ChunkReader(const std::string &path, Framing framing, uint64_t max,
              size_t piece_bytes = chunk_bytes, size_t line_bytes = max_line_bytes);
  ~ChunkReader();
  ChunkReader(const ChunkReader &) = delete;
  ChunkReader &operator=(const ChunkReader &) = delete;

  // Opens the input; returns false with error() set. On more than one
  // thread the input is decompressed ahead of next(): its sized gzip
  // members on up to that many threads, the rest on a thread of its own.
  // With held >= 0 (a descriptor of the file that the caller keeps open), the
  // file read is that one, through a descriptor of its own
  // (reopen_descriptor()), whatever path now names.
  bool open(unsigned threads = 1, int held = -1);
  // Fills c with the next chunk. Returns false at the end of the input, and
  // when the input cannot be read further, which error() then describes;
  // throws std::bad_alloc when the inflate engine runs out of memory. Before
  // data it cannot read (damaged or cut-short gzip, data after the gzip data
  // that is no gzip member, a failed read), the reader still hands out the
  // complete lines or records it got, and fails on the call after them; a
  // last record or line that the damage cuts is not handed out. A line too
  // long fails the call that would hand it out.
  bool next(Chunk &c);
  // "cannot open FILE: reason", "cannot read FILE: reason", "FILE: gzip
  // data is cut short (reason)", "FILE: data at offset N, after the end of
  // the gzip data, is not a gzip member", or "FILE:LINE: no line end within
  // N bytes ..."; empty after a clean end.
  const std::string &error() const { return error_; }
  // After a failed read, its reason as zlib or the system words it (or where
  // the data after the gzip data starts), without the file's name; else
  // empty, also after a line too long.
  const std::string &failure() const { return failure_; }
  // Whether the reading stopped at a line longer than line_bytes.
  bool line_too_long() const { return too_long; }
  // The line (text) the next chunk starts at and the number of examples
  // before it; after a failed read, where the data that could not be read
  // begins.
  uint64_t next_line() const { return line; }
  uint64_t examples_before() const { return example; }
};

}  // namespace sorvex

#endif
