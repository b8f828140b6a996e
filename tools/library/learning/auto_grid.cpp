#include "auto_grid.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <string>

#include "cross_validation.h"
#include "exit_status.h"
#include "one_vs_rest.h"
#include "precision_guard.h"
#include "sgd.h"
#include "stratified_folds.h"

namespace sorvex {

namespace {

// The largest useful lambda of the learner of class positive.
double learner_top(const DataSet &d, size_t n, int positive, const std::vector<double> *w) {
  auto weight = [&](size_t i) {
    int c = d.classes[i];
    return w && c >= 0 ? (*w)[static_cast<size_t>(c)] : 1.0;
  };
  double pos = 0, neg = 0;
  for (size_t i = 0; i < n; i++) (d.classes[i] == positive ? pos : neg) += weight(i);
  // At the best bias the larger side sits at the hinge, its share of the
  // subgradient what balances the smaller side's.
  double share_pos = pos > neg ? neg / pos : 1, share_neg = neg > pos ? pos / neg : 1;
  std::vector<double> g(static_cast<size_t>(std::max(d.dim, 1)), 0.0);
  std::vector<SVector::Pair> buffer;
  for (size_t i = 0; i < n; i++) {
    bool p = d.classes[i] == positive;
    double a = weight(i) * (p ? share_pos : -share_neg) / static_cast<double>(n);
    const SVector::Pair *x = d.x.pairs(i, buffer);
    for (int j = 0, m = d.x.npairs(i); j < m; j++)
      g[static_cast<size_t>(x[j].i)] += a * static_cast<double>(x[j].v);
  }
  double top = 0;
  for (size_t i = 0; i < n; i++) {
    const SVector::Pair *x = d.x.pairs(i, buffer);
    double s = 0;
    for (int j = 0, m = d.x.npairs(i); j < m; j++)
      s += g[static_cast<size_t>(x[j].i)] * static_cast<double>(x[j].v);
    top = std::max(top, std::fabs(s));
  }
  return top;
}

// The learners of one lambda on every part, graded.
struct Graded {
  bool finite = false;
  GridResult result{0, 0, 0, 0};
  FoldedResult folded{0, 0, 0, 0, 0};
  std::vector<LearnerResult> trained;  // every part's learners, part after part
  ModelFile model;                     // on validation: the lambda's model
  int diverged_fold = -1;
};

struct Walker {
  const AutoGrid &grid;
  const LearnerSettings &settings;
  const std::vector<double> *w;
  // The folds' training and validation parts, or the training and
  // validation sets.
  std::vector<const DataSet *> trains, validations;
  int k;                         // 0: on validation
  unsigned threads;
  bool balanced;
  std::ostream &out;

  // Trains lambda's learners, each from the same learner of from (warm) or
  // afresh, and grades them on the parts; writes the lambda's line.
  Failure step(double lambda, const Graded *from, Graded &g) const {
    LearnerSettings one = settings;
    one.lambda = lambda;
    std::vector<LearnerJob> jobs;
    std::vector<size_t> first;
    for (const DataSet *t : trains) {
      first.push_back(jobs.size());
      std::vector<LearnerJob> j = classifier_jobs(one, *t, nullptr, w, LearnerJob::Report::none);
      jobs.insert(jobs.end(), j.begin(), j.end());
    }
    first.push_back(jobs.size());
    // A warm start keeps the weights, bias and calibration and begins the
    // schedule again at lambda's first step, bounded for a smooth loss as
    // the calibration bounded it. The averaged learner chooses its step
    // afresh for each lambda and starts from zero weights.
    std::vector<Learned> starts;
    if (from && one.solver == Solver::sorvex) {
      starts.reserve(jobs.size());
      for (size_t j = 0; j < jobs.size(); j++) {
        starts.push_back(from->trained[j].model);
        Learned &s = starts.back();
        s.t = sgd::with_loss(one.loss, [&](const auto &l) {
          return sgd::bounded_t(l, sgd::start_t(l, lambda), lambda, s.largest_xx, s.bscale);
        });
      }
      for (size_t j = 0; j < jobs.size(); j++) jobs[j].start = &starts[j];
    }
    g.trained = train_all(jobs, threads);
    for (const LearnerResult &r : g.trained)
      if (r.failure) return r.failure;
    g.finite = true;
    g.folded = FoldedResult{lambda, 0, 0, 0, 0};
    for (size_t f = 0; f < trains.size(); f++) {
      std::vector<LearnerResult> own(g.trained.begin() + static_cast<long>(first[f]),
                                     g.trained.begin() + static_cast<long>(first[f + 1]));
      const DataSet &t = *trains[f], &v = *validations[f];
      ModelFile m = classifier_model(one, t, w, own);
      if (!is_finite(m)) {
        g.finite = false;
        g.diverged_fold = static_cast<int>(f);
        break;
      }
      int vmax = static_cast<int>(v.x.size()) - 1;
      double misc = choice_misclassification(m, v, vmax, balanced);
      double cost = summed_cost(m, v, vmax);
      if (k == 0) {
        g.result = {lambda, summed_cost(m, t, m.examples - 1), misc, cost};
        g.model = std::move(m);
      } else {
        add_fold(g.folded, static_cast<int>(f), misc, cost);
      }
    }
    if (!g.finite) {
      say_left_out(out, lambda,
                   k == 0 ? "" : " in fold " + std::to_string(g.diverged_fold + 1) + " of " +
                                     std::to_string(k));
      return Failure();
    }
    if (k == 0) {
      say_graded(out, g.result, balanced);
    } else {
      g.folded.misclassification /= k;
      g.folded.cost /= k;
      g.result = {lambda, 0, g.folded.misclassification, g.folded.cost};
      say_folded(out, k, g.folded, balanced);
    }
    return Failure();
  }
};

// The line of a grid extended past the best lambda so far, at the edge edge.
void say_extended(std::ostream &out, bool below, double edge) {
  PrecisionGuard guard(out);
  out << "Extending the grid " << (below ? "below " : "above ") << std::setprecision(6) << edge
      << ": the best lambda so far is its " << (below ? "smallest" : "largest") << "."
      << std::endl;
}

// The walk from top: the lambdas graded, in the order tried, and when to
// stop.
struct Walk {
  explicit Walk(const Walker &w) : walker(w) {}
  Walker walker;
  double top = 1;
  std::vector<GridResult> results;  // the finite lambdas, in the order tried
  ModelFile best_model;             // on validation: the best lambda's so far
  Graded last;                      // the last finite lambda's, the next one's warm start
  bool warm = false;                // last holds a warm start
  double first_error = 0, best_error = 0;
  bool moved = false;  // an error other than the first lambda's has come
  int since = 0;       // lambdas since the error last fell, once it moved

  // Trains and grades l, warm from the last lambda when from_last.
  Failure grade(double l, bool from_last, Graded &g) {
    if (Failure f = walker.step(l, from_last && warm ? &last : nullptr, g)) return f;
    if (!g.finite) return Failure();
    results.push_back(g.result);
    if (choose(results) == results.size() - 1 && walker.k == 0) best_model = g.model;
    return Failure();
  }

  // Takes g, just graded, as the next warm start; returns whether the walk
  // stops: patience lambdas in a row that did not lower the error, once it
  // moved from the first lambda's.
  bool stops_after(Graded &g) {
    if (!g.finite) {
      warm = false;
      return moved && ++since >= walker.grid.patience;
    }
    double e = g.result.validation_misclassification;
    if (results.size() == 1) first_error = best_error = e;
    moved = moved || e != first_error;
    bool stop = false;
    if (e < best_error) {
      best_error = e;
      since = 0;
    } else if (moved && ++since >= walker.grid.patience) {
      stop = true;
    }
    last = std::move(g);
    warm = true;
    return stop;
  }

  // Down from top, stretch after stretch while the best is a stretch's
  // smallest lambda, to the floor at most.
  Failure down() {
    const AutoGrid &grid = walker.grid;
    double lowest = top;
    int at = 0;  // the next lambda's place below top
    for (int s = 0; s < grid.stretches; s++) {
      if (s > 0) say_extended(walker.out, true, lowest);
      for (int j = 0; j < grid.stretch; j++, at++) {
        double l = top / std::pow(grid.factor, at);
        if (l < grid.floor) return Failure();
        lowest = l;
        Graded g;
        if (Failure f = grade(l, true, g)) return f;
        if (stops_after(g)) return Failure();
      }
      if (results.empty() || choose(results) != results.size() - 1) return Failure();
    }
    return Failure();
  }

  // Above top, afresh, when the best is top itself.
  Failure up() {
    if (results.size() < 2 || results[choose(results)].lambda != top) return Failure();
    say_extended(walker.out, false, top);
    for (int j = 1; j <= walker.grid.patience; j++) {
      double l = top * std::pow(walker.grid.factor, j);
      if (!(l < 1e4)) break;
      Graded g;
      if (Failure f = grade(l, false, g)) return f;
    }
    return Failure();
  }
};

}  // namespace

double largest_useful_lambda(const DataSet &train, const std::vector<double> *class_weights,
                             int maxtrain) {
  size_t n = train.x.size();
  if (maxtrain > 0) n = std::min(n, static_cast<size_t>(maxtrain));
  int labels = static_cast<int>(train.labels.size());
  double top = 0;
  if (labels <= 2) {
    top = learner_top(train, n, labels - 1, class_weights);
  } else {
    for (int c = 0; c < labels; c++) top = std::max(top, learner_top(train, n, c, class_weights));
  }
  if (!(top > 0)) return 1;
  return std::min(top, 5000.0);
}

Failure auto_grid(const AutoGrid &grid, const LearnerSettings &settings,
                  const std::vector<double> *class_weights, const DataSet &train, int k,
                  uint64_t seed, const DataSet &validation, const DataSet &test, unsigned threads,
                  bool balanced, std::ostream &out, double &lambda, ModelFile &chosen) {
  std::vector<FoldParts> parts;
  Walk walk(Walker{grid, settings, class_weights, {}, {}, k, threads, balanced, out});
  Walker &walker = walk.walker;
  if (k != 0) {
    if (Failure f = check_folds(1, k, static_cast<long long>(train.x.size()), train.labels,
                                class_counts(train)))
      return f;
    const int count = static_cast<int>(train.labels.size());
    parts = fold_parts(train, stratified_folds(train.classes, count, k, seed), k);
    for (const FoldParts &p : parts) {
      walker.trains.push_back(&p.train);
      walker.validations.push_back(&p.validation);
    }
  } else {
    if (validation.x.empty())
      return Failure(exit_status::failure,
                     "the validation file " + validation.source + " holds no example");
    walker.trains.push_back(&train);
    walker.validations.push_back(&validation);
  }
  walk.top = largest_useful_lambda(train, class_weights, settings.maxtrain);
  {
    PrecisionGuard guard(out);
    out << "Lambda grid from " << std::setprecision(6) << walk.top
        << " (the largest useful lambda) down by a factor of " << grid.factor
        << ", until the validation error stops improving." << std::endl;
  }
  if (Failure f = walk.down()) return f;
  if (Failure f = walk.up()) return f;
  if (walk.results.empty()) return no_finite_lambda();
  lambda = walk.results[choose(walk.results)].lambda;
  if (k != 0) {
    say_choice(out, lambda, -1, 0, 0, 0);
    return Failure();
  }
  const ModelFile &best = walk.best_model;
  int tmax = static_cast<int>(test.x.size()) - 1;
  double misc = tmax >= 0 ? misclassification(best, test, tmax) : 0;
  double cost = tmax >= 0 && best.learners.size() == 1 ? summed_cost(best, test, tmax) : 0;
  say_choice(out, lambda, tmax, best.learners.size(), misc, cost);
  chosen = std::move(walk.best_model);
  return Failure();
}

}  // namespace sorvex
