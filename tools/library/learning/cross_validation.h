// sorvex-fit's k-fold cross-validation of a lambda grid: the training set cut
// into stratified folds, every (lambda, fold) classifier trained as its own
// jobs in one list, each scored on the fold it did not see.
#ifndef SORVEX_CROSS_VALIDATION_H
#define SORVEX_CROSS_VALIDATION_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "data_set.h"
#include "failure.h"
#include "learner.h"

namespace sorvex {

// The training and validation parts of fold f: the examples outside it and
// in it, each in the order of data, with data's labels, classes and
// dimension, so that every part trains and scores by the same classes.
struct FoldParts {
  DataSet train, validation;
};
std::vector<FoldParts> fold_parts(const DataSet &data, const std::vector<int> &fold, int k);

struct FoldedResult {
  double lambda;
  // Over the folds: the mean, least and largest validation misclassification
  // (percent) and the mean validation cost (summed over the learners).
  double misclassification, least, largest;
  double cost;
};

// Adds fold f's validation misclassification (percent) and cost to r's sums
// and range.
void add_fold(FoldedResult &r, int f, double misclassification, double cost);

// For each lambda's sums over k folds (rows, in the grid's order): its line,
// or, when diverged[l] >= 0, the line that its model of that fold is not
// finite; then the choice among the others, which are kept in results. Sets
// lambda to the chosen one; fails with exit_status::write_failed when no
// lambda is left.
// With balanced the figures are balanced misclassifications, and said so.
Failure choose_folded(std::ostream &out, int k, std::vector<FoldedResult> rows,
                      const std::vector<int> &diverged, std::vector<FoldedResult> &results,
                      double &lambda, bool balanced = false);

// The line of a cross-validated lambda: its mean validation misclassification
// over the k folds (balanced: the balanced misclassification), their range,
// and its mean cost. out's precision is left as it was.
void say_folded(std::ostream &out, int k, const FoldedResult &r, bool balanced = false);

// Whether k-fold cross-validation of a grid of `lambdas` lambdas can run on
// `examples` examples whose classes (labels, ascending) hold counts: a usage
// failure of the parameter lambdas when the grid is empty, of folds (the
// value k) when k < 2 or the examples or a class hold fewer than k.
Failure check_folds(size_t lambdas, int k, long long examples, const std::vector<double> &labels,
                    const std::vector<long long> &counts);

// Cross-validates each lambda of the grid (settings otherwise as given,
// class_weights by class or null) on k folds of train drawn with seed, writes
// a line per lambda and the choice on out, and sets lambda to the chosen one:
// the lowest mean misclassification, then the lower mean cost, then the
// larger lambda. A lambda whose model of any fold is not finite gets a line
// saying so and is not chosen (nor in results); a validation decision value
// that is not a number counts as an error. train's classes must be its own.
// Every fold's learners run on up to `threads` threads; the lines are the
// same for any number. Fails with a usage failure when k < 2 or a class of
// train holds fewer than k examples, and with exit_status::write_failed when
// no lambda is left. With balanced the choice rests on the balanced
// misclassification (the mean of each class's error rate).
Failure cross_validate(const std::vector<double> &lambdas, const LearnerSettings &settings,
                       const std::vector<double> *class_weights, const DataSet &train, int k,
                       uint64_t seed, std::ostream &out, std::vector<FoldedResult> &results,
                       double &lambda, unsigned threads = 1, bool balanced = false);

}  // namespace sorvex

#endif
