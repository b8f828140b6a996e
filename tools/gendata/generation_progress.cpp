/*
 * Turns the count of examples written into a progress message, redrawn in place on a terminal and
 * printed as each tenth is passed in lines mode.
 */
#include "generation_progress.h"

#include <cstdio>

namespace sorvex {

void GenerationProgress::wrote(const std::string &name, uint64_t done, uint64_t count) {
  if (mode == Mode::off || count == 0) return;
  if (name != file) {
    file = name;
    tenths = 0;
  }
  double share = static_cast<double>(done) / static_cast<double>(count);
  char text[64];
  std::snprintf(text, sizeof text, " examples (%.0f%%), %.1f s", 100 * share, line.seconds());
  std::string said = file + ": " + std::to_string(done) + " of " + std::to_string(count) + text;
  if (mode == Mode::terminal) {
    line.show(said, done == count);
    return;
  }
  // A line as each tenth is passed, the last at the end.
  int now = static_cast<int>(share * 10);
  // With count 50, done 4 prints nothing and done 5 prints; a jump from tenth 1 to tenth 4 gives
  // one line.
  if (now <= tenths) return;
  tenths = now;
  std::fprintf(stderr, "sorvex-gendata: %s\n", said.c_str());
}

}  // namespace sorvex
