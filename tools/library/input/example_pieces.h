// A data file read in pieces of whole lines or records, as the chunk reader
// cuts them, and the parse of one piece into examples: the reading stays on
// one thread while each piece can be parsed on any.
#ifndef SORVEX_EXAMPLE_PIECES_H
#define SORVEX_EXAMPLE_PIECES_H

#include <cstddef>
#include <memory>
#include <string>

#include "chunk_reader.h"
#include "data_form.h"
#include "example_reader.h"
#include "libsvm_parser.h"
#include "vectors.h"

namespace sorvex {

// How the examples give the labels of LIBSVM text: as +1 or -1 (see
// libsvm_piece_parser), or as the numbers written. A sorvex form holds +1
// and -1 either way.
enum class LabelReading { plus_minus, as_written };

// Whole lines or records of the file; or, after the last of them, where and
// why the data could not be read further.
struct Piece {
  Chunk chunk;
  // Empty, or the message of the failure that ended the reading (the piece
  // then holds no data): the chunk reader's words for LIBSVM text and for a
  // line too long, else "file:line: corrupt compressed data (reason)" or
  // "file: record N: ...".
  std::string failure;
};

// Parses the examples of one piece at a time; a parser is used by one thread.
// At the end of a piece next() returns false, error() empty; else error()
// is "file:line: reason" ("file: record N: reason" for binary), or the
// piece's failure.
class PieceParser : public ExampleReader {
 public:
  // Starts on the piece, which must outlive the calls of next() on it.
  virtual void start(Piece &piece) = 0;
};

// A data file in the form its name calls for (data_form.h), read in pieces.
class PieceSource {
 public:
  PieceSource(const std::string &path, const LibsvmSyntax &libsvm, LabelReading labels,
              size_t piece_bytes = ChunkReader::chunk_bytes);

  // Opens the file; returns false with the reason in error. On more than one
  // thread the file is decompressed ahead of next() (ChunkReader::open);
  // with held >= 0, the file read is the one held open there.
  bool open(std::string &error, unsigned threads = 1, int held = -1);
  // Fills piece with the next whole lines or records and returns true; after
  // the last, returns true once more with piece.failure set when the data
  // could not be read further, then false. Throws std::bad_alloc when the
  // inflate engine runs out of memory.
  bool next(Piece &piece);
  // A parser of this file's pieces, for one thread.
  std::unique_ptr<PieceParser> parser() const;
  const std::string &name() const { return path; }

 private:
  std::string path;
  DataForm form;
  LibsvmSyntax libsvm;
  LabelReading labels;
  ChunkReader reader;
  bool ended = false;
};

}  // namespace sorvex

#endif
