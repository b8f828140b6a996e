// Everything that shapes a model: the regulariser or a grid of them, the
// schedule, the class weights, scaling, the order and the threads, checked
// as one value.
#ifndef SORVEX_PUBLIC_PARAMETERS_H
#define SORVEX_PUBLIC_PARAMETERS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sorvex/failure.h"
#include "sorvex/model.h"

namespace sorvex {

enum class Scaling {
  none,
  measured,  // each feature divided by its largest absolute value in the training set
  from_file, // divided by the factors of scale_file
  already,   // the data was divided by scale_file's factors before: they are kept in the model
  // Decided by the training set: left as it is when its rows have unit norm
  // or its values lie within [-1, 1], else as measured; a line says which.
  automatic,
};

// The learner that trains each binary model.
enum class Solver {
  sorvex,  // sorvex's learner, its report to the bit
  asgd,    // averaged SGD: the exact shrink, a centred bias, averaged weights
};

// The epochs the programs give the averaged solver unless told: its stopping
// rule ends most runs well before.
constexpr int kAveragedEpochs = 1000;

// The solver's name, as a model file and a command line write it.
const char *solver_name(Solver solver);
// The solver of that name; false when none has it.
bool solver_named(const std::string &name, Solver &solver);

struct Parameters {
  Loss loss = Loss::hinge;
  Solver solver = Solver::sorvex;
  double lambda = 1e-4;         // 0 < lambda < 10000
  std::vector<double> lambdas;  // a grid to choose lambda from; empty: lambda alone
  // The grid made from the data instead (lambdas empty): from the largest
  // useful lambda down by a fixed factor, each lambda warm-started from the
  // last (sorvex's learner; asgd's start afresh), until the validation error
  // stops improving; in memory only.
  bool auto_lambdas = false;
  int epochs = 5;               // 0 < epochs < 1000000
  int max_examples = -1;        // above 0: the passes run over the first ones only
  double tol = 0;  // above 0: stop once an epoch lowers the training cost by less, relatively

  // LABEL:WEIGHT in the order given, each label once; a label left out weighs
  // 1, or its balanced weight n / (K n_label) when balanced.
  std::vector<std::pair<double, double>> class_weights;
  bool balanced = false;

  Scaling scaling = Scaling::none;
  std::string scale_file;  // with Scaling::from_file and Scaling::already

  bool shuffle = false;  // train in the order of a seeded shuffle
  uint64_t seed = 1;     // of the shuffle and of the folds
  int folds = 0;         // the grid chosen by k-fold cross-validation; 0: on a validation set
  bool refit = false;    // the chosen lambda trained again on training and validation examples
  // Fit Platt's sigmoid of each learner on out-of-fold decision values (the
  // folds of the grid, else 5 of its own drawn with seed) and keep it in the
  // model, for Model::probabilities; runs on examples held in memory only.
  bool probability = false;
  unsigned threads = 1;  // the same model and report for any number

  // With a streamed run: where the parsed training examples are kept between
  // passes (and runs); empty for none.
  std::string cache;
  // The report's lines cut to the last evaluation (-q); the model is the same.
  bool quiet = false;
  // In memory, false: no report at all, nor the passes that score the
  // examples for it (a caller that reads the model alone); the same model.
  bool report = true;

  // The first parameter out of its range, its name and the reason in the
  // failure (usage), or none.
  [[nodiscard]] Failure check() const;
};

}  // namespace sorvex

#endif
