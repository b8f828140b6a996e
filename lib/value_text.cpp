/*
 * Chooses between the integer and scientific forms of to_chars; no terminating null is written.
 */
#include "value_text.h"

#include <charconv>

char *put_value_text(char *p, double x) {
  char *end = p + kValueTextMax;
  if (x >= -32768 && x <= 32767 && x == static_cast<int>(x))
    return std::to_chars(p, end, static_cast<int>(x)).ptr;
  return std::to_chars(p, end, x, std::chars_format::scientific, 7).ptr;
}
