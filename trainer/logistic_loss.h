// The logistic loss log(1 + exp(-z)) of the margin z, as a Loss policy
// (loss.h): logistic regression, whose decision value is the log-odds.
#ifndef SORVEX_LOGISTIC_LOSS_H
#define SORVEX_LOGISTIC_LOSS_H

#include <cmath>

namespace sgd {

struct LogisticLoss {
  // log(1 + exp(-z)), without overflow: for z < 0 as -z + log(1 + exp(z)).
  // A margin that is not a number gives NaN.
  double value(double z) const {
    return z >= 0 ? std::log1p(std::exp(-z)) : -z + std::log1p(std::exp(z));
  }
  // Minus its derivative, 1 / (1 + exp(z)), in (0, 1); for z >= 0 as
  // exp(-z) / (1 + exp(-z)), so that a large margin gives a small slope
  // rather than 0 by cancellation.
  double slope(double z) const {
    if (z >= 0) {
      double e = std::exp(-z);
      return e / (1 + e);
    }
    return 1 / (1 + std::exp(z));
  }
  // The slope's own slope: s(z) (1 - s(z)), at most 1/4, at z = 0.
  static constexpr double curvature = 0.25;
  static constexpr bool smooth = true;
};

}  // namespace sgd

#endif
