#include "version_line.h"

#include "inflate.h"
#include "version.h"

namespace sorvex {

std::string version_line(const std::string &program) {
  return program + " " + kSorvexVersion + " (" + inflate_libraries() + ")";
}

}  // namespace sorvex
