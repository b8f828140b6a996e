// The bits of a value, for comparisons that tell -0 from 0 and NaNs apart.
#ifndef SORVEX_TEST_BITS_H
#define SORVEX_TEST_BITS_H

#include <cstdint>
#include <cstring>

inline uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}
inline uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

#endif
