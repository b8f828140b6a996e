// sorvex-fit's lambda grid and cross-validation on streamed examples: every
// lambda's (and fold's) learners trained side by side on one read per epoch,
// scored by streaming, with the lines and choice of the grid in memory.
#ifndef SORVEX_STREAMED_GRID_H
#define SORVEX_STREAMED_GRID_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "data_set.h"
#include "failure.h"
#include "model_file.h"
#include "streamed_learner.h"

namespace sorvex {

// run_grid() (lambda_grid.h) on streamed files: job's lambdas trained on its
// training examples, each model scored on validation, the choice and its
// evaluation on job.test written on out; shape gives the training set's
// labels and dimension for the models. Sets chosen to the chosen model. The
// same lines, failures and model as run_grid() on the files held.
Failure streamed_grid(const StreamedJob &job, const DataSet &shape,
                      const StreamedPart &validation, std::ostream &out, ModelFile &chosen);

// cross_validate() (cross_validation.h) on a streamed training file: classes
// holds each training example's class (it is dealt to the folds, then
// dropped), label_counts the examples of each class. The same lines,
// failures and chosen lambda as cross_validate() on the file held.
Failure streamed_cross_validation(const StreamedJob &job, const DataSet &shape, int k,
                                  uint64_t seed, std::vector<int> classes,
                                  const std::vector<long long> &label_counts, std::ostream &out,
                                  double &lambda);

}  // namespace sorvex

#endif
