// The rule every companion applies to the files it is to write: none may be a
// file it reads or another of its outputs, under any name or through any link.
#ifndef SORVEX_OUTPUT_RULE_H
#define SORVEX_OUTPUT_RULE_H

#include <string>
#include <vector>

#include "failure.h"

namespace sorvex {

// Returns a failure (exit_status::usage) naming the first output that is one
// of inputs or an earlier output, and the file it is (both names quoted
// through printable()): the same name, another
// path to it, a hard or symbolic link, or a name not made yet that a link or
// another path also leads to. A character device (a terminal, /dev/null) is
// written in place and replaces nothing, so it may be read and written and
// named any number of times. "-" stands for standard input among inputs and
// for standard output among outputs, where it may be named once.
Failure check_outputs(const std::vector<std::string> &inputs,
                      const std::vector<std::string> &outputs);

}  // namespace sorvex

#endif
