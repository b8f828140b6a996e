/*
 * Turns a run's Parameters into what its learners need, and stops the run with a Failure where
 * they don't fit the data or the prior model. The order matters to callers: the class weights and
 * scale factors have to be settled before run_shape() gathers them, and check_resume() then
 * compares that shape with the prior model's. Notes for the user go to the stream passed in, while
 * failures and the resume warning are handed back for the caller to report.
 */
#include "run_steps.h"

#include <algorithm>

#include "class_weights.h"
#include "data_set.h"
#include "exit_status.h"
#include "loss_kinds.h"

namespace sorvex::steps {

LearnerSettings settings_of(const Parameters &p) {
  LearnerSettings s;
  s.lambda = p.lambda;
  s.epochs = p.epochs;
  s.maxtrain = p.max_examples;
  s.tol = p.tol;
  s.solver = p.solver;
  s.loss = loss_kind(p.loss);
  return s;
}

// With most at 12, 12 labels are listed in full, and 13 give the first 12 followed by the dots.
std::string listed(const std::vector<double> &labels, size_t most) {
  std::string s;
  for (size_t k = 0; k < labels.size() && k < most; k++)
    s += (k ? ", " : "") + label_text(labels[k]);
  if (labels.size() > most) s += ", ...";
  return s;
}

Failure check_weighed_labels(const Parameters &p, const std::vector<double> &labels,
                             const std::string &none_has, const char *whose) {
  // The binary search needs labels in ascending order. The first weight without a matching label
  // ends the check, so one failure names one label even when several are missing.
  for (const auto &[label, weight] : p.class_weights)
    if (!std::binary_search(labels.begin(), labels.end(), label)) {
      Failure f(exit_status::usage, none_has + " the label " + label_text(label) + " (" + whose +
                                        " labels: " + listed(labels) + ")");
      f.parameter = "class_weights";
      f.value = label_text(label) + ":" + label_text(weight);
      return f;
    }
  return Failure();
}

void announce_labels(std::ostream &out, const std::vector<double> &labels) {
  // Labels that are already -1 and 1 need no line. For 1 and 2 it reads "Labels 1 and 2: 2 is
  // +1.", the second label being the positive one.
  if (labels.size() == 2 && !(labels[0] == -1 && labels[1] == 1))
    out << "Labels " << label_text(labels[0]) << " and " << label_text(labels[1]) << ": "
        << label_text(labels[1]) << " is +1." << std::endl;
  if (labels.size() > 2)
    out << "Labels " << listed(labels) << ": " << labels.size()
        << " classes, one learner each against the rest." << std::endl;
}

void weigh_classes(std::ostream &out, const Parameters &p, const std::vector<double> &labels,
                   const std::vector<long long> &counts, long long examples,
                   const ModelFile *prior, std::vector<double> &weights) {
  // Weights asked for by p win over the prior model's. Those are taken over by position, hence the
  // test for an equal count, and only if one differs from 1; otherwise weights is left as the
  // caller passed it.
  if (p.balanced || !p.class_weights.empty()) {
    weights = class_weights(p.class_weights, p.balanced, labels, counts, examples);
    out << "Class weights:";
    for (size_t c = 0; c < weights.size() && c < 12; c++)
      out << (c ? ", " : " ") << label_text(labels[c]) << ":" << label_text(weights[c]);
    out << (weights.size() > 12 ? ", ..." : "") << "." << std::endl;
  } else if (prior && prior->class_weights.size() == labels.size() &&
             std::any_of(prior->class_weights.begin(), prior->class_weights.end(),
                         [](double x) { return x != 1; })) {
    weights = prior->class_weights;
  }
}

// The two tests part on the other scalings: one that neither divides nor is none still has its
// factors kept in the model. An automatic scaling would also land there, so prepare() replaces it
// with measured or none before asking.
bool divides(const Parameters &p) {
  return p.scaling == Scaling::measured || p.scaling == Scaling::from_file;
}

bool keeps_factors(const Parameters &p) { return p.scaling != Scaling::none; }

Failure read_factors(std::ostream &out, const Parameters &p, int dim, FeatureScale &scale) {
  const std::string &path = p.scale_file;
  if (Failure f = FeatureScale::read(path, scale)) {
    // A no_input status passes through unchanged; every other read failure is reported as
    // bad_data.
    if (f.status != exit_status::no_input) f.status = exit_status::bad_data;
    return f;
  }
  // Indices must stay below dim: with 10 features, index 9 is accepted and 10 refused.
  if (scale.max_index() >= dim)
    return Failure(exit_status::bad_data,
                   path + ": the factors file is of another dimension: index " +
                       std::to_string(scale.max_index()) + " lies past the training set's " +
                       std::to_string(dim) + " features");
  bool dividing = divides(p);
  out << (dividing ? "Scaling " : "The data was scaled by ") << scale.factors().size()
      << (dividing ? " features by the factors of " : " factors of ") << path << "." << std::endl;
  return Failure();
}

void announce_measured(std::ostream &out, const FeatureScale &scale) {
  out << "Scaling " << scale.factors().size()
      << " features by their largest absolute value in the training set." << std::endl;
}

TrainingShape run_shape(const Parameters &p, int dim, const std::vector<double> &labels,
                        long long examples, const std::vector<double> &weights,
                        const FeatureScale &scale) {
  // Factors are passed only when the model would keep them, so an unscaled run compares as having
  // none. Empty weights become ones in training_shape().
  TrainingShape s = training_shape(dim, labels, examples, p.max_examples, p.lambda, weights,
                                   keeps_factors(p) ? scale.factors() : std::vector<Pair>());
  s.loss = loss_kind(p.loss);
  return s;
}

Failure check_resume(const sorvex::Model &prior, const TrainingShape &run, bool force,
                     std::string &warning) {
  // Worded without a program: the ": " that would follow its name is cut.
  Failure f = resume_refusal("", prior.source(), force, model_shape(prior.file()), run, warning);
  // For example, ": cannot resume from m" becomes "cannot resume from m". The length cut must
  // match the separator that resume_refusal() puts after the program's name.
  if (f) f.msg.erase(0, 2);
  if (!warning.empty()) warning.erase(0, 2);
  return f;
}

Failure check_solver(const Parameters &p, bool held, const sorvex::Model *prior) {
  const std::string name = solver_name(p.solver);
  auto refused = [&](const std::string &why) {
    return Failure(exit_status::usage, why, "solver", name);
  };
  // This comes before the look at prior, so it also applies to a fresh run.
  if (!held && p.solver != Solver::sorvex)
    return refused("trains examples held in memory only, not streamed or over ranks");
  if (!prior) return Failure();
  const std::string &was = prior->file().solver;
  // Compared as text, since the model file holds the solver's name.
  if (was != name)
    return refused(prior->source() + " was trained by the solver " + was +
                   ": a resumed run goes on with the same one");
  return Failure();
}

}  // namespace sorvex::steps
