#include "streamed_learner.h"

#include <algorithm>

#include "evaluation.h"
#include "exit_status.h"
#include "sgd.h"
#include "sgd_step.h"
#include "timer.h"

namespace {

// The examples the calibration looks at, counted without a line written.
struct CalibrationCount {
  double n = 0;
  void calibrating() {}
  void calibrated(double examples, int, double) { n = examples; }
};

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

// A pass that ends before the examples its first pass counted: the file
// changed under the run.
Failure cut_short(const ExampleSource &s, const ExampleStream &in) {
  if (!in.error().empty()) return ExampleSource::pass_failed(in);
  return Failure(exit_status::bad_data, s.path() + ": the file holds fewer examples than before");
}

// Reads the first examples of the training stretch, as many as the
// calibration looks at, and calibrates on them: their number doubles until
// the calibration stops before their end, or they are the whole stretch.
template <class Report>
Failure calibrate(Report &report, State &s, ExampleSource &train, int imax) {
  xvec_t held;
  size_t want = 1024;
  for (;;) {
    held.clear();
    std::unique_ptr<ExampleStream> in;
    if (Failure f = train.open(in)) return f;
    double y;
    SVector x;
    while (held.size() < want && static_cast<int>(held.size()) <= imax && in->next(y, x))
      held.push_back(x);
    bool whole = static_cast<int>(held.size()) > imax;
    if (!whole && held.size() < want) return cut_short(train, *in);
    CalibrationCount c;
    State probe = s;
    sgd::calibrate(c, probe.variables(), 0, static_cast<int>(held.size()) - 1, held);
    if (whole || c.n < static_cast<double>(held.size())) break;
    want *= 2;
  }
  sgd::calibrate(report, s.variables(), 0, static_cast<int>(held.size()) - 1, held);
  return Failure();
}

double label_of(double y, double positive) { return y == positive ? 1.0 : -1.0; }

template <class Report>
Failure train_pass(Report &report, State &s, ExampleSource &train, int imax, double positive) {
  report.training("", 0, imax);
  if (imax < 0)
    return Failure(exit_status::failure, "the training file " + train.path() + " holds no example");
  std::unique_ptr<ExampleStream> in;
  if (Failure f = train.open(in)) return f;
  const int skip = s.skip;
  s.count = skip;
  sgd::Variables v = s.variables();
  double y;
  SVector x;
  for (int i = 0; i <= imax; i++) {
    if (!in->next(y, x)) return cut_short(train, *in);
    sgd::step(v, skip, x, label_of(y, positive), 1);
  }
  report.trained("", s.w, s.bias);
  return Failure();
}

template <class Report>
Failure test_pass(Report &report, const char *prefix, State &s, ExampleSource &data, int imax,
                  double positive) {
  report.testing(prefix, 0, imax);
  std::unique_ptr<ExampleStream> in;
  if (Failure f = data.open(in)) return f;
  Evaluation e;
  double y;
  SVector x;
  for (int i = 0; i <= imax; i++) {
    if (!in->next(y, x)) return cut_short(data, *in);
    e.add(label_of(y, positive), dot(s.w, x) + s.bias);
  }
  report.tested(prefix, e, s.lambda, s.w);
  return Failure();
}

template <class Report>
Failure run(Report &report, bool evaluations, const StreamedJob &job, StreamedResult &r) {
  const SourceCounts &counts = *job.train_counts;
  const LearnerSettings &settings = job.settings;
  int imax = static_cast<int>(counts.examples) - 1;
  if (settings.maxtrain > 0 && imax >= settings.maxtrain) imax = settings.maxtrain - 1;
  int tmax = job.test ? static_cast<int>(job.test_counts->examples) - 1 : -1;
  double positive = counts.labels.empty() ? 1 : counts.labels.back();
  State s(counts.dim, settings.lambda);
  int first = 1;
  if (job.start) {
    s.t = job.start->t;
    s.skip = job.start->skip;
    s.bscale = job.start->bscale;
    s.w = job.start->w;
    s.w.resize(counts.dim);
    s.bias = job.start->bias;
    first = job.start->epochs_done + 1;
  } else if (Failure f = calibrate(report, s, *job.train, imax)) {
    return f;
  }
  Timer timer;
  for (int i = 0; i < settings.epochs; i++) {
    report.epoch(first + i);
    timer.start();
    if (Failure f = train_pass(report, s, *job.train, imax, positive)) return f;
    timer.stop();
    report.training_time(timer.elapsed());
    if (evaluations) {
      if (Failure f = test_pass(report, "train: ", s, *job.train, imax, positive)) return f;
      if (tmax >= 0)
        if (Failure f = test_pass(report, "test:  ", s, *job.test, tmax, positive)) return f;
    }
    if (!report.good()) break;
  }
  r.model.weights = s.w;
  r.model.bias = s.bias;
  r.model.examples = imax + 1;
  r.t = s.t;
  r.skip = s.skip;
  r.bscale = s.bscale;
  return Failure();
}

}  // namespace

Failure learn_streamed(const StreamedJob &job, std::ostream *report, StreamedResult &result) {
  if (report) {
    sgd::ReportLines lines(*report);
    return run(lines, true, job, result);
  }
  sgd::NoReport none;
  return run(none, false, job, result);
}
