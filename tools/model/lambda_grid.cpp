#include "lambda_grid.h"

#include <charconv>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <optional>
#include <streambuf>

#include "check.h"
#include "evaluation.h"
#include "sorvex2.h"

namespace {

// Sends std::cout nowhere while it lives: the passes print their own report
// lines, and of those the grid shows only its summary.
class QuietStdout {
  struct Null : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
  } null;
  std::streambuf *saved;

 public:
  QuietStdout() : saved(std::cout.rdbuf(&null)) {}
  ~QuietStdout() { std::cout.rdbuf(saved); }
};

// Restores the precision of std::cout that the summary lines set.
class PrecisionGuard {
  std::streamsize saved = std::cout.precision();

 public:
  ~PrecisionGuard() { std::cout.precision(saved); }
};

// Whether a is to be chosen over b.
bool better(const GridResult &a, const GridResult &b) {
  if (a.validation_misclassification != b.validation_misclassification)
    return a.validation_misclassification < b.validation_misclassification;
  if (a.validation_cost != b.validation_cost) return a.validation_cost < b.validation_cost;
  return a.lambda > b.lambda;
}

}  // namespace

size_t choose(const std::vector<GridResult> &results) {
  size_t best = 0;
  for (size_t k = 1; k < results.size(); k++)
    if (better(results[k], results[best])) best = k;
  return best;
}

bool parse_lambdas(const std::string &text, std::vector<double> &lambdas, std::string &error) {
  lambdas.clear();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    double l = 0;
    std::from_chars_result r = std::from_chars(item.data(), item.data() + item.size(), l);
    if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size() ||
        !(l > 0 && l < 1e4)) {
      error = "-lambdas: '" + item + "' is not a number with 0 < lambda < 10000";
      return false;
    }
    lambdas.push_back(l);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

Model run_grid(const std::vector<double> &lambdas, const std::string &validation) {
  int imax = load_training_set();
  int train_dim = dim;  // later loads may raise dim; the learners keep this
  xvec_t xval;
  yvec_t yval;
  load(validation.c_str(), xval, yval);
  if (!testfile.empty()) load(testfile.c_str(), xtest, ytest);
  if (xval.empty()) {
    std::cerr << "sorvex-fit: the validation file " << validation << " holds no example"
              << std::endl;
    std::exit(sorvex::kCheckFailStatus);
  }
  int vmax = static_cast<int>(xval.size()) - 1;

  std::vector<GridResult> results;
  std::optional<Sorvex> best;
  for (double l : lambdas) {
    Sorvex s(train_dim, l);
    {
      QuietStdout quiet;
      s.calibrate(0, imax, xtrain, ytrain);
      for (int e = 0; e < epochs; e++) s.train(0, imax, xtrain, ytrain, "");
    }
    double wnorm2 = dot(s.weights(), s.weights());
    Evaluation tr = evaluate(s.weights(), s.bias_term(), 0, imax, xtrain, ytrain);
    Evaluation va = evaluate(s.weights(), s.bias_term(), 0, vmax, xval, yval);
    results.push_back({l, tr.cost(l, wnorm2), va.misclassification(), va.cost(l, wnorm2)});
    const GridResult &r = results.back();
    {
      PrecisionGuard guard;
      std::cout << "Lambda " << std::setprecision(6) << l << ": training cost "
                << std::setprecision(12) << r.train_cost << ", validation misclassification "
                << std::setprecision(4) << r.validation_misclassification << "%, cost "
                << std::setprecision(12) << r.validation_cost << "." << std::endl;
    }
    if (choose(results) == results.size() - 1) best = s;
  }
  double chosen = results[choose(results)].lambda;
  {
    PrecisionGuard guard;
    std::cout << "Chose lambda=" << std::setprecision(6) << chosen << "." << std::endl;
    int tmax = static_cast<int>(xtest.size()) - 1;
    if (tmax >= 0) {
      const FVector &w = best->weights();
      std::cout << "test:  Testing on [0, " << tmax << "]." << std::endl;
      Evaluation te = evaluate(w, best->bias_term(), 0, tmax, xtest, ytest);
      print_evaluation(std::cout, "test:  ", te.misclassification(), te.cost(chosen, dot(w, w)));
    }
  }
  Model m;
  m.lambda = chosen;
  m.epochs = epochs;
  m.examples = imax + 1;
  m.bias = best->bias_term();
  m.weights = best->weights();
  return m;
}
