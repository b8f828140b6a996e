// The trainer: command line, data set loader, learner and the run sequence
// that ties them together (the sorvex program is run() and nothing else).
#include "sorvex2.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <new>

#include "check.h"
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

namespace {

// atoi's reading (leading integer part, 0 without digits), with values past
// the range of int clamped instead of undefined.
int to_int(const char *s) {
  long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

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
      epochs = to_int(val);
      std::cout << "Going for " << epochs << " epochs." << std::endl;
      SVX_CHECK(epochs>0 && epochs<1e6);
    } else if (opt == "maxtrain") {
      maxtrain = to_int(val);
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

namespace {

// The magnitude of the slope of the hinge loss at the margin z = y (w.x + b);
// the loss itself is added up by Evaluation.
inline double lossderiv(double z) { return z < 1 ? 1 : 0; }

// x to the integer power n by repeated squaring; n < 0 gives 1 / x^-n.
double ipow(double x, int n) {
  if (n < 0) return 1 / ipow(x, -n);
  unsigned k = static_cast<unsigned>(n);
  double y = k % 2 ? x : 1;
  while (k >>= 1) {
    x = x * x;
    if (k % 2) y = y * x;
  }
  return y;
}

}  // namespace

Sorvex::Sorvex(int dim, double l) : lambda(l), w(dim), bias(0), bscale(1), skip(1000) {
  double maxw = 1 / std::sqrt(lambda);
  double typw = std::sqrt(maxw);
  double eta0 = typw / std::max(1.0, lossderiv(-typw));
  t = 1 / (eta0 * lambda);
}

void Sorvex::calibrate(int imin, int imax, const xvec_t &xp, const yvec_t &) {
  std::cout << "Estimating sparsity and bscale." << std::endl;
  double n = 0;
  double m = 0;
  double r = 0;
  FVector c(w.size());
  for (int j = imin; j <= imax && m <= 1000; j++) {
    const SVector &x = xp.at(j);
    n += 1;
    r += x.npairs();
    for (const SVector::Pair *p = x; p->i >= 0 && p->i < c.size(); p++) {
      double z = c.get(p->i) + std::fabs(p->v);
      c.set(p->i, z);
      m = std::max(m, z);
    }
  }
  // With no example looked at bscale keeps its starting value, and with no
  // pair skip does; otherwise both follow their quotients, an infinite value
  // included. A skip past the range of int is clamped: no decay step then
  // comes within the run.
  if (n > 0) bscale = m / n;
  if (r > 0) {
    double s = 8 * n * w.size() / r;
    skip = s < INT_MAX ? static_cast<int>(s) : INT_MAX;
  }
  std::cout << " using " << n << " examples." << std::endl;
  std::cout << " skip: " << skip << " bscale: " << std::setprecision(6) << bscale << std::endl;
}

// Objective, for n examples (x_i, y_i) with y_i = +1 or -1:
//
//   P(w, b) = lambda/2 ||w||^2 + 1/n sum_i max(0, 1 - y_i (w.x_i + b))
//
// Each visited example takes one step of size eta = 1 / (lambda t) along the
// negative subgradient of its hinge term, and t grows by one:
//
//   if z = y (w.x + b) < 1:   w <- w + eta y x,   b <- b + eta y bscale
//
// The regulariser's shrink w <- (1 - eta lambda) w is not applied example by
// example, which would touch all of w each time: every skip examples w is
// scaled once by 1 - skip eta lambda, or by the exact (1 - eta lambda)^skip
// when that first-order factor falls below 0.8. The bias is not regularised.
void Sorvex::train(int imin, int imax, const xvec_t &xp, const yvec_t &yp, const char *prefix) {
  std::cout << prefix << "Training on [" << imin << ", " << imax << "]." << std::endl;
  SVX_CHECK(imin <= imax);
  count = skip;
  for (int i = imin; i <= imax; i++) {
    const SVector &x = xp.at(i);
    double y = yp.at(i);
    double z = y * (dot(w, x) + bias);
    double eta = 1.0 / (lambda * t);
    double d = lossderiv(z);
    if (d != 0) {
      double g = eta * d * y;
      w.add(x, g);
      bias += g * bscale;
    }
    count -= 1;
    if (count <= 0) {
      double r = 1 - skip * eta * lambda;
      if (r < 0.8) r = ipow(1 - eta * lambda, skip);
      w.scale(r);
      count = skip;
    }
    t += 1;
  }
  std::cout << prefix << std::setprecision(6) << "Norm: " << dot(w, w) << ", Bias: " << bias
            << std::endl;
}

void Sorvex::test(int imin, int imax, const xvec_t &xp, const yvec_t &yp, const char *prefix) {
  std::cout << prefix << "Testing on [" << imin << ", " << imax << "]." << std::endl;
  SVX_CHECK(imin <= imax);
  Evaluation e = evaluate(w, bias, imin, imax, xp, yp);
  print_evaluation(std::cout, prefix, e.misclassification(), e.cost(lambda, dot(w, w)));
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
  Timer timer;
  if (!testfile.empty()) load(testfile.c_str(), xtest, ytest);
  int tmax = static_cast<int>(xtest.size()) - 1;
  sorvex.calibrate(0, imax, xtrain, ytrain);
  for (int i = 0; i < epochs; i++) {
    std::cout << "--------- Epoch " << i + 1 << "." << std::endl;
    timer.start();
    sorvex.train(0, imax, xtrain, ytrain, "");
    timer.stop();
    std::cout << "Total training time " << std::setprecision(6) << timer.elapsed() << " secs."
              << std::endl;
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
