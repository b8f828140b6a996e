// LIBSVM/svmlight text, plain or gzip (told by the content), read one example
// at a time: the converter's chunk reader brings the file in bounded pieces
// and its LIBSVM parser reads each line, indices and refusals as it has them.
#ifndef SORVEX_LIBSVM_EXAMPLES_H
#define SORVEX_LIBSVM_EXAMPLES_H

#include <memory>
#include <string>

#include "example_stream.h"
#include "libsvm_parser.h"

// Opens path as LIBSVM text read with syntax. With as_written each label is
// the number written (a -0 as 0). Else, without syntax.has_positive, a label
// other than -1, 0 or +1 is an error, since a stream cannot look at every
// label first; 0 and -1 become -1. Returns null with the reason in error when
// the file cannot be opened.
std::unique_ptr<ExampleStream> open_libsvm_examples(const std::string &path,
                                                    const LibsvmSyntax &syntax, bool as_written,
                                                    std::string &error);

#endif
