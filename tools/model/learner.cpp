#include "learner.h"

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

template <class Report>
Failure run(Report &report, bool evaluations, const LearnerSettings &settings,
            const DataSet &train, const DataSet &test, Learned &model) {
  int imax = static_cast<int>(train.x.size()) - 1;
  if (settings.maxtrain > 0 && imax >= settings.maxtrain) imax = settings.maxtrain - 1;
  int tmax = static_cast<int>(test.x.size()) - 1;
  // The training set's dimension alone: a test set may name more features,
  // which then score nothing.
  State s(train.dim, settings.lambda);
  Timer timer;
  sgd::calibrate(report, s.variables(), 0, imax, train.x);
  for (int i = 0; i < settings.epochs; i++) {
    report.epoch(i + 1);
    timer.start();
    if (!sgd::train_pass(report, "", s.variables(), 0, imax, train.x, train.y))
      return Failure(exit_status::failure,
                     "the training file " + train.source + " holds no example");
    timer.stop();
    report.training_time(timer.elapsed());
    if (evaluations) {
      sgd::test_pass(report, "train: ", s.variables(), 0, imax, train.x, train.y);
      if (tmax >= 0) sgd::test_pass(report, "test:  ", s.variables(), 0, tmax, test.x, test.y);
    }
    if (!report.good()) break;
  }
  model.weights = s.w;
  model.bias = s.bias;
  model.examples = imax + 1;
  return Failure();
}

}  // namespace

Failure learn(const LearnerSettings &settings, const DataSet &train, const DataSet &test,
              std::ostream *report, Learned &model) {
  if (report) {
    sgd::ReportLines lines(*report);
    return run(lines, true, settings, train, test, model);
  }
  sgd::NoReport none;
  return run(none, false, settings, train, test, model);
}
