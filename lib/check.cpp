#include "check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sorvex {

void check_failed(const char *cond, const char *file, int line) {
  // __FILE__ may be an absolute build path; name the source as lib/x.cpp.
  const char *name = file;
  const char *last = std::strrchr(file, '/');
  if (last) {
    const char *p = last;
    while (p > file && p[-1] != '/') --p;
    name = p;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: check failed: %s\n", name, line, cond);
  std::exit(kCheckFailStatus);
}

}  // namespace sorvex
