// sorvex-fit's progress on stderr: one line kept up to date on a terminal, a
// line a part (a lambda, a fold, a class) done where asked otherwise, none
// with -q; the report's and messages' writers blank the kept line first.
#ifndef SORVEX_FIT_PROGRESS_H
#define SORVEX_FIT_PROGRESS_H

#include <mutex>
#include <string>

#include "fit_program.h"
#include "progress_line.h"
#include "sorvex/progress.h"

namespace sorvex {

class FitProgress {
 public:
  using Mode = ProgressMode;

  explicit FitProgress(std::string program) : program(std::move(program)) {}
  // From now on, shows what it is told in mode's way.
  void start(Mode m);
  // As the library's progress function.
  void tell(const sorvex::Progress &p);
  // Runs write (of the report or a message) with the kept line blanked
  // first, so that the text takes its place; returns what write returns.
  template <class Write>
  auto around(Write write) {
    std::lock_guard<std::mutex> g(lock);
    line.erase();
    return write();
  }

 private:
  std::string program;
  Mode mode = Mode::off;
  ProgressLine line{false};
  std::mutex lock;
};

// out with its report and messages written around progress's line.
ProgramOutput with_progress(const ProgramOutput &out, FitProgress &progress);

}  // namespace sorvex

#endif
