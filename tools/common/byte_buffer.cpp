/*
 * Makes space for appended bytes by moving them to a larger block, which invalidates earlier
 * pointers.
 */
#include "byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sorvex {

void ByteBuffer::grow(size_t n) {
  // With cap 0 and n = 10 this gives 4106; doubling later keeps copies rare.
  size_t c = std::max(cap * 2, len + n + 4096);
  std::unique_ptr<char[]> m(new char[c]);
  if (len) std::memcpy(m.get(), mem.get(), len);
  mem = std::move(m);
  cap = c;
}

void ByteBuffer::append(const char *p, size_t n) {
  if (n == 0) return;
  // p must not point into this buffer, since room() may free the old block.
  std::memcpy(room(n), p, n);
  len += n;
}

}  // namespace sorvex
