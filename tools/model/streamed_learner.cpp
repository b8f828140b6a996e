/*
 * Trains linear learners by stochastic gradient descent without holding the data in memory: each
 * pass opens the source again and hands every example to all learners in turn. train_streamed sets
 * up one State per learner, and run calibrates them or restores them from a saved model, makes the
 * training passes and evaluates as the report form asks. The States carry weights and counters
 * from pass to pass and are copied into the results at the end. The passes rely on the example
 * counts taken beforehand, and a source that ends sooner is a failure.
 */
#include "streamed_learner.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>

#include "classifier.h"
#include "data_set.h"
#include "evaluation.h"
#include "exit_status.h"
#include "pass_report.h"
#include "sgd.h"
#include "timer.h"

// Gives the position of y among the ascending labels, or -1 when it is not there. In a sorvex form
// with two labels the sign decides instead: +1 is position 1, the larger label.
int ClassMap::operator()(double y) const {
  const std::vector<double> &l = *labels;
  if (sorvex_form && l.size() == 2) return y > 0 ? 1 : 0;
  auto at = std::lower_bound(l.begin(), l.end(), y);
  return at != l.end() && *at == y ? static_cast<int>(at - l.begin()) : -1;
}

namespace {

// The examples the calibration looks at, counted without a line written.
struct CalibrationCount {
  double n = 0;
  void calibrating() {}
  void calibrated(double examples, int, double) { n = examples; }
};

// What one learner keeps between passes. variables() hands these fields to the sgd functions,
// whose changes must land here, so a State has to stay where it is while its Variables are in use.
struct State {
  int positive;  // the class scored +1
  double t;
  double lambda;
  FVector w;
  double bias = 0;
  double bscale = sgd::kStartBscale;
  int skip = sgd::kStartSkip;
  int count = 0;
  Evaluation train_eval, test_eval;
  double cost = 0, last_fall = std::numeric_limits<double>::quiet_NaN();

  State(int k, int dim, double l) : positive(k), t(sgd::start_t(l)), lambda(l), w(dim) {}
  sgd::Variables variables() { return {t, lambda, w, bias, bscale, skip, count}; }
};

// A pass that ends before the examples its first pass counted: the file
// changed under the run.
Failure cut_short(const ExampleSource &s, const ExampleStream &in) {
  // The stream's own error explains more than a bare shortage, so it is reported first.
  if (!in.error().empty()) return ExampleSource::pass_failed(in);
  return Failure(exit_status::bad_data, s.path() + ": the file holds fewer examples than before");
}

// Reads the first examples of the training stretch, as many as the
// calibration looks at, and calibrates s on them: their number doubles until
// the calibration stops before their end, or they are the whole stretch. The
// calibration reads no label.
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
    // Stops at want examples or at the imax + 1 of the stretch, whichever is less.
    while (held.size() < want && static_cast<int>(held.size()) <= imax && in->next(y, x))
      held.push_back(x);
    bool whole = static_cast<int>(held.size()) > imax;
    if (!whole && held.size() < want) return cut_short(train, *in);
    CalibrationCount c;
    // The trial works on a copy, so s still has its starting values for the next round and for the
    // final calibration.
    State probe = s;
    sgd::calibrate(c, probe.variables(), 0, static_cast<int>(held.size()) - 1, held);
    // A calibration that stopped before the end of held would not have looked further, so more
    // examples would change nothing. For a stretch of 3000 that is used to its end, the rounds
    // hold 1024, 2048 and then all 3000.
    if (whole || c.n < static_cast<double>(held.size())) break;
    want *= 2;
  }
  // Repeats the calibration on the examples settled on, this time on s itself and with the
  // caller's report, so its lines appear once.
  sgd::calibrate(report, s.variables(), 0, static_cast<int>(held.size()) - 1, held);
  return Failure();
}

// Scores the examples 0..imax of source with every learner, into the
// evaluation that field picks.
Failure evaluate_all(std::vector<State> &states, Evaluation State::*field, ExampleSource &source,
                     const ClassMap &classes, int imax) {
  for (State &s : states) s.*field = Evaluation();
  std::unique_ptr<ExampleStream> in;
  if (Failure f = source.open(in)) return f;
  double y;
  SVector x;
  for (int i = 0; i <= imax; i++) {
    if (!in->next(y, x)) return cut_short(source, *in);
    int c = classes(y);
    // A label outside the known classes has index -1 and so counts as a negative example for every
    // learner of a known class.
    for (State &s : states) (s.*field).add(c == s.positive ? 1.0 : -1.0, dot(s.w, x) + s.bias);
  }
  return Failure();
}

// One training pass of every learner over the examples 0..imax.
Failure train_all_once(std::vector<State> &states, ExampleSource &train, const ClassMap &classes,
                       const std::vector<double> *weights, int imax) {
  std::unique_ptr<ExampleStream> in;
  if (Failure f = train.open(in)) return f;
  std::vector<sgd::Variables> v;
  for (State &s : states) {
    // Each pass starts its countdown from the full skip, whatever was left over from the pass
    // before.
    s.count = s.skip;
    v.push_back(s.variables());
  }
  double y;
  SVector x;
  for (int i = 0; i <= imax; i++) {
    if (!in->next(y, x)) return cut_short(train, *in);
    int c = classes(y);
    // An unknown label has no entry in the weights and is given weight 1.
    double weight = weights && c >= 0 ? (*weights)[static_cast<size_t>(c)] : 1;
    for (size_t k = 0; k < states.size(); k++)
      sgd::step(v[k], states[k].skip, x, c == states[k].positive ? 1.0 : -1.0, weight);
  }
  return Failure();
}

Failure run(const StreamedJob &job, std::vector<State> &states, std::ostream &out,
            double &seconds, int &imax) {
  const bool lines_form = job.report == LearnerJob::Report::lines;
  sgd::ReportLines lines(out);
  sgd::NoReport none;
  const LearnerSettings &settings = job.settings;
  ClassMap train_classes{&job.train_counts->labels, job.train_sorvex_form};
  ClassMap test_classes{&job.train_counts->labels, job.test_sorvex_form};
  // imax is the index of the last example used, so an empty file gives -1. With 1000 examples and
  // a maxtrain of 300 it becomes 299.
  imax = static_cast<int>(job.train_counts->examples) - 1;
  if (settings.maxtrain > 0 && imax >= settings.maxtrain) imax = settings.maxtrain - 1;
  int tmax = job.test ? static_cast<int>(job.test_counts->examples) - 1 : -1;
  int first = 1;
  if (job.start) {
    for (size_t k = 0; k < states.size(); k++) {
      const ClassLearner &l = job.start->learners[k];
      State &s = states[k];
      s.t = l.t;
      s.skip = l.skip;
      s.bscale = l.bscale;
      FVector w = l.weights;
      // The saved weights may have another length than this run's dimension. A copy is resized
      // because the model to start from is const.
      w.resize(s.w.size());
      s.w = w;
      s.bias = l.bias;
    }
    first = job.start->epochs + 1;
  } else {
    // The calibration reads no label, so it would come out the same for every learner; it runs on
    // the first, and the others take over its skip and bscale.
    Failure f = lines_form ? calibrate(lines, states[0], *job.train, imax)
                           : calibrate(none, states[0], *job.train, imax);
    if (f) return f;
    for (State &s : states) {
      s.skip = states[0].skip;
      s.bscale = states[0].bscale;
    }
  }
  Timer timer;
  for (int i = 0; i < settings.epochs; i++) {
    if (lines_form) {
      lines.epoch(first + i);
      lines.training("", 0, imax);
    }
    if (imax < 0)
      return Failure(exit_status::failure,
                     "the training file " + job.train->path() + " holds no example");
    // Only the training passes are timed; the evaluations below fall outside the start and stop.
    timer.start();
    if (Failure f = train_all_once(states, *job.train, train_classes, job.class_weights, imax))
      return f;
    timer.stop();
    if (!lines_form) continue;
    State &s = states[0];
    lines.trained("", s.w, s.bias);
    lines.training_time(timer.elapsed());
    if (Failure f = evaluate_all(states, &State::train_eval, *job.train, train_classes, imax))
      return f;
    lines.testing("train: ", 0, imax);
    lines.tested("train: ", s.train_eval, s.lambda, s.w);
    // The fall of the training cost over the epoch, as the learner in memory
    // records it for its warnings.
    double now = s.train_eval.cost(s.lambda, dot(s.w, s.w));
    // A relative fall needs the cost of an earlier epoch, so last_fall stays NaN after a single
    // one. From 0.50 to 0.45 it is 0.1.
    if (i > 0) s.last_fall = (s.cost - now) / s.cost;
    s.cost = now;
    if (tmax >= 0) {
      if (Failure f = evaluate_all(states, &State::test_eval, *job.test, test_classes, tmax))
        return f;
      lines.testing("test:  ", 0, tmax);
      lines.tested("test:  ", s.test_eval, s.lambda, s.w);
    }
  }
  seconds = timer.elapsed();
  // The lines form has evaluated after every epoch and the none form wants no figures, so only the
  // remaining form pays for a final evaluation.
  if (lines_form || job.report == LearnerJob::Report::none) return Failure();
  if (Failure f = evaluate_all(states, &State::train_eval, *job.train, train_classes, imax))
    return f;
  if (tmax >= 0)
    if (Failure f = evaluate_all(states, &State::test_eval, *job.test, test_classes, tmax))
      return f;
  return Failure();
}

}  // namespace

std::vector<LearnerResult> train_streamed(const StreamedJob &job) {
  const std::vector<double> &labels = job.train_counts->labels;
  int k = static_cast<int>(labels.size());
  // Two labels need one learner, with the larger as its positive class; three or more get one
  // each. A single label gives one learner for class 0, and no label at all one with the class -1,
  // so states is never empty.
  int first = k <= 2 ? k - 1 : 0;
  std::vector<State> states;
  for (int c = first; c < std::max(k, first + 1); c++)
    states.emplace_back(c, job.train_counts->dim, job.settings.lambda);
  std::ostringstream out;
  double seconds = 0;
  int imax = -1;
  Failure f = run(job, states, out, seconds, imax);
  std::vector<LearnerResult> results(states.size());
  int tmax = job.test ? static_cast<int>(job.test_counts->examples) - 1 : -1;
  for (size_t j = 0; j < states.size(); j++) {
    LearnerResult &r = results[j];
    const State &s = states[j];
    // The learners shared every pass, so a failure belongs to all of them, and the training time
    // is split evenly: 6 seconds over 3 learners is 2 each.
    r.failure = f;
    r.seconds = seconds / static_cast<double>(states.size());
    r.model.weights = s.w;
    r.model.bias = s.bias;
    r.model.examples = imax + 1;
    r.model.t = s.t;
    r.model.skip = s.skip;
    r.model.bscale = s.bscale;
    r.model.epochs = job.settings.epochs;
    r.model.last_fall = s.last_fall;
    if (job.report == LearnerJob::Report::lines) {
      // The lines were written to one stream for the whole run, so they go with the first result
      // alone.
      if (j == 0) r.report = out.str();
      continue;
    }
    if (f || job.report != LearnerJob::Report::summary) continue;
    std::ostringstream o;
    sgd::ReportLines lines(o);
    std::string prefix = s.positive >= 0
                             ? "Class " + label_text(labels[static_cast<size_t>(s.positive)]) + ": "
                             : "";
    lines.trained(prefix.c_str(), s.w, s.bias);
    std::string p = prefix + "train: ";
    lines.tested(p.c_str(), s.train_eval, s.lambda, s.w);
    if (tmax >= 0) {
      p = prefix + "test:  ";
      lines.tested(p.c_str(), s.test_eval, s.lambda, s.w);
    }
    r.report = o.str();
  }
  return results;
}

// Makes one pass over the examples 0..imax and counts errors by the same classifier that predict
// uses. imax must be at least 0, since the count is divided by imax + 1, and percent is set only
// on success.
Failure streamed_misclassification(const Model &m, ExampleSource &source, const ClassMap &classes,
                                   int imax, double &percent) {
  Classifier c(m);
  std::vector<double> scores(c.values());
  std::unique_ptr<ExampleStream> in;
  if (Failure f = source.open(in)) return f;
  long long wrong = 0;
  double y;
  SVector x;
  for (int i = 0; i <= imax; i++) {
    if (!in->next(y, x)) return cut_short(source, *in);
    int p = c.classify(x, scores.data());
    wrong += c.error(classes(y), scores.data(), p);
  }
  percent = double(wrong) * 100 / (imax + 1);
  return Failure();
}
