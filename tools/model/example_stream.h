// Data sets read one example at a time, for passes that keep no example once
// it is scored: the file's pieces (example_pieces.h) parsed in order on the
// calling thread; the sorvex forms' records by the library's readers.
#ifndef SORVEX_EXAMPLE_STREAM_H
#define SORVEX_EXAMPLE_STREAM_H

#include <cstddef>
#include <memory>
#include <string>

#include "example_pieces.h"
#include "libsvm_parser.h"
#include "vectors.h"

class ExampleStream {
 public:
  virtual ~ExampleStream() = default;
  // Reads the next example into y (+1 or -1, or the label as written) and x;
  // returns false at the end of the data or on an error, which error() then
  // describes.
  virtual bool next(double &y, SVector &x) = 0;
  // The same, the example's n pairs (increasing indices, no end marker) left
  // at p until the next call: a stream that holds them already lends them
  // without making a vector.
  virtual bool next_pairs(double &y, const SVector::Pair *&p, size_t &n);
  // Empty at a clean end; else "file:line: reason" (binary: "file: record N:
  // reason"; damaged gzip data under LIBSVM text: the chunk reader's message).
  const std::string &error() const { return err; }

 protected:
  std::string err;

 private:
  SVector held;  // next_pairs()'s example, for streams that make vectors
};

// Opens a data file in the form its name calls for (data_form.h): a sorvex
// form, whose vectors are bit for bit those sorvex's loader would hold, or
// LIBSVM text, read with libsvm and its labels as labels says. Returns null
// with the reason in error when the file cannot be opened.
std::unique_ptr<ExampleStream> open_examples(const std::string &path, const LibsvmSyntax &libsvm,
                                             std::string &error,
                                             LabelReading labels = LabelReading::plus_minus);
// The same, parsed on threads - 1 worker threads beside the reading (1: on
// the calling thread): the same examples, in the same order, and the same
// message, for any number. With held >= 0, a descriptor of the file kept
// open by the caller, the file read is that one (the same inode across
// passes), whatever path names now; path names it in messages.
std::unique_ptr<ExampleStream> open_examples(const std::string &path, const LibsvmSyntax &libsvm,
                                             std::string &error, LabelReading labels,
                                             unsigned threads, int held = -1);

#endif
