// The averaged learner's run on examples held in memory, for one class
// against the rest: its step size chosen, its epochs reported as sorvex's
// are, and the stopping rule on the training cost after every epoch.
#ifndef SORVEX_AVERAGED_RUN_H
#define SORVEX_AVERAGED_RUN_H

#include <algorithm>
#include <memory>
#include <vector>

#include "averaged_sgd.h"
#include "exit_status.h"
#include "learner.h"
#include "learner_parts.h"
#include "stopping_rule.h"

namespace sorvex {

// The examples the step size is chosen on: the first of the training stretch.
constexpr int kEta0Sample = 1000;

// The means of the features over the examples 0..imax of d, added up in
// example order.
inline std::vector<double> feature_means(const DataSet &d, int imax) {
  std::vector<double> mean(static_cast<size_t>(std::max(d.dim, 0)), 0.0);
  for (int i = 0; i <= imax; i++)
    each_pair(d.x.run(static_cast<size_t>(i)), [&](int j, float v) {
      if (j < d.dim) mean[static_cast<size_t>(j)] += v;
    });
  if (imax >= 0)
    for (double &m : mean) m /= imax + 1;
  return mean;
}

template <class Loss, class Report, class Weight>
Failure run_averaged(const Loss &loss, Report &report, bool evaluations, const LearnerJob &job,
                     Weight weight, unsigned threads, LearnerResult &result,
                     learner_parts::EpochTicks ticks) {
  using namespace learner_parts;
  const JobSets sets = job_sets(job);
  const DataSet &train = sets.train, &test = sets.test;
  const LearnerSettings &settings = job.settings;
  const int imax = sets.imax, tmax = sets.tmax;
  OneAgainstRest y{train.classes.data(), job.positive};
  auto ex = [&](int i) { return train.x.run(static_cast<size_t>(i)); };
  auto label = [&](int i) { return y.at(i); };
  const std::vector<double> mean = feature_means(train, imax);
  asgd::Learner l(train.dim, settings.lambda, mean);
  ThreadTimer timer;
  timer.start();
  if (job.averaged_start)
    l.resume(*job.averaged_start);
  else
    l.start(asgd::choose_eta0(loss, train.dim, settings.lambda, mean,
                              std::min(imax + 1, kEta0Sample), ex, label, weight));
  timer.stop();
  const StoppingRule rule = stopping_rule(settings.tol);
  // The cost of zero weights, where the fall is measured from.
  std::vector<double> costs = {loss.value(0)};
  Learned &m = result.model;
  FVector w;
  double bias = 0;
  int i = 0;
  for (; i < settings.epochs; i++) {
    const int epoch = job.epochs_done + i + 1;
    report.epoch(epoch);
    report.training("", 0, imax);
    if (imax < 0)
      return Failure(exit_status::bad_data,
                     "the training file " + train.source + " holds no example");
    timer.start();
    // The first epoch is a burn-in: the iterate then moves far from its
    // start at zero, which an average would drag along for long after.
    const bool average = epoch > 1;
    for (int k = 0; k <= imax; k++) {
      double yk = y.at(k);
      l.step(loss, ex(k), yk, weight(k, yk), average);
    }
    l.normalise();
    l.model(w, bias);
    timer.stop();
    report.trained("", w, bias);
    report.training_time(timer.elapsed());
    Evaluation e = evaluate_on(loss, w, bias, imax, train, job.positive, threads);
    if (evaluations) {
      report.testing("train: ", 0, imax);
      report.tested("train: ", e, settings.lambda, w);
    }
    costs.push_back(e.cost(settings.lambda, dot(w, w)));
    if (evaluations && tmax >= 0) {
      report.testing("test:  ", 0, tmax);
      report.tested("test:  ",
                    evaluate_on(loss, w, bias, tmax, test, job.positive, threads),
                    settings.lambda, w);
    }
    ticks(epoch, job.epochs_done + settings.epochs);
    if (!report.good() || converged(costs, rule)) {
      i++;
      break;
    }
  }
  m.t = l.steps();
  m.averaged = std::make_shared<asgd::AveragedState>(l.state());
  // Its shrink acts at every step, on the bias's step as on a weight's.
  m.skip = 1;
  m.bscale = 1;
  m.bias = bias;
  m.weights = w;
  m.recent_change = recent_change(costs, rule.window);
  m.epochs = i;
  m.examples = imax + 1;
  result.seconds = timer.elapsed();
  return Failure();
}

}  // namespace sorvex

#endif
