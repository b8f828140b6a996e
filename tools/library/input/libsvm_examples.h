// LIBSVM/svmlight text, plain or gzip (told by the content), parsed a piece
// of whole lines at a time: the converter's LIBSVM parser reads each line,
// indices and refusals as it has them.
#ifndef SORVEX_LIBSVM_EXAMPLES_H
#define SORVEX_LIBSVM_EXAMPLES_H

#include <memory>
#include <string>

#include "example_pieces.h"
#include "libsvm_parser.h"

namespace sorvex {

// A parser of the pieces of path, LIBSVM text read with syntax. With
// as_written each label is the number written (a -0 as 0). Else, without
// syntax.has_positive, a label other than -1, 0 or +1 is an error, since the
// examples are read in order without every label looked at first; 0 and -1
// become -1.
std::unique_ptr<PieceParser> libsvm_piece_parser(const std::string &path,
                                                 const LibsvmSyntax &syntax, bool as_written);

}  // namespace sorvex

#endif
