// The learner's arithmetic, once for sorvex's Sorvex and the model tools'
// learner: the starting schedule, the calibration of skip and bscale, the
// stochastic gradient pass with its weight decay, and the evaluation pass.
#ifndef SORVEX_SGD_H
#define SORVEX_SGD_H

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "evaluation.h"
#include "hinge_loss.h"
#include "learner_state.h"
#include "pass_report.h"
#include "vectors.h"

typedef std::vector<SVector> xvec_t;
typedef std::vector<double> yvec_t;

// The passes are exact to the bit only where double arithmetic is done in
// double, not in a wider register format.
static_assert(FLT_EVAL_METHOD == 0, "floating point must be evaluated in its own precision");

namespace sgd {

// The variables of a learner that the passes read and change. The learner
// holds them and lends them to each pass.
struct Variables {
  double &t;  // the schedule's clock: a step at t has size 1 / (lambda t)
  const double &lambda;
  FVector &w;
  double &bias;
  double &bscale;  // the bias's step relative to a weight's
  int &skip;       // examples between two decay steps
  int &count;      // examples left before the next decay step
};

// Every example weighs the same: the step sorvex takes.
struct UnitWeight {
  double operator()(int, double) const { return 1; }
};

// x to the integer power n by repeated squaring; n < 0 gives 1 / x^-n.
double ipow(double x, int n);

// Returns where the schedule starts for lambda: the first step has the size
// of a typical weight, the square root of the largest norm 1 / sqrt(lambda),
// divided by the loss's slope at the margin minus that size when above 1.
template <class Loss>
double start_t(const Loss &loss, double lambda) {
  double maxw = 1 / std::sqrt(lambda);
  double typw = std::sqrt(maxw);
  double eta0 = typw / std::max(1.0, loss.slope(-typw));
  return 1 / (eta0 * lambda);
}

// What skip and bscale are until the calibration sets them; w and the bias
// start at 0.
constexpr int kStartSkip = 1000;
constexpr double kStartBscale = 1;

// One learner of the tools: its state, started for its loss as sorvex starts
// its own, and lambda and the decay countdown, as Variables refer to them.
struct Learner : LearnerState {
  double lambda;
  int count = 0;

  template <class Loss>
  Learner(const Loss &loss, int dim, double l)
      : LearnerState{start_t(loss, l), kStartSkip, kStartBscale, 0, FVector(dim)}, lambda(l) {}
  Variables variables() { return {t, lambda, weights, bias, bscale, skip, count}; }
  // Goes on from where `from` left off (no calibration follows), its
  // weights cut or padded with zeros to this learner's dimension.
  void resume(const LearnerState &from) {
    FVector w = from.weights;
    w.resize(weights.size());
    state() = from;
    weights = w;
  }
};

// The passes read the examples through these: example(xp, i) gives example
// i of a set, and npairs_of, each_pair, dot_example and add_example work on
// what it gives. Here for sorvex's vectors; the model tools' raw runs of
// pairs (pair_run.h) and rows that may lie in a CSR matrix (example_row.h)
// have their own, found by argument-dependent lookup.
inline const SVector &example(const xvec_t &xp, int i) { return xp.at(i); }
inline const SVector::Pair *pairs_of(const SVector &x) { return x; }
inline int npairs_of(const SVector &x) { return x.npairs(); }
inline double dot_example(const FVector &w, const SVector &x) { return dot(w, x); }
inline void add_example(FVector &w, const SVector &x, double c) { w.add(x, c); }
// f(index, value) for each pair of an example whose pairs_of() gives its
// pairs ended by index -1, in index order.
template <class Example, class F>
void each_pair(const Example &x, F f) {
  for (const SVector::Pair *p = pairs_of(x); p->i >= 0; p++) f(p->i, p->v);
}

// Sets skip and bscale from the sparsity and scale of the examples imin..imax
// (inclusive), looking at no more of them once a feature's summed magnitude
// passes 1000; returns the largest x.x of those looked at (for start_bound).
// Index: int for examples held, wider for examples streamed.
template <class Report, class Examples, class Index>
double calibrate(Report &report, Variables v, Index imin, Index imax, const Examples &xp) {
  report.calibrating();
  double n = 0;
  double m = 0;
  double r = 0;
  double most = 0;
  FVector c(v.w.size());
  for (Index j = imin; j <= imax && m <= 1000; j++) {
    const auto &x = example(xp, j);
    n += 1;
    r += npairs_of(x);
    double xx = 0;
    // Indices increase: those past c's end, the last ones, count for nothing.
    each_pair(x, [&](int i, float v) {
      if (i >= c.size()) return;
      double z = c.get(i) + std::fabs(v);
      c.set(i, z);
      m = std::max(m, z);
      xx += double(v) * v;
    });
    most = std::max(most, xx);
  }
  // With no example looked at bscale keeps its starting value, and with no
  // pair skip does; otherwise both follow their quotients, an infinite value
  // included. A skip past the range of int is clamped: no decay step then
  // comes within the run.
  if (n > 0) v.bscale = m / n;
  if (r > 0) {
    double s = 8 * n * v.w.size() / r;
    v.skip = s < INT_MAX ? static_cast<int>(s) : INT_MAX;
  }
  report.calibrated(n, v.skip, v.bscale);
  return most;
}

// For a smooth loss, the schedule's clock t moved on so that no step is
// larger than 1 / (curvature (xx + bscale)), xx the largest x.x calibrate()
// saw: a step then changes an example's margin by no more than its loss's
// slope over its curvature, and a loss whose slope grows without bound (the
// squared hinge) cannot overshoot into a divergence. The hinge's t stays.
template <class Loss>
double bounded_t(const Loss &, double t, double lambda, double xx, double bscale) {
  if constexpr (Loss::smooth) {
    double bound = Loss::curvature * (xx + bscale) / lambda;
    if (std::isfinite(bound) && bound > t) return bound;
  }
  return t;
}

// The learner's start bounded so, after its calibration.
template <class Loss>
void start_bound(const Loss &loss, Variables v, double xx) {
  v.t = bounded_t(loss, v.t, v.lambda, xx, v.bscale);
}

// One example's step of train_pass: x of label y (+1 or -1), its step along
// the loss's slope scaled by weight; v.count holds the examples left before
// the next decay of w, which comes every skip examples. A pass over examples
// that are not held (streamed from a file) takes the same steps.
template <class Loss, class Example>
inline void step(const Loss &loss, Variables v, int skip, const Example &x, double y,
                 double weight) {
  const double lambda = v.lambda;
  double z = y * (dot_example(v.w, x) + v.bias);
  double eta = 1.0 / (lambda * v.t);
  double d = loss.slope(z) * weight;
  if (d != 0) {
    double g = eta * d * y;
    add_example(v.w, x, g);
    v.bias += g * v.bscale;
  }
  v.count -= 1;
  if (v.count <= 0) {
    double r = 1 - skip * eta * lambda;
    if (r < 0.8) r = ipow(1 - eta * lambda, skip);
    v.w.scale(r);
    v.count = skip;
  }
  v.t += 1;
}

// Objective, for n examples (x_i, y_i) with y_i = +1 or -1 and the loss L
// (HingeLoss: L(z) = max(0, 1 - z)):
//
//   P(w, b) = lambda/2 ||w||^2 + 1/n sum_i L(y_i (w.x_i + b))
//
// Each visited example takes one step of size eta = 1 / (lambda t) along the
// negative subgradient of its loss term, and t grows by one; with s =
// loss.slope(z) at the margin z = y (w.x + b):
//
//   if s != 0:   w <- w + eta s y x,   b <- b + eta s y bscale
//
// The regulariser's shrink w <- (1 - eta lambda) w is not applied example by
// example, which would touch all of w each time: every skip examples w is
// scaled once by 1 - skip eta lambda, or by the exact (1 - eta lambda)^skip
// when that first-order factor falls below 0.8. The bias is not regularised.
//
// weight(i, y) multiplies the loss's step of example i; a weight of 1 leaves
// the step exactly as above. yp.at(i) gives y_i: a yvec_t, or labels that
// compute +1 or -1 from the example's class as the pass asks.
//
// Runs the pass over imin..imax (inclusive) and returns true; returns false
// after the first report line when the stretch is empty.
template <class Loss, class Report, class Examples, class Labels, class Weight = UnitWeight>
bool train_pass(const Loss &loss, Report &report, const char *prefix, Variables v, int imin,
                int imax, const Examples &xp, const Labels &yp, Weight weight = Weight()) {
  report.training(prefix, imin, imax);
  if (imin > imax) return false;
  const int skip = v.skip;
  v.count = skip;
  for (int i = imin; i <= imax; i++) {
    double y = yp.at(i);
    step(loss, v, skip, example(xp, i), y, weight(i, y));
  }
  report.trained(prefix, v.w, v.bias);
  return true;
}

// Scores the examples imin..imax (inclusive) of xp with w and bias against
// the labels yp.at(i), in example order.
template <class Loss, class Examples, class Labels>
Evaluation evaluate_examples(const Loss &loss, const FVector &w, double bias, int imin, int imax,
                             const Examples &xp, const Labels &yp) {
  Evaluation e;
  for (int i = imin; i <= imax; i++) {
    const auto &x = example(xp, i);
    double y = yp.at(i);
    e.add(loss, y, dot_example(w, x) + bias);
  }
  return e;
}

// Scores the examples imin..imax (inclusive) with the learner as it stands
// and reports misclassification and the objective; returns false after the
// first report line when the stretch is empty.
template <class Loss, class Report, class Examples, class Labels>
bool test_pass(const Loss &loss, Report &report, const char *prefix, Variables v, int imin,
               int imax, const Examples &xp, const Labels &yp) {
  report.testing(prefix, imin, imax);
  if (imin > imax) return false;
  report.tested(prefix, evaluate_examples(loss, v.w, v.bias, imin, imax, xp, yp), v.lambda, v.w);
  return true;
}

}  // namespace sgd

#endif
