// What the learners of learner.cpp share: a thread's CPU timer, the labels
// of one class against the rest, the class weights, the evaluation passes
// that score a learner's weights on a data set, and the epochs' progress.
#ifndef SORVEX_LEARNER_PARTS_H
#define SORVEX_LEARNER_PARTS_H

#include <time.h>

#include <algorithm>
#include <vector>

#include "data_set.h"
#include "evaluation.h"
#include "held_examples.h"
#include "learner.h"
#include "progress_tally.h"
#include "sgd.h"

namespace sorvex::learner_parts {

// Seconds of CPU time of the calling thread between start() and stop(),
// added up: a learner's own time, also while others run beside it on other
// threads (the runtime's clock() counts the whole process).
class ThreadTimer {
  double total = 0, since = 0;
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }

 public:
  void start() { since = now(); }
  void stop() { total += now() - since; }
  double elapsed() const { return total; }
};

// A job's training and test sets (an empty one when it has none) and the
// last place of each that a run reads, -maxtrain's limit kept.
struct JobSets {
  const DataSet &train, &test;
  int imax, tmax;
};
inline JobSets job_sets(const LearnerJob &job) {
  static const DataSet none;
  const DataSet &test = job.test ? *job.test : none;
  int imax = static_cast<int>(job.train->x.size()) - 1;
  if (job.settings.maxtrain > 0 && imax >= job.settings.maxtrain) imax = job.settings.maxtrain - 1;
  return {*job.train, test, imax, static_cast<int>(test.x.size()) - 1};
}

// The learner's variables, starting as sorvex's do for a dimension and lambda.
using State = sgd::Learner;

// y_i of one class against the rest: +1 for the examples of class k, else -1,
// computed from the data set's classes as the pass reads it.
struct OneAgainstRest {
  const int *classes;
  int k;
  double at(int i) const { return classes[i] == k ? 1.0 : -1.0; }
};

// An example's step scaled by the weight of its own class. A refit
// trains on validation examples too, whose label may be none of the training
// set's (class -1): such an example weighs 1, as no -w names it.
struct ClassWeight {
  const int *classes;
  const double *weights;
  double operator()(int i, double) const {
    int c = classes[i];
    return c >= 0 ? weights[c] : 1.0;
  }
};

// evaluate_class() on the loss's policy.
template <class Loss>
Evaluation evaluate_on(const Loss &loss, const FVector &w, double bias, int imax,
                       const DataSet &d, int k, unsigned threads) {
  Evaluation e;
  OneAgainstRest y{d.classes.data(), k};
  if (threads <= 1) {
    for (int i = 0; i <= imax; i++)
      e.add(loss, y.at(i), dot_example(w, d.x.run(static_cast<size_t>(i))) + bias);
    return e;
  }
  // The margins of a block at a time on the threads, added up here in
  // example order: the same sums as one thread's.
  const size_t block = 131072;
  std::vector<double> scores;
  size_t n = imax >= 0 ? static_cast<size_t>(imax) + 1 : 0;
  for (size_t first = 0; first < n; first += block) {
    size_t last = std::min(n, first + block);
    held_margins(w, bias, d.x, first, last, threads, scores);
    for (size_t i = first; i < last; i++)
      e.add(loss, y.at(static_cast<int>(i)), scores[i - first]);
  }
  return e;
}

// sorvex's test pass on the labels of class k.
template <class Loss, class Report>
Evaluation test_lines(const Loss &loss, Report &report, const char *prefix, const State &s,
                      int imax, const DataSet &d, int k, unsigned threads) {
  report.testing(prefix, 0, imax);
  Evaluation e = evaluate_on(loss, s.weights, s.bias, imax, d, k, threads);
  report.tested(prefix, e, s.lambda, s.weights);
  return e;
}

// Where a job tells of the epochs it ends: the run's tally, as job k.
struct EpochTicks {
  ProgressTally *tally = nullptr;
  size_t k = 0;
  void operator()(int epoch, int epochs) const {
    if (tally) tally->epoch(k, epoch, epochs);
  }
};

}  // namespace sorvex::learner_parts

#endif
