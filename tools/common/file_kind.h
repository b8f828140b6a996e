// What a name stands for on disk, as the companions ask it before opening:
// a directory, which opens like a file on some systems but holds no data and
// takes no output, or a regular file, which can be read more than once.
#ifndef SORVEX_FILE_KIND_H
#define SORVEX_FILE_KIND_H

#include <string>

namespace sorvex {

// Whether path names a directory (a link to one followed).
bool is_directory(const std::string &path);
// Whether path names a regular file (a link to one followed).
bool is_regular_file(const std::string &path);

}  // namespace sorvex

#endif
