#include "platt_fit.h"

#include <cmath>
#include <vector>

namespace sorvex {

namespace {

constexpr int kIterations = 100;
constexpr double kLeastStep = 1e-10;
constexpr double kHessianFloor = 1e-12;  // added to the diagonal, for a Hessian never singular
constexpr double kGradientTolerance = 1e-5;
constexpr double kSufficientFall = 1e-4;  // Armijo's fraction of the predicted fall

// The negative log-likelihood of targets t under P(+1 | v) = 1 / (1 + exp(a v + b)).
double objective(const double *v, const std::vector<double> &t, size_t n, double a, double b) {
  double sum = 0;
  for (size_t i = 0; i < n; i++) {
    const double z = a * v[i] + b;
    sum += z >= 0 ? t[i] * z + std::log1p(std::exp(-z))
                  : (t[i] - 1) * z + std::log1p(std::exp(z));
  }
  return sum;
}

}  // namespace

PlattSigmoid fit_platt(const double *values, const unsigned char *positive, size_t n) {
  double plus = 0, minus = 0;
  for (size_t i = 0; i < n; i++) (positive[i] ? plus : minus) += 1;
  const double high = (plus + 1) / (plus + 2), low = 1 / (minus + 2);
  std::vector<double> t(n);
  for (size_t i = 0; i < n; i++) t[i] = positive[i] ? high : low;

  PlattSigmoid s{0, std::log((minus + 1) / (plus + 1))};
  double f = objective(values, t, n, s.a, s.b);
  for (int it = 0; it < kIterations; it++) {
    // The gradient and the Hessian of the objective at (a, b).
    double h11 = kHessianFloor, h22 = kHessianFloor, h21 = 0, g1 = 0, g2 = 0;
    for (size_t i = 0; i < n; i++) {
      const double v = values[i], z = s.a * v + s.b;
      double p, q;  // P(+1 | v) and 1 - p
      if (z >= 0) {
        const double e = std::exp(-z);
        p = e / (1 + e);
        q = 1 / (1 + e);
      } else {
        const double e = std::exp(z);
        p = 1 / (1 + e);
        q = e / (1 + e);
      }
      const double d2 = p * q, d1 = t[i] - p;
      h11 += v * v * d2;
      h22 += d2;
      h21 += v * d2;
      g1 += v * d1;
      g2 += d1;
    }
    if (std::fabs(g1) < kGradientTolerance && std::fabs(g2) < kGradientTolerance) break;
    // Newton's direction, and the largest of the steps 1, 1/2, 1/4, ... that
    // lowers the objective by a fraction of the fall it predicts.
    const double det = h11 * h22 - h21 * h21;
    const double da = -(h22 * g1 - h21 * g2) / det, db = -(-h21 * g1 + h11 * g2) / det;
    const double gd = g1 * da + g2 * db;
    double step = 1;
    for (; step >= kLeastStep; step /= 2) {
      const double a = s.a + step * da, b = s.b + step * db;
      const double fallen = objective(values, t, n, a, b);
      if (fallen < f + kSufficientFall * step * gd) {
        s = {a, b};
        f = fallen;
        break;
      }
    }
    if (step < kLeastStep) break;
  }
  return s;
}

}  // namespace sorvex
