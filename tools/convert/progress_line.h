// A progress line on stderr, rewritten in place at most twice a second while
// stderr is a terminal, and not written at all otherwise.
#ifndef SORVEX_PROGRESS_LINE_H
#define SORVEX_PROGRESS_LINE_H

#include <chrono>
#include <cstdint>

namespace sorvex {

class ProgressLine {
  bool on;
  std::chrono::steady_clock::time_point start, last;
  bool shown = false;

 public:
  ProgressLine();
  // Shows the examples and megabytes read so far and the rate; final shows
  // them whatever the time and ends the line.
  void update(uint64_t examples, uint64_t bytes, bool final);
  // Ends the progress line so that a message starts on a line of its own.
  void interrupt();
};

}  // namespace sorvex

#endif
