/*
 * Compares two TrainingShape values field by field and turns their differences into a verdict.
 * Both sides go through training_shape(), the model's by way of model_shape(), so defaults are
 * filled in alike before shape_differences() compares them. resume_refusal() then joins the
 * phrases into a failure or, when forced, a warning. Doubles are compared by their bits, with no
 * tolerance.
 */
#include "resume_check.h"

#include <charconv>
#include <cstring>

#include "exit_status.h"

namespace sorvex {

namespace {

// The shortest text that reads back as v.
std::string text(double v) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 hold it. to_chars writes no terminating null, which is why the string is built up to r.ptr.
  char b[32];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

std::string list(const std::vector<double> &v) {
  std::string s;
  for (size_t k = 0; k < v.size(); k++) s += (k ? " " : "") + text(v[k]);
  return s.empty() ? "none" : s;
}

// Unlike ==, this tells 0 from -0 and finds a NaN equal to another of the same bits.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (!same_bits(a[k], b[k])) return false;
  return true;
}

// Compares field by field, since a memcmp of whole pairs would also read any padding.
bool same(const std::vector<Pair> &a, const std::vector<Pair> &b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (a[k].i != b[k].i || std::memcmp(&a[k].v, &b[k].v, sizeof a[k].v) != 0) return false;
  return true;
}

}  // namespace

std::vector<std::string> shape_differences(const TrainingShape &m, const TrainingShape &r) {
  std::vector<std::string> d;
  auto differ = [&d](const std::string &what, const std::string &model, const std::string &run) {
    d.push_back(what + ": " + model + " in the model, " + run + " in this run");
  };
  if (m.dimension != r.dimension)
    differ("the dimension", std::to_string(m.dimension), std::to_string(r.dimension));
  if (!same(m.labels, r.labels)) differ("the labels", list(m.labels), list(r.labels));
  if (m.examples != r.examples)
    differ("the training examples", std::to_string(m.examples), std::to_string(r.examples));
  if (!same_bits(m.lambda, r.lambda)) differ("lambda", text(m.lambda), text(r.lambda));
  if (!same(m.class_weights, r.class_weights))
    differ("the class weights", list(m.class_weights), list(r.class_weights));
  if (!same(m.scale, r.scale))
    differ("the scale", m.scale.empty() ? "none" : std::to_string(m.scale.size()) + " factors",
           r.scale.empty() ? "none" : std::to_string(r.scale.size()) + " factors");
  if (m.loss != r.loss) differ("the loss", sgd::loss_name(m.loss), sgd::loss_name(r.loss));
  return d;
}

TrainingShape training_shape(int dimension, const std::vector<double> &labels, long long examples,
                             int maxtrain, double lambda, const std::vector<double> &class_weights,
                             const std::vector<Pair> &scale) {
  TrainingShape r;
  r.dimension = dimension;
  r.labels = labels;
  // Of 5000 examples, a maxtrain of 1000 leaves 1000; 0, or a maxtrain above 5000, leaves all
  // 5000.
  r.examples = maxtrain > 0 && examples > maxtrain ? maxtrain : examples;
  r.lambda = lambda;
  // Writing out the ones makes an unweighted run agree with a model that records a weight of 1 for
  // each label.
  r.class_weights =
      class_weights.empty() ? std::vector<double>(labels.size(), 1.0) : class_weights;
  r.scale = scale;
  return r;
}

// Passes 0 for maxtrain so that m.examples is taken uncapped, and sets the loss afterwards because
// training_shape() leaves it at the default.
TrainingShape model_shape(const ModelFile &m) {
  TrainingShape s =
      training_shape(m.dimension, m.labels, m.examples, 0, m.lambda, m.class_weights, m.scale);
  s.loss = m.loss;
  return s;
}

Failure resume_refusal(const std::string &program, const std::string &path, bool force,
                       const TrainingShape &model, const TrainingShape &run, std::string &warning) {
  warning.clear();
  std::vector<std::string> d = shape_differences(model, run);
  if (d.empty()) return Failure();
  std::string what;
  for (const std::string &x : d) what += (what.empty() ? "" : "; ") + x;
  // The learners of other labels or of another loss are no start for this
  // run's, forced or not.
  bool labels = model.labels != run.labels;
  bool loss = model.loss != run.loss;
  // Force helps only when neither labels nor loss differ; if both do, the message gives the labels
  // as the reason.
  if (!force || labels || loss)
    return Failure(exit_status::usage,
                   program + ": cannot resume from " + path + ": " + what +
                       (labels ? " (the learners are those of other labels, even when forced)"
                        : loss ? " (the learners minimise another loss, even when forced)"
                               : " (force goes on all the same)"));
  warning = program + ": warning: resuming from " + path + " all the same: " + what;
  return Failure();
}

}  // namespace sorvex
