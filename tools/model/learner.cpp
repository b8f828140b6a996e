/*
 * Trains linear classifiers of one class against the rest by running the sgd passes over a data
 * set. run holds the sequence: clip the training range, calibrate, then per epoch train, evaluate
 * if asked and decide whether to stop, and at the end copy the State into the result. Two routes
 * lead to it: learn, for one model with its lines sent straight to the caller's stream, and
 * train_all, which calls run_job once per job and keeps each job's lines as text. The report and
 * the example weighting are template parameters of run.
 */
#include "learner.h"

#include <cmath>
#include <sstream>

#include "evaluation.h"
#include "exit_status.h"
#include "sgd.h"
#include "timer.h"

namespace {

// The learner's variables, starting as sorvex's do for a dimension and lambda.
struct State {
  double t;
  double lambda;
  FVector w;
  double bias = 0;
  double bscale = sgd::kStartBscale;
  int skip = sgd::kStartSkip;
  int count = 0;

  State(int dim, double l) : t(sgd::start_t(l)), lambda(l), w(dim) {}
  sgd::Variables variables() { return {t, lambda, w, bias, bscale, skip, count}; }
};

// y_i of one class against the rest: +1 for the examples of class k, else -1,
// computed from the data set's classes as the pass reads it.
struct OneAgainstRest {
  const int *classes;
  int k;
  double at(int i) const { return classes[i] == k ? 1.0 : -1.0; }
};

// An example's hinge step scaled by the weight of its own class.
struct ClassWeight {
  const int *classes;
  const double *weights;
  // The second argument is ignored: an example of class 2 gets weights[2] whatever it holds.
  double operator()(int i, double) const { return weights[classes[i]]; }
};

// sorvex's test pass on the labels of class k.
template <class Report>
Evaluation test_lines(Report &report, const char *prefix, const State &s, int imax,
                      const DataSet &d, int k) {
  report.testing(prefix, 0, imax);
  Evaluation e = evaluate_class(s.w, s.bias, imax, d, k);
  report.tested(prefix, e, s.lambda, s.w);
  return e;
}

template <class Report, class Weight>
Failure run(Report &report, bool evaluations, const LearnerJob &job, Weight weight,
            LearnerResult &result) {
  const DataSet &train = *job.train;
  static const DataSet none;
  const DataSet &test = job.test ? *job.test : none;
  const LearnerSettings &settings = job.settings;
  int imax = static_cast<int>(train.x.size()) - 1;
  // imax is the last index, not a count: 1000 examples with maxtrain 100 give 999, cut to 99. A
  // maxtrain of 0 or less keeps them all.
  if (settings.maxtrain > 0 && imax >= settings.maxtrain) imax = settings.maxtrain - 1;
  int tmax = static_cast<int>(test.x.size()) - 1;
  OneAgainstRest y{train.classes.data(), job.positive};
  // The training set's dimension alone: a test set may name more features,
  // which then score nothing.
  State s(train.dim, settings.lambda);
  Timer timer;
  sgd::calibrate(report, s.variables(), 0, imax, train.x);
  Learned &m = result.model;
  double cost = 0;  // the training cost after the epoch before, once computed
  bool costed = false;
  int i = 0;
  for (; i < settings.epochs; i++) {
    report.epoch(i + 1);
    // The timer is stopped before the evaluations below, so their time is not counted as training.
    timer.start();
    if (!sgd::train_pass(report, "", s.variables(), 0, imax, train.x, y, weight))
      return Failure(exit_status::failure,
                     "the training file " + train.source + " holds no example");
    timer.stop();
    report.training_time(timer.elapsed());
    bool stop = false;
    if (evaluations || settings.tol > 0) {
      Evaluation e = evaluations ? test_lines(report, "train: ", s, imax, train, job.positive)
                                 : evaluate_class(s.w, s.bias, imax, train, job.positive);
      double now = e.cost(s.lambda, dot(s.w, s.w));
      if (costed) {
        m.last_fall = (cost - now) / cost;
        // The fall is relative: from 0.50 to 0.49 it is 0.02, so a tol of 0.01 goes on and one of
        // 0.05 stops. Only its size counts, so a rise that large goes on too. The negated test
        // also stops on a NaN, as 0 / 0 gives when two costs in a row are 0.
        stop = settings.tol > 0 && !(std::fabs(m.last_fall) >= settings.tol);
      }
      cost = now;
      costed = true;
      if (evaluations && tmax >= 0) test_lines(report, "test:  ", s, tmax, test, job.positive);
    }
    if (!report.good() || stop) {
      // break skips the loop's own increment; without this one, ending in the third epoch would
      // store 2 in m.epochs instead of 3.
      i++;
      break;
    }
  }
  m.epochs = i;
  m.weights = s.w;
  m.bias = s.bias;
  m.examples = imax + 1;
  m.t = s.t;
  m.skip = s.skip;
  m.bscale = s.bscale;
  result.seconds = timer.elapsed();
  return Failure();
}

template <class Weight>
void run_job(const LearnerJob &job, Weight weight, LearnerResult &r) {
  std::ostringstream out;
  switch (job.report) {
    case LearnerJob::Report::lines: {
      sgd::ReportLines lines(out);
      r.failure = run(lines, true, job, weight, r);
      break;
    }
    case LearnerJob::Report::none:
    case LearnerJob::Report::summary: {
      sgd::NoReport quiet;
      r.failure = run(quiet, false, job, weight, r);
      break;
    }
  }
  // A summary job trained without evaluations, so its figures are computed here once, from the
  // finished model; a failed run gets none.
  if (!r.failure && job.report == LearnerJob::Report::summary) {
    const DataSet &train = *job.train;
    sgd::ReportLines lines(out);
    const Learned &m = r.model;
    const double l = job.settings.lambda;
    lines.trained(job.prefix.c_str(), m.weights, m.bias);
    std::string p = job.prefix + "train: ";
    lines.tested(p.c_str(), evaluate_class(m.weights, m.bias, m.examples - 1, train, job.positive),
                 l, m.weights);
    if (job.test && !job.test->x.empty()) {
      p = job.prefix + "test:  ";
      int tmax = static_cast<int>(job.test->x.size()) - 1;
      lines.tested(p.c_str(), evaluate_class(m.weights, m.bias, tmax, *job.test, job.positive), l,
                   m.weights);
    }
  }
  // Set on failure too, so the lines written before it are kept.
  r.report = out.str();
}

}  // namespace

Evaluation evaluate_class(const FVector &w, double bias, int imax, const DataSet &d, int k) {
  Evaluation e;
  OneAgainstRest y{d.classes.data(), k};
  for (int i = 0; i <= imax; i++) e.add(y.at(i), dot(w, d.x[static_cast<size_t>(i)]) + bias);
  return e;
}

std::vector<LearnerResult> train_all(const std::vector<LearnerJob> &jobs) {
  // Sized up front, so that results[k] answers jobs[k].
  std::vector<LearnerResult> results(jobs.size());
  for (size_t k = 0; k < jobs.size(); k++) {
    const LearnerJob &job = jobs[k];
    if (job.class_weights)
      run_job(job, ClassWeight{job.train->classes.data(), job.class_weights->data()}, results[k]);
    else
      run_job(job, sgd::UnitWeight(), results[k]);
  }
  return results;
}

Failure learn(const LearnerSettings &settings, const DataSet &train, const DataSet &test,
              std::ostream *report, Learned &model) {
  // The test set's classes by the training set's labels.
  DataSet matched = test;
  // A failure here returns before any pass runs or line is written, with model left as it was.
  if (Failure f = match_classes(train.labels, matched)) return f;
  LearnerJob job;
  job.settings = settings;
  job.train = &train;
  job.test = &matched;
  // The last label's class plays +1: with two labels that is class 1, and class 0 is the rest.
  job.positive = static_cast<int>(train.labels.size()) - 1;
  LearnerResult r;
  if (report) {
    sgd::ReportLines lines(*report);
    r.failure = run(lines, true, job, sgd::UnitWeight(), r);
  } else {
    sgd::NoReport none;
    r.failure = run(none, false, job, sgd::UnitWeight(), r);
  }
  model = r.model;
  return r.failure;
}
