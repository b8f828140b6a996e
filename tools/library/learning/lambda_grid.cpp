/*
 * Trains one classifier per lambda, grades each on a validation set and keeps the best. run_grid
 * puts the learners of all lambdas in one job list, then goes through the results in grid order:
 * it builds the model, drops it if it is not finite, grades it, and keeps it if choose picks it.
 * Only the best model so far is held, next to the figures of all graded ones. The choice and its
 * messages are separate functions because cross-validation uses them too.
 */
#include "lambda_grid.h"

#include <cmath>
#include <algorithm>
#include <iomanip>
#include <sstream>

#include "class_errors.h"
#include "classifier.h"
#include "evaluation.h"
#include "exit_status.h"
#include "one_vs_rest.h"
#include "precision_guard.h"

namespace sorvex {

namespace {

// Whether a is to be chosen over b.
bool better(const GridResult &a, const GridResult &b) {
  // Each later criterion counts only on exact equality of the one before: at 5% against 5% the
  // costs decide, and at equal costs the larger lambda wins.
  if (a.validation_misclassification != b.validation_misclassification)
    return a.validation_misclassification < b.validation_misclassification;
  if (a.validation_cost != b.validation_cost) return a.validation_cost < b.validation_cost;
  return a.lambda > b.lambda;
}

}  // namespace

// A later result must be strictly better to replace an earlier one, so full ties keep the first.
// An empty list also gives 0, so callers must check for it before they use the index.
size_t choose(const std::vector<GridResult> &results) {
  size_t best = 0;
  for (size_t k = 1; k < results.size(); k++)
    if (better(results[k], results[best])) best = k;
  return best;
}

// imax is the last index, not a count, and the plain percentage divides by imax + 1, so at least
// one example is needed. The two measures can differ widely: 9 errors in a class of 90 and 5 in a
// class of 10 make 14% plain, but 30% balanced.
double choice_misclassification(const ModelFile &m, const DataSet &d, int imax, bool balanced) {
  Classifier c(m);
  std::vector<double> scores(c.values());
  std::vector<SVector::Pair> buffer;
  long long wrong = 0;
  ClassErrors by_class(m.labels.size());
  for (int i = 0; i <= imax; i++) {
    size_t j = static_cast<size_t>(i);
    int p = c.classify(d.x.pairs(j, buffer), scores.data());
    bool nan = false;
    // All scores are looked at, not just the winning one, so a single NaN among the learners makes
    // the example an error.
    for (double s : scores) nan = nan || std::isnan(s);
    bool error = nan || c.error(d.classes[j], scores.data(), p);
    wrong += error;
    by_class.add(d.classes[j], error);
  }
  return balanced ? by_class.balanced_percent() : double(wrong) * 100 / (imax + 1);
}

void say_left_out(std::ostream &out, double lambda, const std::string &where) {
  PrecisionGuard guard(out);
  out << "Lambda " << std::setprecision(6) << lambda << ": the trained weights or bias"
      << (where.empty() ? " are" : where + " are") << " not finite; left out." << std::endl;
}

void say_graded(std::ostream &out, const GridResult &r, bool balanced) {
  PrecisionGuard guard(out);
  out << "Lambda " << std::setprecision(6) << r.lambda << ": training cost "
      << std::setprecision(12) << r.train_cost << ", validation "
      << (balanced ? "balanced " : "") << "misclassification "
      << std::setprecision(4) << r.validation_misclassification << "%, cost "
      << std::setprecision(12) << r.validation_cost << "." << std::endl;
}

void say_choice(std::ostream &out, double lambda, long long tmax, size_t learners,
                double misclassification, double cost) {
  PrecisionGuard guard(out);
  out << "Chose lambda=" << std::setprecision(6) << lambda << "." << std::endl;
  // The caller passes a negative tmax when there is no test evaluation; the figures after it are
  // then ignored.
  if (tmax < 0) return;
  out << "test:  Testing on [0, " << tmax << "]." << std::endl;
  if (learners == 1)
    print_evaluation(out, "test:  ", misclassification, cost);
  else
    out << "test:  " << std::setprecision(4) << "Misclassification: " << misclassification
        << "%." << std::endl;
}

std::string edge_warning(const std::vector<double> &lambdas, double chosen) {
  if (lambdas.size() < 2) return "";
  double least = *std::min_element(lambdas.begin(), lambdas.end());
  double most = *std::max_element(lambdas.begin(), lambdas.end());
  // Exact comparison works when chosen is a copy of a grid value, as run_grid and choose_folded
  // give it. Of 1e-5, 1e-4 and 1e-3, choosing 1e-3 warns of the largest and choosing 1e-4 gives no
  // warning.
  if (chosen != least && chosen != most) return "";
  std::ostringstream s;
  s << std::setprecision(6) << "warning: the chosen lambda " << chosen << " is the "
    << (chosen == least ? "smallest" : "largest") << " of the grid: a "
    << (chosen == least ? "smaller" : "larger") << " one may do better";
  return s.str();
}

Failure no_finite_lambda() {
  return Failure(exit_status::write_failed,
                 "cannot save a model: for no lambda of lambdas are the trained weights and "
                 "bias finite");
}

Failure run_grid(const std::vector<double> &lambdas, const LearnerSettings &settings,
                 const std::vector<double> *class_weights, const DataSet &train,
                 const DataSet &validation, const DataSet &test, unsigned threads,
                 std::ostream &out, ModelFile &chosen, bool balanced) {
  if (lambdas.empty()) return Failure(exit_status::usage, "no lambda", "lambdas", "");
  if (validation.x.empty())
    return Failure(exit_status::bad_data,
                   "the validation file " + validation.source + " holds no example");
  int vmax = static_cast<int>(validation.x.size()) - 1;

  // Every lambda's learners in one job list, so that they run side by side;
  // the lines are then made in the lambdas' order.
  std::vector<LearnerJob> jobs;
  std::vector<size_t> first;  // each lambda's first job
  for (double l : lambdas) {
    LearnerSettings one = settings;
    one.lambda = l;
    first.push_back(jobs.size());
    std::vector<LearnerJob> own =
        classifier_jobs(one, train, nullptr, class_weights, LearnerJob::Report::none);
    jobs.insert(jobs.end(), own.begin(), own.end());
  }
  // The closing entry lets the last lambda's range be read as first[g] to first[g + 1], like the
  // others.
  first.push_back(jobs.size());
  std::vector<std::string> names;
  for (double l : lambdas) names.push_back(lambda_part(l));
  std::unique_ptr<ProgressTally> tally = progress_tally("grid", first, names);
  std::vector<LearnerResult> all = train_all(jobs, threads, nullptr, tally.get());

  std::vector<GridResult> results;
  ModelFile best;
  for (size_t g = 0; g < lambdas.size(); g++) {
    double l = lambdas[g];
    LearnerSettings one = settings;
    one.lambda = l;
    // The ranges of different lambdas do not overlap, so each result can be moved out of the
    // common list, which is not read again.
    std::vector<LearnerResult> trained(std::make_move_iterator(all.begin() + first[g]),
                                       std::make_move_iterator(all.begin() + first[g + 1]));
    for (const LearnerResult &r : trained)
      if (r.failure) return r.failure;
    ModelFile m = classifier_model(one, train, class_weights, trained);
    if (!is_finite(m)) {
      say_left_out(out, l, "");
      continue;
    }
    int imax = m.examples - 1;
    results.push_back({l, summed_cost(m, train, imax),
                       choice_misclassification(m, validation, vmax, balanced),
                       summed_cost(m, validation, vmax)});
    say_graded(out, results.back(), balanced);
    // choose returns the last index only when the new model beats all before it. A tie therefore
    // keeps the older model, and best stays the model of the lambda that the final choose returns.
    if (choose(results) == results.size() - 1) best = m;
  }
  if (results.empty()) return no_finite_lambda();
  double lambda = results[choose(results)].lambda;
  int tmax = static_cast<int>(test.x.size()) - 1;
  double misc = tmax >= 0 ? misclassification(best, test, tmax) : 0;
  // The cost is computed only for a single learner, because say_choice prints none for several.
  double cost = tmax >= 0 && best.learners.size() == 1 ? summed_cost(best, test, tmax) : 0;
  say_choice(out, lambda, tmax, best.learners.size(), misc, cost);
  // chosen is set only on success; after a failure the caller's model is as it was.
  chosen = best;
  return Failure();
}

}  // namespace sorvex
