// sorvex-gendata's progress on stderr: the examples written of each file, one
// line kept up to date on a terminal, a line each tenth where asked otherwise.
#ifndef SORVEX_GENERATION_PROGRESS_H
#define SORVEX_GENERATION_PROGRESS_H

#include <cstdint>
#include <string>

#include "progress_line.h"

namespace sorvex {

class GenerationProgress {
 public:
  using Mode = ProgressMode;

  explicit GenerationProgress(Mode m) : mode(m), line(m == Mode::terminal) {}
  // The examples of file written so far, of count.
  void wrote(const std::string &file, uint64_t done, uint64_t count);
  // Blanks the kept line, before other text.
  void erase() { line.erase(); }

 private:
  Mode mode;
  ProgressLine line;
  int tenths = 0;  // told of the file in lines mode
  std::string file;
};

}  // namespace sorvex

#endif
