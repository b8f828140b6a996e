// What a name stands for, as the companions ask it before opening: "-" (the
// standard stream), a directory, which opens like a file on some systems but
// holds no data and takes no output, or a regular file, which can be read
// more than once.
#ifndef SORVEX_FILE_KIND_H
#define SORVEX_FILE_KIND_H

#include <string>

namespace sorvex {

// Whether name is "-", which stands for standard input where a file is read
// and for standard output where one is written.
bool names_standard_stream(const std::string &name);

// Opens path read-only (close-on-exec): for "-", a descriptor of standard
// input of its own. Returns -1 with errno set when that fails.
int open_for_reading(const std::string &path);

// Whether path names a directory (a link to one followed); never "-".
bool is_directory(const std::string &path);
// Whether path names a regular file (a link to one followed); never "-",
// which can be read once.
bool is_regular_file(const std::string &path);

}  // namespace sorvex

#endif
