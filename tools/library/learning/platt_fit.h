// Platt's fit of a sigmoid to decision values and their classes: his targets
// smoothed by the class counts, the negative log-likelihood minimised by
// Newton's method with a backtracking line search.
#ifndef SORVEX_PLATT_FIT_H
#define SORVEX_PLATT_FIT_H

#include <cstddef>

#include "probabilities.h"

namespace sorvex {

// The sigmoid of values[0..n-1], positive[i] saying whether example i is of
// the class scored +1. The targets are (N+ + 1) / (N+ + 2) for the positive
// examples and 1 / (N- + 2) for the others; the fit starts at a = 0,
// b = log((N- + 1) / (N+ + 1)) and stops when both gradients are below 1e-5,
// after 100 iterations, or when no step of at least 1e-10 lowers the
// objective enough. The sums run in example order: the same values give the
// same sigmoid to the bit.
PlattSigmoid fit_platt(const double *values, const unsigned char *positive, size_t n);

}  // namespace sorvex

#endif
