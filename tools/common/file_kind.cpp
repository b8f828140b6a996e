/*
 * Classifies a name before it is opened, with "-" set apart from the file system by one shared
 * test.
 */
#include "file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvex {

bool names_standard_stream(const std::string &name) { return name == "-"; }

int open_for_reading(const std::string &path) {
  // The copy can be closed without closing descriptor 0, though both share one read position.
  if (names_standard_stream(path)) return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool is_directory(const std::string &path) {
  if (names_standard_stream(path)) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string &path) {
  if (names_standard_stream(path)) return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace sorvex
