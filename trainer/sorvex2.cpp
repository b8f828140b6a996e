// The trainer: command line, data set loader, learner and the run sequence
// that ties them together (the sorvex program is run() and nothing else).
// The learner's arithmetic is sgd.h's, shared with the model tools.
#include "sorvex2.h"

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <new>

#include "check.h"
#include "clamped_int.h"
#include "gzstream.h"
#include "textpairs.h"
#include "timer.h"

// The report is exact to the bit only where double arithmetic is done in
// double, not in a wider register format.
static_assert(FLT_EVAL_METHOD == 0, "floating point must be evaluated in its own precision");

std::string trainfile;
std::string testfile;
double lambda = 1e-4;
int epochs = 5;
int maxtrain = -1;

xvec_t xtrain;
yvec_t ytrain;
xvec_t xtest;
yvec_t ytest;
int dim = 0;

void usage() {
  std::cerr << "Usage: sorvex [options] trainfile [testfile]\n"
               "Options:\n"
               " -lambda <lambda>\n"
               " -epochs <epochs>\n"
               " -maxtrain <n>\n"
            << std::endl;
  std::exit(kUserErrorStatus);
}

void parse(int argc, const char **argv) {
  for (int i = 1; i < argc;) {
    const char *arg = argv[i];
    if (arg[0] != '-') {
      if (trainfile.empty())
        trainfile = arg;
      else if (testfile.empty())
        testfile = arg;
      else
        usage();
      i += 1;
      continue;
    }
    while (*arg == '-') arg++;
    std::string opt = arg;
    if (i + 1 >= argc) usage();
    const char *val = argv[i + 1];
    if (opt == "lambda") {
      lambda = std::atof(val);
      std::cout << "Using lambda=" << lambda << "." << std::endl;
      SVX_CHECK(lambda>0 && lambda<1e4);
    } else if (opt == "epochs") {
      epochs = clamped_int(val);
      std::cout << "Going for " << epochs << " epochs." << std::endl;
      SVX_CHECK(epochs>0 && epochs<1e6);
    } else if (opt == "maxtrain") {
      maxtrain = clamped_int(val);
      SVX_CHECK(maxtrain > 0);
    } else {
      usage();
    }
    i += 2;
  }
  if (trainfile.empty()) usage();
}

void load(const char *fname, xvec_t &xp, yvec_t &yp) {
  std::cout << "Loading " << fname << "." << std::endl;
  igzstream f;
  f.open(fname, std::ios::in);
  if (!f.good()) {
    std::cerr << "ERROR: cannot open " << fname << "." << std::endl;
    std::exit(kUserErrorStatus);
  }
  int pcount = 0;
  int ncount = 0;
  bool binary;
  std::string suffix = fname;
  if (suffix.size() > 6) suffix = suffix.substr(suffix.size() - 7);
  if (suffix == ".dat.gz") {
    binary = false;
  } else if (suffix == ".bin.gz") {
    binary = true;
  } else {
    std::cerr << "ERROR: filename should end with .bin.gz or .dat.gz" << std::endl;
    std::exit(kUserErrorStatus);
  }
  while (f.good()) {
    SVector x;
    double y;
    if (binary) {
      // End of data reads as a label too; the failed vector read drops it.
      y = f.get() ? +1 : -1;
      x.load(f);
    } else {
      read_text_double(f, y);
      f >> x;
    }
    if (!f.good()) break;
    SVX_CHECK(y == +1 || y == -1);
    xp.push_back(x);
    yp.push_back(y);
    if (y > 0)
      pcount += 1;
    else
      ncount += 1;
    if (x.size() > dim) dim = x.size();
  }
  std::cout << "Read " << pcount << "+" << ncount << "=" << pcount + ncount << " examples."
            << std::endl;
}

Sorvex::Sorvex(int dim, double l)
    : t(sgd::start_t(sgd::HingeLoss(), l)),
      lambda(l),
      w(dim),
      bias(0),
      bscale(sgd::kStartBscale),
      skip(sgd::kStartSkip) {}

void Sorvex::calibrate(int imin, int imax, const xvec_t &xp, const yvec_t &) {
  sgd::ReportLines report(std::cout);
  sgd::calibrate(report, variables(), imin, imax, xp);
}

// An empty stretch stops sorvex on its check, after the stretch's line.
void Sorvex::train(int imin, int imax, const xvec_t &xp, const yvec_t &yp, const char *prefix) {
  sgd::ReportLines report(std::cout);
  if (!sgd::train_pass(sgd::HingeLoss(), report, prefix, variables(), imin, imax, xp, yp))
    SVX_CHECK(imin <= imax);
}

void Sorvex::test(int imin, int imax, const xvec_t &xp, const yvec_t &yp, const char *prefix) {
  sgd::ReportLines report(std::cout);
  if (!sgd::test_pass(sgd::HingeLoss(), report, prefix, variables(), imin, imax, xp, yp))
    SVX_CHECK(imin <= imax);
}

int load_training_set() {
  load(trainfile.c_str(), xtrain, ytrain);
  std::cout << "Number of features " << dim << "." << std::endl;
  int imax = static_cast<int>(xtrain.size()) - 1;
  if (maxtrain > 0 && imax >= maxtrain) imax = maxtrain - 1;
  return imax;
}

Sorvex train_and_report(int &examples) {
  int imax = load_training_set();
  Sorvex sorvex(dim, lambda);
  sgd::ReportLines report(std::cout);
  Timer timer;
  if (!testfile.empty()) load(testfile.c_str(), xtest, ytest);
  int tmax = static_cast<int>(xtest.size()) - 1;
  sorvex.calibrate(0, imax, xtrain, ytrain);
  for (int i = 0; i < epochs; i++) {
    report.epoch(i + 1);
    timer.start();
    sorvex.train(0, imax, xtrain, ytrain, "");
    timer.stop();
    report.training_time(timer.elapsed());
    sorvex.test(0, imax, xtrain, ytrain, "train: ");
    if (tmax >= 0) sorvex.test(0, tmax, xtest, ytest, "test:  ");
    if (!std::cout) break;
  }
  examples = imax + 1;
  return sorvex;
}

bool report_written() {
  // Each line was flushed; a full disk or a closed pipe shows in the state.
  if (std::cout) return true;
  std::cerr << "ERROR: cannot write the report." << std::endl;
  return false;
}

int run(int argc, const char **argv) {
  try {
    parse(argc, argv);
    int examples;
    train_and_report(examples);
    if (!report_written()) return sorvex::kCheckFailStatus;
  } catch (const std::bad_alloc &) {
    // Only a data set too large for this machine gets here.
    std::cerr << "ERROR: out of memory." << std::endl;
    return sorvex::kCheckFailStatus;
  }
  return 0;
}
