// The lambda grid of sorvex-fit: on data loaded once, trains sorvex's whole
// schedule for each lambda, scores each model on a validation set, and keeps
// the best one.
#ifndef SORVEX_LAMBDA_GRID_H
#define SORVEX_LAMBDA_GRID_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "data_set.h"
#include "failure.h"
#include "learner.h"
#include "model_file.h"

namespace sorvex {

struct GridResult {
  double lambda;
  double train_cost;
  double validation_misclassification;  // percent
  double validation_cost;
};

// Returns the index of the chosen result: the lowest validation
// misclassification; among equals the lower validation cost (summed over the
// learners), then the larger lambda, then the first.
size_t choose(const std::vector<GridResult> &results);

// The misclassification in percent that a choice rests on, of m on the
// examples 0..imax of d: as misclassification() counts (one_vs_rest.h), but
// an example with a decision value that is not a number (finite weights
// whose sum overflows) is an error, where sorvex's count takes it as none.
// With balanced, the mean of each class's error rate (class_errors.h).
double choice_misclassification(const ModelFile &m, const DataSet &d, int imax,
                                bool balanced = false);

// The line of a lambda whose trained weights or bias are not all finite
// (training diverged), which no choice takes; where says in what ("" or
// " in fold F of K").
void say_left_out(std::ostream &out, double lambda, const std::string &where);

// The line of a lambda the grid graded: its training cost and its validation
// misclassification (balanced: the balanced misclassification) and cost.
void say_graded(std::ostream &out, const GridResult &r, bool balanced = false);

// The warning, without its line end, when the chosen lambda is the largest or
// the smallest of a grid of more than one; else empty.
std::string edge_warning(const std::vector<double> &lambdas, double chosen);

// The line of the chosen lambda and, when tmax >= 0, the chosen model's
// evaluation on the test examples 0..tmax: its misclassification in percent
// and, of one learner, its cost. out's precision is left as it was.
void say_choice(std::ostream &out, double lambda, long long tmax, size_t learners,
                double misclassification, double cost);

// The failure of a grid in which every lambda was left out.
Failure no_finite_lambda();

// Trains the classifier of train's labels (one_vs_rest.h) with settings
// (their lambda aside) and class_weights (by class, or null) once per lambda,
// writes a line per lambda and the choice on out, then, when test holds
// examples, the chosen model's evaluation on it in the report's format; out's
// precision is left as it was. With more than two labels the figures are the
// overall misclassification and the learners' summed costs. A lambda whose
// trained weights or bias are not all finite gets a line saying so and is
// not chosen; on validation a decision value that is not a number counts as
// an error. The classes of validation and test must be matched to train's
// labels. Sets chosen to the chosen model. The learners of every lambda run
// on up to `threads` threads; the lines and the model are the same for any
// number. Fails with exit_status::failure when validation or train holds no
// example, and with exit_status::write_failed when no lambda trains a finite
// model. With balanced the choice rests on the balanced misclassification.
Failure run_grid(const std::vector<double> &lambdas, const LearnerSettings &settings,
                 const std::vector<double> *class_weights, const DataSet &train,
                 const DataSet &validation, const DataSet &test, unsigned threads,
                 std::ostream &out, ModelFile &chosen, bool balanced = false);

}  // namespace sorvex

#endif
