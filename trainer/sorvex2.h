// The trainer: option globals and the command line, the data set loader, the
// learner, and run(), the whole sorvex program. The tests and benchmarks link
// it as a library and call the pieces they need.
#ifndef SORVEX_TRAINER_H
#define SORVEX_TRAINER_H

#include <string>
#include <vector>

#include "sgd.h"
#include "vectors.h"

// Exit status of the usage text and of the loader's errors.
constexpr int kUserErrorStatus = 10;

extern std::string trainfile;
extern std::string testfile;
extern double lambda;
extern int epochs;
extern int maxtrain;

extern xvec_t xtrain;
extern yvec_t ytrain;
extern xvec_t xtest;
extern yvec_t ytest;
extern int dim;

// Writes the usage text on stderr and ends the process with status 10.
[[noreturn]] void usage();
// Sets the option globals from the arguments, or ends the process.
void parse(int argc, const char **argv);
// Appends the examples of the data set fname to xp and yp and raises dim.
void load(const char *fname, xvec_t &xp, yvec_t &yp);
// Runs sorvex on the arguments (argv[0] is the program) and returns its exit
// status; the usage text, a loader error or a failed check end the process.
int run(int argc, const char **argv);

// Linear SVM trained by stochastic gradient descent; the passes take the
// first and last example index, both inclusive, and report on std::cout.
// The arithmetic is sgd.h's, on the hinge loss (hinge_loss.h).
class Sorvex {
  double t;
  double lambda;
  FVector w;
  double bias;
  double bscale;
  int skip;
  int count;

  friend struct SorvexTestAccess;
  sgd::Variables variables() { return {t, lambda, w, bias, bscale, skip, count}; }

 public:
  Sorvex(int dim, double l);
  // Sets skip and bscale from the sparsity and scale of the first examples.
  void calibrate(int imin, int imax, const xvec_t &xp, const yvec_t &yp);
  // Runs one pass of stochastic gradient descent over the examples.
  void train(int imin, int imax, const xvec_t &xp, const yvec_t &yp, const char *prefix);
  // Reports misclassification and the objective without changing the model.
  void test(int imin, int imax, const xvec_t &xp, const yvec_t &yp, const char *prefix);

  const FVector &weights() const { return w; }
  double bias_term() const { return bias; }
};

// Loads the training file and prints the feature count; returns the last
// index of the training stretch, maxtrain applied.
int load_training_set();
// Does sorvex's run once parse has set the options: loads the data, builds and
// calibrates the learner and runs the epochs, printing the report. Returns
// the trained learner and sets examples to the size of its training stretch.
Sorvex train_and_report(int &examples);
// Returns whether the report reached standard output; says so on stderr when not.
bool report_written();

#endif
