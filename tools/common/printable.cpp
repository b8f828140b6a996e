/*
 * Builds the quoted text byte by byte; since one byte can become four characters, the reserved n
 * is only a starting size.
 */
#include "printable.h"

namespace sorvex {

std::string printable(const char *p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(n);
  for (size_t k = 0; k < n; k++) {
    // Unsigned, so that byte 0xe9 gives the digit indexes 14 and 9, not a negative one.
    unsigned char c = static_cast<unsigned char>(p[k]);
    if (c == '\\') {
      s += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
    } else {
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    }
  }
  return s;
}

std::string printable_cut(const char *p, size_t n, size_t most) {
  if (n <= most) return printable(p, n);
  return printable(p, most) + "...";
}

}  // namespace sorvex
