/*
 * Groups example indices by class, shuffles each group with a seed of its own, then deals them
 * round-robin to the folds.
 */
#include "stratified_folds.h"

#include <cstddef>

#include "seeded_draws.h"

namespace sorvex {

std::vector<int> stratified_folds(const std::vector<int> &classes, int count, int k,
                                  uint64_t seed) {
  std::vector<std::vector<size_t>> members(static_cast<size_t>(count));
  for (size_t i = 0; i < classes.size(); i++) members[static_cast<size_t>(classes[i])].push_back(i);
  std::vector<int> fold(classes.size(), 0);
  // Not reset between classes: with k = 3 and classes of 4 and 2 examples, the deals are 0 1 2 0,
  // then 1 2.
  int next = 0;
  for (int c = 0; c < count; c++) {
    const std::vector<size_t> &m = members[static_cast<size_t>(c)];
    std::vector<uint64_t> order = shuffled_order(
        m.size(), splitmix64_at(seed ^ 0x5f0d7a3c9e1b2468ULL, static_cast<uint64_t>(c)));
    for (uint64_t j : order) {
      fold[m[static_cast<size_t>(j)]] = next;
      next = next + 1 == k ? 0 : next + 1;
    }
  }
  return fold;
}

}  // namespace sorvex
