// sorvex-fit's command line: a table of its options (any number of leading
// dashes names the same one), read into options as values, and the text
// -help prints; sorvex's own options are read, announced and checked as
// sorvex does.
#ifndef SORVEX_FIT_OPTIONS_H
#define SORVEX_FIT_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "learner.h"
#include "libsvm_parser.h"

struct FitOptions {
  std::string train;
  std::string test;  // empty: none
  std::string model;
  std::vector<double> lambdas;  // the grid; empty without -lambdas
  std::string validation;
  LearnerSettings settings;
  LibsvmSyntax libsvm;  // --zero-based: index_shift 1
  bool shuffle = false;
  uint64_t seed = 1;
  // -w LABEL:WEIGHT in the order given, each label once.
  std::vector<std::pair<double, double>> weights;
  bool balanced = false;
  int folds = 0;       // -v K: k-fold cross-validation of the grid; 0: none
  bool refit = false;  // -refit: the chosen lambda trained on training + validation
  // -scale: factors measured on the training set; -load-scale FILE: applied
  // from FILE; -scaled-with FILE: the data is already divided by FILE's.
  bool scale = false;
  std::string load_scale, scaled_with;
  bool quiet = false;  // -q: the final evaluation lines and the model line only
};

// What the command line asks for. Failures are worded as sorvex-fit prints
// them on stderr. announced holds the lines that sorvex prints as it reads
// -lambda and -epochs, up to a value out of range.
struct FitCommandLine {
  enum Action { fit, help, version } action = fit;
  FitOptions options;
  std::string announced;
  Failure failure;
};

// Checks the command line's shape first, so that a malformed one fails before
// anything is printed; then reads -lambda, -epochs and -maxtrain in their
// order as sorvex does, each value announced and checked as it comes.
FitCommandLine read_fit_command_line(int argc, const char *const *argv);

// The text -help prints.
extern const char kFitHelp[];

#endif
