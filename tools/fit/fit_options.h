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

#include "sorvex/failure.h"
#include "sorvex/model.h"
#include "sorvex/parameters.h"
#include "sorvex/problem.h"

namespace sorvex {

// sorvex's own options: -lambda, -epochs, -maxtrain and -tol, and the loss.
struct FitSettings {
  double lambda = 1e-4;
  int epochs = 5;
  int maxtrain = -1;  // above 0: the passes run over the first maxtrain examples only
  double tol = 0;     // above 0: stop once an epoch lowers the cost by less, relatively
  Loss loss = Loss::hinge;
  Solver solver = Solver::sorvex;
};

struct FitOptions {
  std::string train;
  // With OptionForm::shards: every file name given, in order (train is the
  // first); else empty.
  std::vector<std::string> shards;
  std::string test;  // empty: none
  std::string model;
  std::vector<double> lambdas;  // the grid; empty without -lambdas
  bool auto_lambdas = false;    // -lambdas auto
  std::string validation;
  FitSettings settings;
  LibsvmOptions libsvm;  // --zero-based
  bool shuffle = false;
  uint64_t seed = 1;
  // -w LABEL:WEIGHT in the order given, each label once.
  std::vector<std::pair<double, double>> weights;
  bool balanced = false;
  int folds = 0;       // -v K: k-fold cross-validation of the grid (or of lambda alone); 0: none
  bool refit = false;  // -refit: the chosen lambda trained on training + validation
  bool probability = false;  // -probability: Platt's sigmoids fitted and kept in the model
  // -scale: factors measured on the training set; -load-scale FILE: applied
  // from FILE; -scaled-with FILE: the data is already divided by FILE's.
  // None of them: the training set decides (rows of unit norm or values
  // within [-1, 1] left as they are, else -scale); -no-scale: never scaled.
  bool scale = false, no_scale = false;
  std::string load_scale, scaled_with;
  bool quiet = false;  // -q: the final evaluation lines and the model line only
  bool lambda_given = false;  // -lambda (or -c) on the command line
  bool loss_given = false;    // -loss on the command line
  // -c C: lambda = 1 / (C n), n the training examples the passes run over,
  // once they are loaded; 0: not given.
  double cost = 0;
  bool progress = false;      // -progress: progress on stderr when it is no terminal too
  bool stream = false;        // -stream: hold no examples, read the files on every pass
  std::string cache;          // -cache FILE: the parsed training examples, with -stream
  std::string resume;         // -resume MODEL: go on from its learners
  bool force = false;         // -force: resume despite a difference from the model
  bool solver_given = false;  // -solver on the command line
  unsigned threads = 1;  // -threads; the cores available unless given
};

// What the command line asks for. Failures are worded as sorvex-fit prints
// them on stderr. announced holds the lines that sorvex prints as it reads
// -lambda and -epochs, once every value is good (else nothing).
struct FitCommandLine {
  enum Action { fit, help, version } action = fit;
  FitOptions options;
  std::string announced;
  Failure failure;
};

// Which program reads the option table, and how. Its messages name the
// program; options of the table it does not take are refused by name; with
// shards every file name is a training file and -test FILE names the test
// file (sorvex-fit takes trainfile [testfile] and knows no -test).
struct OptionForm {
  std::string program = "sorvex-fit";
  std::vector<std::string> not_taken;  // as "lambdas", without dashes
  bool shards = false;
  // The solver without -solver, for examples held in memory; a streamed run
  // trains with sorvex's, a resumed one with its model's.
  Solver default_solver = Solver::asgd;
};

// Checks the command line's shape first, so that a malformed one fails before
// anything is printed; then reads -lambda, -epochs and -maxtrain in their
// order, each value checked as sorvex checks it (a usage failure that names
// the option and the value) and announced as sorvex announces it.
FitCommandLine read_learner_command_line(int argc, const char *const *argv,
                                         const OptionForm &form);
// sorvex-fit's command line: read_learner_command_line() of OptionForm().
FitCommandLine read_fit_command_line(int argc, const char *const *argv);

// The text -help prints.
extern const char kFitHelp[];

}  // namespace sorvex

#endif
