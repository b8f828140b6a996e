// The weight of each class that scales its examples' hinge steps: -w's
// LABEL:WEIGHT, or -balanced's n / (K n_label), as sorvex-fit and
// sorvex-fit-mpi weigh them.
#ifndef SORVEX_CLASS_WEIGHTS_H
#define SORVEX_CLASS_WEIGHTS_H

#include <vector>

#include "fit_options.h"

// The weight of each class, by place in labels (ascending): -w's, 1 for the
// labels it leaves out, or -balanced's n / (K n_label) from counts (by place)
// and the number of examples n. A -w label must be among labels.
std::vector<double> class_weights(const FitOptions &o, const std::vector<double> &labels,
                                  const std::vector<long long> &counts, long long examples);

#endif
