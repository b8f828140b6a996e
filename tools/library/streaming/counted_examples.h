// A later pass over a file checked against what its first pass counted: a
// label that pass did not find, or an index past the dimension it found,
// means the file changed under the run, and ends the pass with an error.
#ifndef SORVEX_COUNTED_EXAMPLES_H
#define SORVEX_COUNTED_EXAMPLES_H

#include <memory>
#include <string>
#include <vector>

#include "example_stream.h"

namespace sorvex {

// in's examples as they come, each checked: its label among labels (the
// first pass's, ascending; -0 and 0 are one) and its size (one past its
// largest index) at most dim. A check that fails is the stream's error,
// "PATH: example N: the file changed since its first pass: ...". labels must
// outlive the stream.
std::unique_ptr<ExampleStream> within_counts(std::unique_ptr<ExampleStream> in,
                                             const std::vector<double> &labels, int dim,
                                             const std::string &path);

}  // namespace sorvex

#endif
