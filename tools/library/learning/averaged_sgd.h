// Averaged SGD for one binary learner: the shrink (1 - eta lambda) applied at
// every step in O(1), the examples centred on the training means while left
// sparse, and the average of the iterates kept sparse-update-friendly.
#ifndef SORVEX_AVERAGED_SGD_H
#define SORVEX_AVERAGED_SGD_H

#include <cmath>
#include <vector>

#include "example_row.h"
#include "vectors.h"

namespace sorvex::asgd {

// The average's weights: the k-th averaged step takes the share
// (1 + g) / (k + g) of the average, g = kAverageDecay, so that an iterate's
// weight grows as k^g and the early ones fade rather than weigh on it for
// ever (polynomial-decay averaging); g = 0 is the plain mean.
constexpr double kAverageDecay = 3;

// The learner between epochs, plain and dense.
struct AveragedState {
  double t = 0;         // steps taken
  double eta0 = 0;      // the first step's size
  double averaged = 0;  // steps in the average; 0: averaging has not started
  double bias = 0;      // the iterate's bias on centred examples
  double average_bias = 0;
  std::vector<double> w;  // the iterate's weights
  std::vector<double> a;  // their average (zeros before averaging starts)
};

// Minimises lambda/2 |w|^2 + 1/n sum_i L(y_i (w.(x_i - m) + b)) for the
// training means m, which is the SVM's objective in w and b' = b - w.m: the
// bias is not regularised, so centring moves no optimum, and it keeps the
// bias from lagging on data whose features are all of one sign.
//
// Each step at clock t takes eta = eta0 / (1 + lambda eta0 t)^(3/4), shrinks
// w by (1 - eta lambda) and moves w by eta s y (x - m), b by eta s y, with s
// the loss's slope at the margin scaled by the example's weight. The
// iterate is held as w = ws W + wm m: the shrink scales ws and wm, the step
// adds to W along x alone and to wm, so that no step touches all of w. The
// average of the iterates since averaging began (weighted, kAverageDecay)
// is held as (A + as W) / ac + am m, each step's share folded into the
// scalars as, ac and am, and A corrected where W changes. When a scale drifts far from 1
// (ws below 1e-5, ac above 1e3) or an epoch ends, everything is folded back
// into plain dense vectors.
class Learner {
 public:
  // mean: the training means (centring), or empty for none.
  Learner(int dim, double lambda, const std::vector<double> &mean)
      : dim_(dim), lambda_(lambda), mean_(mean.empty() ? nullptr : mean.data()) {
    W_.assign(static_cast<size_t>(dim), 0.0);
    A_.assign(static_cast<size_t>(dim), 0.0);
    if (mean_)
      for (int i = 0; i < dim_; i++) mm_ += mean_[i] * mean_[i];
  }

  void start(double eta0) { eta0_ = eta0; }
  // Goes on from s, its vectors cut or padded with zeros to the dimension.
  void resume(const AveragedState &s) {
    t_ = s.t;
    eta0_ = s.eta0;
    k_ = s.averaged;
    b_ = s.bias;
    bbar_ = s.average_bias;
    for (size_t i = 0; i < W_.size() && i < s.w.size(); i++) W_[i] = s.w[i];
    for (size_t i = 0; i < A_.size() && i < s.a.size(); i++) A_[i] = s.a[i];
    wmu_ = mean_dot(W_.data());
  }
  // The step at the clock t; x^(3/4) by square roots, which round exactly on
  // every machine (and cost less than pow).
  double eta() const {
    const double x = 1 + lambda_ * eta0_ * t_, r = std::sqrt(x);
    return eta0_ / (r * std::sqrt(r));
  }

  // The margin w.(x - m) + b of the example x, read through each_pair().
  template <class Example>
  double margin(const Example &x) const {
    double xw = 0, xm = 0;
    each_pair(x, [&](int i, float v) {
      if (i >= dim_) return;
      xw += W_[i] * v;
      if (mean_) xm += mean_[i] * v;
    });
    return ws_ * xw + wm_ * xm - (ws_ * wmu_ + wm_ * mm_) + b_;
  }

  // One step on the example at x of label y (+1 or -1) weighing weight; the
  // step joins the average when average is true.
  template <class Loss, class Example>
  void step(const Loss &loss, const Example &x, double y, double weight, bool average) {
    const double eta = this->eta();
    const double d = loss.slope(y * margin(x)) * weight;
    const double r = 1 - eta * lambda_;
    ws_ *= r;
    wm_ *= r;
    if (d != 0) {
      const double g = eta * d * y;
      const double c = g / ws_;
      const double ca = as_ * c;
      double xm = 0;
      each_pair(x, [&](int i, float v) {
        if (i >= dim_) return;
        W_[i] += c * v;
        A_[i] -= ca * v;
        if (mean_) xm += mean_[i] * v;
      });
      wmu_ += c * xm;
      if (mean_) wm_ -= g;
      b_ += g;
    }
    t_ += 1;
    if (average) {
      k_ += 1;
      const double mu = (1 + kAverageDecay) / (k_ + kAverageDecay);
      if (k_ == 1) {
        // A is all zeros until now: the average is the iterate.
        as_ = ws_;
        ac_ = 1;
        am_ = wm_;
        bbar_ = b_;
      } else {
        ac_ /= 1 - mu;
        as_ += mu * ws_ * ac_;
        am_ += mu * (wm_ - am_);
        bbar_ += mu * (b_ - bbar_);
      }
    }
    if (ws_ < 1e-5 || ac_ > 1e3) normalise();
  }

  // Folds the scalars into the dense vectors: W holds w, A the average.
  void normalise() {
    for (int i = 0; i < dim_; i++) {
      double m = mean_ ? mean_[i] : 0;
      double w = ws_ * W_[i] + wm_ * m;
      if (k_ > 0) A_[i] = (A_[i] + as_ * W_[i]) / ac_ + am_ * m;
      W_[i] = w;
    }
    ws_ = 1;
    wm_ = 0;
    as_ = 0;
    ac_ = 1;
    am_ = 0;
    wmu_ = mean_dot(W_.data());
  }

  // After normalise(): the state, and the model it gives on examples as
  // they are (not centred): the average once it has begun, else the iterate.
  AveragedState state() const { return {t_, eta0_, k_, b_, bbar_, W_, A_}; }
  double steps() const { return t_; }
  void model(FVector &w, double &bias) const {
    const std::vector<double> &v = k_ > 0 ? A_ : W_;
    w = FVector(dim_);
    VFloat *out = w;
    for (int i = 0; i < dim_; i++) out[i] = static_cast<VFloat>(v[i]);
    bias = (k_ > 0 ? bbar_ : b_) - mean_dot(v.data());
  }

  // lambda/2 |w|^2 of the iterate, after normalise().
  double regulariser() const {
    double s = 0;
    for (int i = 0; i < dim_; i++) s += W_[i] * W_[i];
    return lambda_ / 2 * s;
  }

 private:
  double mean_dot(const double *v) const {
    double s = 0;
    if (mean_)
      for (int i = 0; i < dim_; i++) s += v[i] * mean_[i];
    return s;
  }

  int dim_;
  double lambda_;
  const double *mean_;
  double mm_ = 0;  // m.m
  std::vector<double> W_, A_;
  double ws_ = 1, wm_ = 0, wmu_ = 0;  // w = ws W + wm m; wmu = W.m
  double as_ = 0, ac_ = 1, am_ = 0;   // average = (A + as W) / ac + am m
  double b_ = 0, bbar_ = 0;
  double t_ = 0, eta0_ = 1, k_ = 0;
};

// The first step's size for a learner on the examples 0..n-1 (n small): of
// sizes apart by factors of 2 from 1, the one whose single pass over them
// (no averaging) gives the lowest objective on them. ex(i) gives example
// i's pairs, y(i) its label, weight(i, y) its weight.
template <class Loss, class Example, class Label, class Weight>
double choose_eta0(const Loss &loss, int dim, double lambda, const std::vector<double> &mean,
                   int n, Example ex, Label y, Weight weight) {
  auto cost = [&](double eta0) {
    Learner l(dim, lambda, mean);
    l.start(eta0);
    for (int i = 0; i < n; i++) l.step(loss, ex(i), y(i), weight(i, y(i)), false);
    l.normalise();
    double sum = 0;
    for (int i = 0; i < n; i++) sum += loss.value(y(i) * l.margin(ex(i)));
    return l.regulariser() + (n > 0 ? sum / n : 0);
  };
  // A step above 1 / lambda would turn the shrink's sign.
  const double most = 0.5 / lambda;
  double lo = std::fmin(1.0, most), hi = std::fmin(2 * lo, most);
  double clo = cost(lo), chi = hi > lo ? cost(hi) : clo;
  if (chi < clo) {
    // Up while the larger step is strictly better.
    while (hi < most) {
      double h = std::fmin(2 * hi, most), c = cost(h);
      if (!(c < chi)) break;
      hi = h;
      chi = c;
    }
    return hi;
  }
  // Down while the smaller step is strictly better, to 2^-40 at the least.
  for (int k = 0; k < 40; k++) {
    double l = lo / 2, c = cost(l);
    if (!(c < clo)) break;
    lo = l;
    clo = c;
  }
  return lo;
}

}  // namespace sorvex::asgd

#endif
