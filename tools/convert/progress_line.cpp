/*
 * Rewrites one line by returning the cursor to its start, and remembers that a line was shown so
 * that a message can end it first.
 */
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace sorvex {

ProgressLine::ProgressLine()
    : on(isatty(2)), start(std::chrono::steady_clock::now()), last(start) {}

void ProgressLine::update(uint64_t examples, uint64_t bytes, bool final) {
  if (!on) return;
  auto now = std::chrono::steady_clock::now();
  // An update in the first half second is skipped too, as last begins equal to start.
  if (!final && now - last < std::chrono::milliseconds(500)) return;
  last = now;
  double secs = std::chrono::duration<double>(now - start).count();
  double mb = static_cast<double>(bytes) / 1e6;
  std::fprintf(stderr, "\r%llu examples, %.1f MB read, %.1f MB/s  ",
               static_cast<unsigned long long>(examples), mb, secs > 0 ? mb / secs : 0.0);
  shown = true;
  if (final) std::fputc('\n', stderr);
}

void ProgressLine::interrupt() {
  if (shown) std::fputc('\n', stderr);
  shown = false;
}

}  // namespace sorvex
