/*
 * Turns decision values into probabilities and log losses through sigmoids taken from the model's
 * learners. One learner gives one probability directly; several are combined as logarithms, which
 * softplus supplies.
 */
#include "probabilities.h"

#include <algorithm>
#include <cmath>

namespace sorvex {

std::vector<PlattSigmoid> sigmoids_of(const ModelFile &m) {
  std::vector<PlattSigmoid> s;
  for (const ClassLearner &l : m.learners) s.push_back({l.platt_a, l.platt_b});
  return s;
}

// Either branch gives exp an argument of at most 0, so it cannot overflow: z = 800 gives 800 +
// log1p(exp(-800)) = 800.
double softplus(double z) { return z > 0 ? z + std::log1p(std::exp(-z)) : std::log1p(std::exp(z)); }

double PlattSigmoid::probability(double v) const {
  const double z = a * v + b;
  if (z >= 0) {
    const double e = std::exp(-z);
    return e / (1 + e);
  }
  return 1 / (1 + std::exp(z));
}

double PlattSigmoid::log_probability(double v) const { return -softplus(a * v + b); }

double class_log_loss(const PlattSigmoid *sigmoids, const double *values, size_t n, int c) {
  if (n == 1) {
    const double z = sigmoids[0].a * values[0] + sigmoids[0].b;
    // The smaller label's probability is 1 - P = 1 / (1 + exp(-z)), hence the turned sign.
    return softplus(c == 1 ? z : -z);
  }
  double most = -INFINITY;
  for (size_t k = 0; k < n; k++) most = std::max(most, sigmoids[k].log_probability(values[k]));
  double sum = 0;
  for (size_t k = 0; k < n; k++) sum += std::exp(sigmoids[k].log_probability(values[k]) - most);
  return most + std::log(sum) - sigmoids[c].log_probability(values[c]);
}

void class_probabilities(const PlattSigmoid *sigmoids, const double *values, size_t n,
                         double *probabilities) {
  if (n == 1) {
    probabilities[0] = sigmoids[0].probability(values[0]);
    return;
  }
  double most = -INFINITY;
  for (size_t k = 0; k < n; k++) {
    probabilities[k] = sigmoids[k].log_probability(values[k]);
    most = std::max(most, probabilities[k]);
  }
  double sum = 0;
  for (size_t k = 0; k < n; k++) {
    // Taking off the largest logarithm makes its term 1, so the sum cannot be 0: logarithms -1000
    // and -1001 become 1 and 0.368.
    probabilities[k] = std::exp(probabilities[k] - most);
    sum += probabilities[k];
  }
  for (size_t k = 0; k < n; k++) probabilities[k] /= sum;
}

}  // namespace sorvex
