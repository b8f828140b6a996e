// The weight of each class that scales its examples' loss steps: LABEL:WEIGHT
// pairs, or the balanced n / (K n_label), as sorvex-fit and sorvex-fit-mpi
// weigh them.
#ifndef SORVEX_CLASS_WEIGHTS_H
#define SORVEX_CLASS_WEIGHTS_H

#include <utility>
#include <vector>

namespace sorvex {

// The weight of each class, by place in labels (ascending): given's, 1 for
// the labels it leaves out, or with balanced n / (K n_label) from counts (by
// place) and the number of examples n. A label of given must be among labels.
std::vector<double> class_weights(const std::vector<std::pair<double, double>> &given,
                                  bool balanced, const std::vector<double> &labels,
                                  const std::vector<long long> &counts, long long examples);

}  // namespace sorvex

#endif
