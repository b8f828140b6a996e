// What gives examples one at a time, with the reason it stopped: a parser of
// a file's pieces (example_pieces.h) and a whole data file read in order
// (example_stream.h) are both one.
#ifndef SORVEX_EXAMPLE_READER_H
#define SORVEX_EXAMPLE_READER_H

#include <cstddef>
#include <string>

#include "vectors.h"

namespace sorvex {

class ExampleReader {
 public:
  virtual ~ExampleReader() = default;
  // Reads the next example into y (+1 or -1, or the label as written) and x;
  // returns false at the end or on an error, which error() then describes.
  virtual bool next(double &y, SVector &x) = 0;
  // The same, the example's n pairs (increasing indices, no end marker) lent
  // at p until the next call: a reader that holds them already lends them
  // without making a vector.
  virtual bool next_pairs(double &y, const SVector::Pair *&p, size_t &n);
  // Empty at a clean end; else "file:line: reason" (binary: "file: record N:
  // reason"; damaged gzip data under LIBSVM text: the chunk reader's
  // message), or the failure that ended a piece.
  const std::string &error() const { return err; }

 protected:
  std::string err;

 private:
  SVector held;  // next_pairs()'s example, for readers that make vectors
};

}  // namespace sorvex

#endif
