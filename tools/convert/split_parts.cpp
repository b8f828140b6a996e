/*
 * Walks the examples in input order, which keeps both parts ascending. The stratified way first
 * counts each label, then lets the counts still left and still wanted steer each draw.
 */
#include "split_parts.h"

#include <algorithm>
#include <cmath>

#include "seeded_draws.h"

namespace sorvex {

uint64_t stratified_test_count(uint64_t n, double fraction) {
  double want = std::nearbyint(static_cast<double>(n) * fraction);
  uint64_t t = want <= 0 ? 0 : std::min<uint64_t>(n, static_cast<uint64_t>(want));
  // For n = 3, a fraction of 0.1 rounds to 0 and is raised to 1, and 0.9 rounds to 3 and is
  // lowered to 2.
  if (n >= 2 && fraction > 0 && fraction < 1) t = std::max<uint64_t>(1, std::min(t, n - 1));
  return t;
}

void split_parts(const HeldExamples &held, uint64_t seed, double fraction, bool by_label,
                 std::vector<uint64_t> part[2]) {
  part[0].clear();
  part[1].clear();
  const uint64_t n = held.size();
  if (!by_label) {
    for (uint64_t k = 0; k < n; k++) part[drawn_for_split(seed, k, fraction)].push_back(k);
    return;
  }
  std::vector<double> labels(n);
  for (uint64_t k = 0; k < n; k++) labels[k] = held.at(k).label;
  std::vector<double> distinct = labels;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<uint32_t> cls(n);
  std::vector<uint64_t> left(distinct.size(), 0), wanted(distinct.size());
  for (uint64_t k = 0; k < n; k++) {
    cls[k] = static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), labels[k]) -
                                   distinct.begin());
    left[cls[k]]++;
  }
  for (size_t c = 0; c < distinct.size(); c++) wanted[c] = stratified_test_count(left[c], fraction);
  for (uint64_t k = 0; k < n; k++) {
    uint32_t c = cls[k];
    // With left 3 and wanted 1, a draw of 0.5 gives 1.5, not below 1, so the example stays; at
    // left 2, a draw of 0.4 gives 0.8 and the example goes.
    bool test = drawn_fraction(seed, k) * static_cast<double>(left[c]) <
                static_cast<double>(wanted[c]);
    if (test) wanted[c]--;
    left[c]--;
    part[test].push_back(k);
  }
}

}  // namespace sorvex
