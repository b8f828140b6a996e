// The lambda grid of sorvex-fit: on data loaded once, trains sorvex's whole
// schedule for each lambda, scores each model on a validation set, and keeps
// the best one.
#ifndef SORVEX_LAMBDA_GRID_H
#define SORVEX_LAMBDA_GRID_H

#include <cstddef>
#include <string>
#include <vector>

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

// Parses "L1,L2,..." into lambdas, each wholly a number with
// 0 < L < 10000; returns false with the reason in error.
bool parse_lambdas(const std::string &text, std::vector<double> &lambdas, std::string &error);

// Once parse has set the options: loads the training file, the validation
// file and the test file if one is named; prints a line per lambda and the
// choice, then the chosen model's evaluation on the test set in the report's
// format. Returns the chosen model.
Model run_grid(const std::vector<double> &lambdas, const std::string &validation);

#endif
