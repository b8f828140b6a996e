/*
 * Turns the library's progress reports into text on stderr, in the way start() chose. Before
 * start() the mode is off and tell() shows nothing. start(), tell() and around() take one
 * non-recursive mutex, which guards the mode and the kept line, so a writer run inside around()
 * must not call back into the same object.
 */
#include "fit_progress.h"

#include <cstdio>
#include <iostream>

namespace sorvex {

void FitProgress::start(Mode m) {
  std::lock_guard<std::mutex> g(lock);
  mode = m;
  line = ProgressLine(m == Mode::terminal);
}

namespace {

std::string seconds_text(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f s", s);
  return b;
}

}  // namespace

void FitProgress::tell(const sorvex::Progress &p) {
  std::lock_guard<std::mutex> g(lock);
  std::string counted = std::string(p.stage) + ": " + std::to_string(p.done) + " of " +
                        std::to_string(p.parts) + " done";
  if (mode == Mode::lines) {
    // A part done, on a line of its own; epochs are not told so.
    if (p.part.empty()) return;
    std::cerr << program << ": " << p.stage << ": " << p.part << " done (" << p.done << " of "
              << p.parts << ", " << seconds_text(p.seconds) << ")" << std::endl;
  } else if (mode == Mode::terminal) {
    std::string text = counted;
    if (!p.part.empty()) text += " (" + p.part + ")";
    if (p.epochs > 0)
      text += ", epoch " + std::to_string(p.epoch) + " of " + std::to_string(p.epochs);
    text += ", " + seconds_text(p.seconds);
    // A part done shows at once; epochs at most twice a second.
    line.show(text, !p.part.empty());
  }
}

// out is copied into both writers but progress is held by reference, so it must outlive the
// returned ProgramOutput.
ProgramOutput with_progress(const ProgramOutput &out, FitProgress &progress) {
  return {[out, &progress](const std::string &text) {
            return progress.around([&] { return out.report(text); });
          },
          [out, &progress](const std::string &text) {
            progress.around([&] { out.message(text); });
          }};
}

}  // namespace sorvex
