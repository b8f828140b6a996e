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

struct GridResult {
  double lambda;
  double train_cost;
  double validation_misclassification;  // percent
  double validation_cost;
};

// Returns the index of the chosen result: the lowest validation
// misclassification; among equals the lower validation cost, then the
// larger lambda, then the first.
size_t choose(const std::vector<GridResult> &results);

// Parses "L1,L2,..." into lambdas, each wholly a number (a leading '+'
// allowed) with 0 < L < 10000; returns false with the reason in error.
bool parse_lambdas(const std::string &text, std::vector<double> &lambdas, std::string &error);

// Trains with settings (their lambda aside) once per lambda on train, writes a
// line per lambda and the choice on out, then, when test holds examples, the
// chosen model's evaluation on it in the report's format; out's precision is
// left as it was. A lambda whose trained weights or bias are not all finite
// gets a line saying so and is not chosen; on validation a margin that is
// not a number counts as an error. Sets chosen to the chosen model. Fails
// with exit_status::failure when validation or train holds no example, and
// with exit_status::write_failed when no lambda trains a finite model.
Failure run_grid(const std::vector<double> &lambdas, const LearnerSettings &settings,
                 const DataSet &train, const DataSet &validation, const DataSet &test,
                 std::ostream &out, Model &chosen);

#endif
