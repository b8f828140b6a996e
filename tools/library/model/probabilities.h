// Probabilities from decision values: Platt's sigmoid of one learner, and a
// calibrated model's probability of each class, the one-vs-rest sigmoids
// normalised over the classes.
#ifndef SORVEX_PROBABILITIES_H
#define SORVEX_PROBABILITIES_H

#include <cstddef>
#include <vector>

#include "model_file.h"

namespace sorvex {

// P(+1 | v) = 1 / (1 + exp(a v + b)) of a decision value v.
struct PlattSigmoid {
  double a = 0, b = 0;

  double probability(double v) const;
  // log P(+1 | v) = -log(1 + exp(a v + b)), without the rounding of the
  // probability near 0 or 1.
  double log_probability(double v) const;
};

// The sigmoids of a calibrated model's learners, in order.
std::vector<PlattSigmoid> sigmoids_of(const ModelFile &m);

// log(1 + exp(z)), for any z without overflow.
double softplus(double z);

// The probabilities of n learners' decision values values[0..n-1], each
// with its sigmoid: of one learner (two labels) the larger label's,
// sigmoids[0] of values[0]; of more, each learner's sigmoid divided by their
// sum, so that the n probabilities add up to 1 (worked in logarithms: no
// sum underflows, however far every value lies from its sigmoid's middle).
void class_probabilities(const PlattSigmoid *sigmoids, const double *values, size_t n,
                         double *probabilities);

// -log of the probability class_probabilities() gives class c (a place in
// the labels: of two, 1 for the larger and 0 for the smaller), worked in
// logarithms: finite wherever the decision values are, even where that
// probability rounds to 0.
double class_log_loss(const PlattSigmoid *sigmoids, const double *values, size_t n, int c);

}  // namespace sorvex

#endif
