/*
 * Turns the outcome of a training run into messages: a failure when the training set cannot yield
 * a classifier, and warnings for conditions that let the run stand. The label check leaves its
 * last test to a shared steps function, while the warnings leave line by line through
 * output::warn. Warnings that could repeat per label or per learner are cut at ten lines, followed
 * by a count of the rest.
 */
#include "training_report.h"

#include <iomanip>
#include <sstream>

#include "data_set.h"
#include "exit_status.h"
#include "lambda_grid.h"
#include "model_file.h"
#include "output.h"
#include "run_steps.h"
#include "stopping_rule.h"

namespace sorvex::report {

Failure check_training_labels(const Parameters &p, const std::vector<double> &labels,
                              const std::string &source) {
  if (labels.size() == 1)
    return Failure(exit_status::failure, "every example of the training file " + source +
                                             " has the label " + label_text(labels[0]) +
                                             ": a classifier needs two labels");
  // Exactly 1000 labels pass and 1001 are refused, the same bound the model reader puts on a
  // labels line.
  if (labels.size() > static_cast<size_t>(kMaxLabels))
    return Failure(exit_status::failure, "the training file " + source + " holds " +
                                             std::to_string(labels.size()) +
                                             " labels, more than the " +
                                             std::to_string(kMaxLabels) + " a model may hold");
  return steps::check_weighed_labels(p, labels, "no example of the training file " + source + " has",
                                     "its");
}

void warn_of_unknown(const std::string &path,
                     const std::vector<std::pair<double, long long>> &unknown) {
  for (size_t k = 0; k < unknown.size() && k < 10; k++)
    output::warn("warning: " + path + ": label " + label_text(unknown[k].first) + " (" +
                 std::to_string(unknown[k].second) +
                 (unknown[k].second == 1 ? " example" : " examples") +
                 ") is not among the training labels: counted as errors");
  // Ten lines are already out at this point, so 13 unknown labels end with "and 3 more".
  if (unknown.size() > 10)
    output::warn("warning: " + path + ": and " + std::to_string(unknown.size() - 10) +
                 " more labels not among the training labels");
}

void warn_of_schedule(const std::vector<LearnerResult> &results, const LearnerSettings &s,
                      const std::vector<double> *labels) {
  // Two labels share one learner, that of the larger label, so learner 0 is named by labels[1];
  // with more labels learner k is named by labels[k].
  size_t first = labels && labels->size() == 2 ? 1 : 0;
  size_t said = 0, more = 0;  // at most ten lines, then their count
  auto warn = [&](const std::string &line) {
    // The cap is shared by all learners and by both kinds of warning below, so one learner may use
    // up two of the ten lines.
    if (said++ < 10)
      output::warn("warning: " + line);
    else
      more++;
  };
  for (size_t k = 0; k < results.size(); k++) {
    const Learned &l = results[k].model;
    std::string who =
        labels ? "the learner of label " + label_text((*labels)[first + k]) + ": " : "";
    if (l.skip > l.examples)
      warn(who + "skip " + std::to_string(l.skip) + " exceeds the " + std::to_string(l.examples) +
           " examples of a pass, so the regulariser never acted (each pass restarts its "
           "countdown): the norm grows unchecked; train on more examples");
    if (s.solver == Solver::asgd) {
      // The averaged solver is judged over a window of epochs, not by its last epoch alone. If the
      // run was shorter than the window, the message gives the epochs done: a window of 10 after 4
      // epochs reads "the last 4 epochs".
      const StoppingRule rule = stopping_rule(s.tol);
      if (l.recent_change > rule.tol) {
        std::ostringstream change;
        change << std::setprecision(3) << l.recent_change * 100;
        warn(who + "the training cost still changed by " + change.str() +
             " % of its fall from zero weights over the last " +
             std::to_string(std::min(rule.window, l.epochs)) +
             " epochs, more than tol's " + label_text(rule.tol * 100) +
             " %: raise epochs (" + std::to_string(l.epochs) + " done)");
      }
    } else if (l.last_fall > 0.01) {
      std::ostringstream fall;
      // last_fall is a fraction: 0.01234 is above the 0.01 limit and prints as 1.23, at three
      // significant digits.
      fall << std::setprecision(3) << l.last_fall * 100;
      warn(who + "the last epoch still lowered the training cost by " + fall.str() +
           " %: raise epochs (" + std::to_string(l.epochs) + " done)" +
           (s.tol > 0 ? "" : " or set tol to stop on convergence"));
    }
  }
  if (more) output::warn("warning: and " + std::to_string(more) + " more such warnings");
}

void warn_of_edge(const std::vector<double> &lambdas, double chosen) {
  // edge_warning makes the decision; an empty text means there is nothing to warn of.
  std::string line = edge_warning(lambdas, chosen);
  if (!line.empty()) output::warn(line);
}

}  // namespace sorvex::report
