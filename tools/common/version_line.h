// The line --version prints: the program, the release of the sorvex tools and
// the gzip library the program reads and writes with.
#ifndef SORVEX_VERSION_LINE_H
#define SORVEX_VERSION_LINE_H

#include <string>

namespace sorvex {

// Returns "<program> <release> (zlib <its version>[, ISA-L <its version>])",
// without a line end: the libraries the program inflates with.
std::string version_line(const std::string &program);

}  // namespace sorvex

#endif
