// The lambda grid a run makes for itself: from the largest useful lambda,
// where the weights are near zero, down by a fixed factor, each lambda's
// learners warm-started from the last one's, until the error stops improving.
#ifndef SORVEX_AUTO_GRID_H
#define SORVEX_AUTO_GRID_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "data_set.h"
#include "failure.h"
#include "lambda_grid.h"
#include "learner.h"
#include "model_file.h"

namespace sorvex {

// How the walk goes.
struct AutoGrid {
  double factor = 3.1622776601683795;  // sqrt(10): two lambdas a decade
  int patience = 3;   // lambdas in a row that do not lower the error end the walk
  int stretch = 12;   // lambdas a stretch; a best at a stretch's end walks one more
  int stretches = 2;  // the most stretches down
  double floor = 1e-10;
};

// The largest useful lambda of train's classifier (one_vs_rest.h), each
// example weighed by its class (class_weights by class, or null), over the
// first maxtrain examples when maxtrain > 0. With w = 0 and the best bias, the
// objective's subgradient in w is -g, g = (1/n) sum a_i c_i y_i x_i (a_i = 1
// for the examples that pay a loss, and the share that balances the bias for
// those at the hinge); for large lambda the optimum is near g / lambda. The
// lambda returned is max_i |g . x_i|, over every learner: above it those
// weights move no margin by more than 1, and the model predicts one class
// everywhere. Below 10000; 1 when the examples hold no pair.
double largest_useful_lambda(const DataSet &train, const std::vector<double> *class_weights,
                             int maxtrain);

// Walks the grid with k-fold cross-validation (k >= 2) of train, folds
// drawn with seed, or (k == 0) on validation, and writes a line per lambda
// as cross_validate() or run_grid() do, a line when the grid is extended,
// and the choice (by the same rule; balanced: by the balanced
// misclassification). Sets lambda to the chosen one; on validation also
// chosen to its model, with the chosen model's evaluation on test when test
// holds examples. Fails as cross_validate() and run_grid() fail.
Failure auto_grid(const AutoGrid &grid, const LearnerSettings &settings,
                  const std::vector<double> *class_weights, const DataSet &train, int k,
                  uint64_t seed, const DataSet &validation, const DataSet &test, unsigned threads,
                  bool balanced, std::ostream &out, double &lambda, ModelFile &chosen);

}  // namespace sorvex

#endif
