/*
 * Joins the program's name, the release and the decompression libraries' descriptions into one
 * line.
 */
#include "version_line.h"

#include "compression.h"
#include "inflate.h"
#include "version.h"

namespace sorvex {

std::string version_line(const std::string &program) {
  return program + " " + kSorvexVersion + " (" + inflate_libraries() + ", " +
         decompressor_libraries() + ")";
}

}  // namespace sorvex
