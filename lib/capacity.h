// The vectors' sizes and capacities are ints; growth is computed in 64 bits
// and clamped with clamp_capacity, so that doubling a large one cannot overflow.
#ifndef SORVEX_CAPACITY_H
#define SORVEX_CAPACITY_H

#include <algorithm>
#include <climits>

// Returns n, or INT_MAX where n is larger.
inline int clamp_capacity(long long n) {
  return static_cast<int>(std::min<long long>(n, INT_MAX));
}

#endif
