// The seeded random choices of the converter and sorvex-fit, drawn from a
// generator written here (splitmix64), so that a seed gives the same split and
// the same shuffle on every machine, with every compiler, in either program.
#ifndef SORVEX_SEEDED_DRAWS_H
#define SORVEX_SEEDED_DRAWS_H

#include <cstdint>
#include <vector>

namespace sorvex {

// Returns output k (from 0) of splitmix64 seeded with seed: the state after k
// + 1 steps of 0x9e3779b97f4a7c15, mixed.
inline uint64_t splitmix64_at(uint64_t seed, uint64_t k) {
  uint64_t z = seed + (k + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Output k of splitmix64 seeded with seed, its top 53 bits as a fraction of
// 1: from 0 up to, not including, 1.
inline double drawn_fraction(uint64_t seed, uint64_t k) {
  return static_cast<double>(splitmix64_at(seed, k) >> 11) * 0x1p-53;
}

// Whether example k goes to the second part of a split of the given fraction:
// its drawn fraction is below it.
inline bool drawn_for_split(uint64_t seed, uint64_t k, double fraction) {
  return drawn_fraction(seed, k) < fraction;
}

// The seed of the shuffle of output `part` (0 or 1) for the user's seed, so
// that the shuffles and the split draw from unrelated streams.
inline uint64_t shuffle_seed(uint64_t seed, int part) {
  return seed ^ (part ? 0xabc98388fb8fac03ULL : 0xd1b54a32d192ed03ULL);
}

// Returns the order of a shuffle of n examples: position j of the output gets
// example order[j]. Fisher-Yates from the end: for i from n - 1 down to 1,
// positions i and j swap, j = r mod (i + 1) for the next output r of
// splitmix64 seeded with seed (from output 0 on) that lies below
// 2^64 - (2^64 mod (i + 1)); the outputs above are passed over.
std::vector<uint64_t> shuffled_order(uint64_t n, uint64_t seed);

}  // namespace sorvex

#endif
