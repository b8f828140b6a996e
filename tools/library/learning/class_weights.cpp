/*
 * Starts each class at weight 1 or its balanced weight, then lets the given pairs overwrite
 * entries, the later pair winning for a repeated label.
 */
#include "class_weights.h"

#include <algorithm>

namespace sorvex {

std::vector<double> class_weights(const std::vector<std::pair<double, double>> &given,
                                  bool balanced, const std::vector<double> &labels,
                                  const std::vector<long long> &counts, long long examples) {
  std::vector<double> w(labels.size(), 1.0);
  if (balanced) {
    double n = static_cast<double>(examples), k = static_cast<double>(labels.size());
    // 100 examples in two classes of 80 and 20 get the weights 0.625 and 2.5.
    for (size_t c = 0; c < labels.size(); c++) w[c] = n / (k * static_cast<double>(counts[c]));
  }
  for (const auto &[label, weight] : given)
    w[static_cast<size_t>(std::lower_bound(labels.begin(), labels.end(), label) -
                          labels.begin())] = weight;
  return w;
}

}  // namespace sorvex
