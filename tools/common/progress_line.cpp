/*
 * Keeps one line on stderr current by returning to its start and writing over it. The width of the
 * last text and whether one is showing carry over between calls, so that a shorter text can blank
 * the rest and a message can first end or erase the line.
 */
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace sorvex {

ProgressLine::ProgressLine() : ProgressLine(isatty(2) != 0) {}

ProgressLine::ProgressLine(bool on)
    : on(on), start(std::chrono::steady_clock::now()), last(start) {}

double ProgressLine::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ProgressLine::show(const std::string &text, bool now) {
  if (!on) return;
  auto t = std::chrono::steady_clock::now();
  // last begins at construction, so even the first text waits half a second unless now is set.
  if (!now && t - last < std::chrono::milliseconds(500)) return;
  last = t;
  // Blanks what a longer text before left behind.
  size_t pad = width > text.size() ? width - text.size() : 0;
  // After a text of 50 characters, one of 42 is followed by 8 blanks.
  std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
  std::fflush(stderr);
  width = text.size();
  shown = true;
}

void ProgressLine::update(uint64_t examples, uint64_t bytes, bool final) {
  if (!on) return;
  double secs = seconds();
  double mb = static_cast<double>(bytes) / 1e6;
  char text[160];
  std::snprintf(text, sizeof text, "%llu examples, %.1f MB read, %.1f MB/s  ",
                static_cast<unsigned long long>(examples), mb, secs > 0 ? mb / secs : 0.0);
  show(text, final);
  if (final) std::fputc('\n', stderr);
}

void ProgressLine::interrupt() {
  if (shown) std::fputc('\n', stderr);
  shown = false;
  width = 0;
}

void ProgressLine::erase() {
  if (!shown) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width), "");
  std::fflush(stderr);
  shown = false;
  width = 0;
}

}  // namespace sorvex
