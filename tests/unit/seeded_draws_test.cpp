// The seeded draws of the converter and sorvex-fit: splitmix64's published
// outputs, the split's fraction, and the shuffle against a plain Fisher-Yates
// written here from its description.
#include "seeded_draws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace sorvex;

namespace {

TEST(SeededDraws, SplitmixGivesItsReferenceOutputs) {
  // The first outputs of splitmix64 seeded with 0.
  EXPECT_EQ(splitmix64_at(0, 0), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(splitmix64_at(0, 1), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(splitmix64_at(0, 2), 0x06c45d188009454fULL);
  for (uint64_t k = 0; k < 1000; k++) {
    double f = drawn_fraction(12345, k);
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    EXPECT_EQ(drawn_for_split(12345, k, 0.3), f < 0.3);
  }
  EXPECT_NE(shuffle_seed(7, 0), shuffle_seed(7, 1));
}

// For i from n - 1 down to 1, positions i and r mod (i + 1) swap, r the next
// output below 2^64 - (2^64 mod (i + 1)).
std::vector<uint64_t> plain_shuffle(uint64_t n, uint64_t seed) {
  std::vector<uint64_t> order(n);
  for (uint64_t k = 0; k < n; k++) order[k] = k;
  uint64_t next = 0;
  for (uint64_t i = n; i-- > 1;) {
    unsigned __int128 span = static_cast<unsigned __int128>(1) << 64;
    unsigned __int128 limit = span - span % (i + 1);
    uint64_t r;
    do r = splitmix64_at(seed, next++);
    while (static_cast<unsigned __int128>(r) >= limit);
    std::swap(order[i], order[r % (i + 1)]);
  }
  return order;
}

TEST(SeededDraws, ShuffleIsTheDescribedFisherYates) {
  for (uint64_t n : {0, 1, 2, 3, 10, 1000, 65537}) {
    for (uint64_t seed : {uint64_t{1}, shuffle_seed(1, 0), shuffle_seed(99, 1)}) {
      SCOPED_TRACE(n);
      std::vector<uint64_t> got = shuffled_order(n, seed);
      EXPECT_EQ(got, plain_shuffle(n, seed));
      std::vector<uint64_t> sorted = got;
      std::sort(sorted.begin(), sorted.end());
      for (uint64_t k = 0; k < n; k++) ASSERT_EQ(sorted[k], k);
    }
  }
}

}  // namespace
