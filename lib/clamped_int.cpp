/*
 * Parses through long, where strtol saturates, then clamps to int's range.
 */
#include "clamped_int.h"

#include <climits>
#include <cstdlib>

int clamped_int(const char *s) {
  long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
