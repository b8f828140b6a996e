/*
 * Trains single binary learners, each one class against the rest, and reports on them. train_all
 * spreads the jobs over threads; for each it turns the loss kind and the optional class weights
 * into concrete types, and run_job picks the report and calls run. run does the epochs: prepare or
 * resume the state, make a training pass, evaluate if wanted, and decide whether to stop. learn
 * takes a shorter way to run for one learner without class weights. Failures come back inside each
 * LearnerResult, so callers must look at them before they use the model.
 */
#include "learner.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "evaluation.h"
#include "exit_status.h"
#include "job_runner.h"
#include "ordered_report.h"
#include "averaged_run.h"
#include "learner_parts.h"
#include "sgd.h"

namespace sorvex {

namespace {

using namespace learner_parts;

template <class Loss, class Report, class Weight>
Failure run(const Loss &loss, Report &report, bool evaluations, const LearnerJob &job,
            Weight weight, unsigned threads, LearnerResult &result, EpochTicks ticks = {}) {
  // The averaged solver has its own loop; the code below serves the other solvers.
  if (job.settings.solver == Solver::asgd)
    return run_averaged(loss, report, evaluations, job, weight, threads, result, ticks);
  const JobSets sets = job_sets(job);
  const DataSet &train = sets.train, &test = sets.test;
  const LearnerSettings &settings = job.settings;
  const int imax = sets.imax, tmax = sets.tmax;
  OneAgainstRest y{train.classes.data(), job.positive};
  // The training set's dimension alone: a test set may name more features,
  // which then score nothing.
  State s(loss, train.dim, settings.lambda);
  ThreadTimer timer;
  Learned &m = result.model;
  // A resumed job takes over the saved state and its largest_xx and skips calibration; a fresh one
  // must calibrate first, because start_bound needs the largest_xx found there.
  if (job.start) {
    s.resume(*job.start);
    m.largest_xx = job.start->largest_xx;
  } else {
    m.largest_xx = sgd::calibrate(report, s.variables(), 0, imax, train.x);
    sgd::start_bound(loss, s.variables(), m.largest_xx);
  }
  double cost = 0;  // the training cost after the epoch before, once computed
  bool costed = false;
  int i = 0;
  for (; i < settings.epochs; i++) {
    report.epoch(job.epochs_done + i + 1);
    // The timer runs only around the training pass, so the time spent on evaluation is not
    // counted.
    timer.start();
    if (!sgd::train_pass(loss, report, "", s.variables(), 0, imax, train.x, y, weight))
      return Failure(exit_status::bad_data,
                     "the training file " + train.source + " holds no example");
    timer.stop();
    report.training_time(timer.elapsed());
    bool stop = false;
    // A positive tol needs the training cost even in a quiet run, so the evaluation is then made
    // without printing its lines.
    if (evaluations || settings.tol > 0) {
      Evaluation e =
          evaluations ? test_lines(loss, report, "train: ", s, imax, train, job.positive, threads)
                      : evaluate_on(loss, s.weights, s.bias, imax, train, job.positive, threads);
      double now = e.cost(s.lambda, dot(s.weights, s.weights));
      if (costed) {
        // The fall is relative to the cost before: from 0.50 to 0.49 it is 0.02, which goes on
        // with a tol of 0.01. From 0.490 to 0.488 it is about 0.004, which stops. The first epoch
        // has nothing to compare with and cannot stop the run this way.
        m.last_fall = (cost - now) / cost;
        // The negated comparison matters: with a fall that is NaN, >= is false, so the run stops
        // instead of using up its epochs. A cost that rises by tol or more does not stop it.
        stop = settings.tol > 0 && !(std::fabs(m.last_fall) >= settings.tol);
      }
      cost = now;
      costed = true;
      if (evaluations && tmax >= 0)
        test_lines(loss, report, "test:  ", s, tmax, test, job.positive, threads);
    }
    ticks(job.epochs_done + i + 1, job.epochs_done + settings.epochs);
    // break skips the loop's own increment, so i is raised here to count the epoch just finished:
    // a stop at i = 3 gives 4 epochs.
    if (!report.good() || stop) {
      i++;
      break;
    }
  }
  m.state() = s.state();
  m.epochs = i;
  m.examples = imax + 1;
  result.seconds = timer.elapsed();
  return Failure();
}

// Runs the job, writing its report on out; its evaluation passes score on
// up to `threads` threads.
template <class Loss, class Weight>
void run_job(const Loss &loss, const LearnerJob &job, Weight weight, unsigned threads,
             std::ostream &out, LearnerResult &r, EpochTicks ticks) {
  switch (job.report) {
    case LearnerJob::Report::lines: {
      sgd::ReportLines lines(out);
      r.failure = run(loss, lines, true, job, weight, threads, r, ticks);
      break;
    }
    case LearnerJob::Report::none:
    case LearnerJob::Report::summary: {
      sgd::NoReport quiet;
      r.failure = run(loss, quiet, false, job, weight, threads, r, ticks);
      break;
    }
  }
  // The training above was quiet, so the summary evaluates the finished model once here. A failed
  // run has no model to evaluate and writes nothing.
  if (!r.failure && job.report == LearnerJob::Report::summary) {
    const DataSet &train = *job.train;
    sgd::ReportLines lines(out);
    const Learned &m = r.model;
    const double l = job.settings.lambda;
    lines.trained(job.prefix.c_str(), m.weights, m.bias);
    std::string p = job.prefix + "train: ";
    lines.tested(
        p.c_str(),
        evaluate_on(loss, m.weights, m.bias, m.examples - 1, train, job.positive, threads), l,
        m.weights);
    if (job.test && !job.test->x.empty()) {
      p = job.prefix + "test:  ";
      int tmax = static_cast<int>(job.test->x.size()) - 1;
      lines.tested(p.c_str(),
                   evaluate_on(loss, m.weights, m.bias, tmax, *job.test, job.positive, threads),
                   l, m.weights);
    }
  }
}

}  // namespace

Evaluation evaluate_class(sgd::LossKind loss, const FVector &w, double bias, int imax,
                          const DataSet &d, int k, unsigned threads) {
  return sgd::with_loss(
      loss, [&](const auto &l) { return evaluate_on(l, w, bias, imax, d, k, threads); });
}

std::vector<LearnerResult> train_all(const std::vector<LearnerJob> &jobs, unsigned threads,
                                     std::ostream *live, ProgressTally *tally) {
  // Threads that no job takes score the evaluation passes: a job alone gets
  // them all, as many jobs as threads get one each.
  size_t busy = std::min<size_t>(jobs.size(), std::max(threads, 1u));
  // With 8 threads, 3 jobs get 2 threads each for evaluation, and 8 jobs or more get 1. An empty
  // job list leaves busy at 0, which must not be divided by.
  unsigned each = busy > 0 ? std::max(1u, threads / static_cast<unsigned>(busy)) : 1;
  std::unique_ptr<OrderedReport> ordered;
  if (live) ordered = std::make_unique<OrderedReport>(*live, jobs.size());
  return run_jobs<LearnerResult>(jobs.size(), threads, [&](size_t k, LearnerResult &r) {
    const LearnerJob &job = jobs[k];
    std::ostringstream held;
    // With live, the text goes through the ordered report and r.report stays empty; otherwise the
    // job's text is held and returned in r.report.
    std::ostream &out = ordered ? ordered->stream(k) : static_cast<std::ostream &>(held);
    EpochTicks ticks{tally, k};
    // Choosing the loss and weight types out here gives the training loop concrete types, so it
    // need not choose again for each example.
    sgd::with_loss(job.settings.loss, [&](const auto &loss) {
      if (job.class_weights)
        run_job(loss, job, ClassWeight{job.train->classes.data(), job.class_weights->data()},
                each, out, r, ticks);
      else
        run_job(loss, job, sgd::UnitWeight(), each, out, r, ticks);
    });
    if (ordered)
      ordered->done(k);
    else
      r.report = held.str();
    if (tally) tally->done(k);
  });
}

Failure learn(const LearnerSettings &settings, const DataSet &train, const DataSet &test,
              std::ostream *report, Learned &model) {
  // The test set's classes by the training set's labels.
  DataSet matched = test;
  // Matching changes the set's classes, so it is done on a copy and the caller's test set keeps
  // its own.
  if (Failure f = match_classes(train.labels, matched)) return f;
  LearnerJob job;
  job.settings = settings;
  job.train = &train;
  job.test = &matched;
  // The last label is the positive class: with two labels that is class 1, the larger one if
  // labels are ascending.
  job.positive = static_cast<int>(train.labels.size()) - 1;
  LearnerResult r;
  sgd::with_loss(settings.loss, [&](const auto &loss) {
    if (report) {
      sgd::ReportLines lines(*report);
      r.failure = run(loss, lines, true, job, sgd::UnitWeight(), 1, r);
    } else {
      sgd::NoReport none;
      r.failure = run(loss, none, false, job, sgd::UnitWeight(), 1, r);
    }
  });
  // The model is handed over even when the run failed, so callers must check the returned failure
  // first.
  model = r.model;
  return r.failure;
}

}  // namespace sorvex
