// A progress line on stderr, rewritten in place at most twice a second while
// stderr is a terminal (or as asked), and not written at all otherwise.
#ifndef SORVEX_PROGRESS_LINE_H
#define SORVEX_PROGRESS_LINE_H

#include <chrono>
#include <cstdint>
#include <string>

namespace sorvex {

// How a program shows its progress: not at all, on one line kept up to date
// on a terminal, or a line at a time.
enum class ProgressMode { off, terminal, lines };

// off when quiet; terminal when stderr is one; lines when asked; else off.
inline ProgressMode progress_mode(bool quiet, bool asked, bool stderr_terminal) {
  if (quiet) return ProgressMode::off;
  if (stderr_terminal) return ProgressMode::terminal;
  return asked ? ProgressMode::lines : ProgressMode::off;
}

class ProgressLine {
  bool on;
  std::chrono::steady_clock::time_point start, last;
  bool shown = false;
  size_t width = 0;  // of the text shown last

 public:
  // On while stderr is a terminal.
  ProgressLine();
  explicit ProgressLine(bool on);
  // Shows text in place of the line before, once half a second has passed
  // since the last time; now shows it whatever the time.
  void show(const std::string &text, bool now = false);
  // Shows the examples and megabytes read so far and the rate; final shows
  // them whatever the time and ends the line.
  void update(uint64_t examples, uint64_t bytes, bool final);
  // Ends the progress line so that a message starts on a line of its own.
  void interrupt();
  // Blanks the line shown and puts the cursor at its start, so that other
  // text takes its place.
  void erase();
  double seconds() const;  // since the line was made
};

}  // namespace sorvex

#endif
