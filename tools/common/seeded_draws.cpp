#include "seeded_draws.h"

#include <utility>

namespace sorvex {

std::vector<uint64_t> shuffled_order(uint64_t n, uint64_t seed) {
  std::vector<uint64_t> order(n);
  for (uint64_t k = 0; k < n; k++) order[k] = k;
  uint64_t drawn = 0;
  for (uint64_t i = n; i-- > 1;) {
    uint64_t m = i + 1;
    // r is kept when below 2^64 - (2^64 mod m), a multiple of m, so that
    // every residue is as likely.
    uint64_t excess = (UINT64_MAX % m + 1) % m;
    uint64_t r;
    do {
      r = splitmix64_at(seed, drawn++);
    } while (r > UINT64_MAX - excess);
    std::swap(order[i], order[r % m]);
  }
  return order;
}

}  // namespace sorvex
