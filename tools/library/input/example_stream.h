// Data sets read one example at a time, for passes that keep no example once
// it is scored: the file's pieces (example_pieces.h) parsed in order on the
// calling thread; the sorvex forms' records by the library's readers.
#ifndef SORVEX_EXAMPLE_STREAM_H
#define SORVEX_EXAMPLE_STREAM_H

#include <cstddef>
#include <memory>
#include <string>

#include "example_pieces.h"
#include "example_reader.h"
#include "libsvm_parser.h"
#include "vectors.h"

namespace sorvex {

// A whole data file's examples, in order (an ExampleReader).
using ExampleStream = ExampleReader;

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

}  // namespace sorvex

#endif
