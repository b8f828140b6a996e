// Reads an input file, plain or gzip, in large blocks and cuts it into chunks
// that end at a line end (text) or a record end (binary), each knowing where
// its first line and example lie in the whole, so chunks parse in any order.
#ifndef SORVEX_CHUNK_READER_H
#define SORVEX_CHUNK_READER_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_buffer.h"

struct Chunk {
  uint64_t seq = 0;  // 0 for the first chunk of the input
  uint64_t first_line = 1;
  uint64_t first_example = 0;
  uint64_t examples = 0;  // example lines (or records) in the chunk
  ByteBuffer data;
};

// How the input falls into examples: LIBSVM lines; sorvex text, whose
// records end at '\n' or '\r'; sorvex binary records.
enum class Framing { libsvm_lines, sorvex_text, sorvex_binary };

class ChunkReader {
  std::string path;
  Framing framing;
  uint64_t max;
  size_t piece;
  gzFile gz = nullptr;
  ByteBuffer pending;  // read but not yet handed out
  bool at_eof = false;
  bool ended = false;
  uint64_t line = 1, example = 0, seq = 0;
  std::string error_;

  bool fail(const std::string &what);
  bool fill(size_t want, size_t step);
  void hand_over(Chunk &c, size_t n);
  bool holds_example(const char *p, const char *e) const;
  bool next_text(Chunk &c);
  bool next_binary(Chunk &c);

 public:
  static constexpr size_t chunk_bytes = 1 << 20;

  // Reads the sorvex binary form when binary, else LIBSVM text, in which
  // lines of blanks or starting with '#' hold no example; stops after max
  // examples.
  ChunkReader(const std::string &path, bool binary, uint64_t max);
  // Reads the input as framing says, in chunks of about piece_bytes (a
  // chunk ends at the last line end of its piece, or after the record that
  // crosses the piece's end).
  ChunkReader(const std::string &path, Framing framing, uint64_t max,
              size_t piece_bytes = chunk_bytes);
  ~ChunkReader();
  ChunkReader(const ChunkReader &) = delete;
  ChunkReader &operator=(const ChunkReader &) = delete;

  // Opens the input; returns false with error() set.
  bool open();
  // Fills c with the next chunk. Returns false at the end of the input, and
  // when the input cannot be read, which error() then describes; throws
  // std::bad_alloc when zlib runs out of memory.
  bool next(Chunk &c);
  const std::string &error() const { return error_; }
};

#endif
