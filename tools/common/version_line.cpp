#include "version_line.h"

#include <zlib.h>

#include "version.h"

std::string version_line(const std::string &program) {
  // zlibVersion() is the library linked at run time, which may be newer than
  // the header the program was built with.
  return program + " " + kSorvexVersion + " (zlib " + zlibVersion() + ")";
}
