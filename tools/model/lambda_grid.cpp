/*
 * Trains one model per lambda of a list, rates each on validation data and hands back the best.
 * parse_lambdas turns the option's text into the list; run_grid walks it, training through learn,
 * leaving out models that are not finite and storing a GridResult for the others. choose ranks
 * those results and is asked again after each new one, so that one earlier model at most is kept
 * beside the current one. The winner is tested if there is test data, then copied into the
 * caller's Model.
 */
#include "lambda_grid.h"

#include <charconv>
#include <cmath>
#include <iomanip>

#include "evaluation.h"
#include "exit_status.h"

namespace {

// Restores the precision of a stream that the summary lines set.
class PrecisionGuard {
  std::ostream &out;
  std::streamsize saved;

 public:
  explicit PrecisionGuard(std::ostream &o) : out(o), saved(o.precision()) {}
  // Runs on leaving the block by any path, the continue in run_grid included, so no summary line
  // changes the caller's precision.
  ~PrecisionGuard() { out.precision(saved); }
};

// Whether the trained weights and bias are all finite numbers: a lambda too
// small for the data can make them diverge, and such a model neither scores
// nor saves.
bool finite(const Learned &m) {
  if (!std::isfinite(m.bias)) return false;
  const VFloat *w = m.weights;
  for (int i = 0; i < m.weights.size(); i++)
    if (!std::isfinite(w[i])) return false;
  return true;
}

// The validation figures the choice rests on: sorvex's evaluation, to the
// bit, but a margin that is not a number (finite weights whose sum
// overflows) counts as an error, where the evaluation counts it as none.
Evaluation validate(const Learned &m, const DataSet &validation) {
  Evaluation e;
  for (size_t i = 0; i < validation.x.size(); i++) {
    double score = dot(m.weights, validation.x[i]) + m.bias;
    e.add(validation.y[i], score);
    if (std::isnan(score)) e.errors += 1;
  }
  return e;
}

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
  // Misclassifications 5, 4, 4 with validation costs 0.3, 0.4, 0.2 move best from 0 to 1, then to
  // 2 on the lower cost. An empty list returns 0, which indexes nothing, so callers must test for
  // it first.
  for (size_t k = 1; k < results.size(); k++)
    if (better(results[k], results[best])) best = k;
  return best;
}

bool parse_lambdas(const std::string &text, std::vector<double> &lambdas, std::string &error) {
  lambdas.clear();
  if (text.empty()) {
    error = "-lambdas: the list is empty";
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // '0.1,0.01' has its comma at 3, giving '0.1' and then start 4; the next search finds none and
    // npos takes the rest. A trailing comma leaves start at the text's end, where substr yields an
    // empty item, refused below.
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // A leading '+', which -lambda takes too.
    size_t sign = item.size() > 1 && item[0] == '+' && item[1] != '-' ? 1 : 0;
    double l = 0;
    std::from_chars_result r = std::from_chars(item.data() + sign, item.data() + item.size(), l);
    // from_chars also accepts 'nan' and 'inf'. The range test is negated so that a NaN, which
    // fails both comparisons, is refused too; the pointer test catches trailing text as in '0.1x'.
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

Failure run_grid(const std::vector<double> &lambdas, const LearnerSettings &settings,
                 const DataSet &train, const DataSet &validation, const DataSet &test,
                 std::ostream &out, Model &chosen) {
  if (lambdas.empty()) return Failure(exit_status::usage, "-lambdas: no lambda");
  if (validation.x.empty())
    return Failure(exit_status::failure,
                   "the validation file " + validation.source + " holds no example");

  std::vector<GridResult> results;
  Learned best;
  for (double l : lambdas) {
    LearnerSettings one = settings;
    one.lambda = l;
    Learned m;
    Failure f = learn(one, train, DataSet(), nullptr, m);
    if (f) return f;
    if (!finite(m)) {
      PrecisionGuard guard(out);
      out << "Lambda " << std::setprecision(6) << l
          << ": the trained weights or bias are not finite; left out." << std::endl;
      continue;
    }
    // With maxtrain set, m.examples can be below the size of train; the training cost then covers
    // the stretch trained on.
    int imax = m.examples - 1;
    double wnorm2 = dot(m.weights, m.weights);
    Evaluation tr = evaluate(m.weights, m.bias, 0, imax, train.x, train.y);
    Evaluation va = validate(m, validation);
    results.push_back({l, tr.cost(l, wnorm2), va.misclassification(), va.cost(l, wnorm2)});
    const GridResult &r = results.back();
    {
      PrecisionGuard guard(out);
      out << "Lambda " << std::setprecision(6) << l << ": training cost " << std::setprecision(12)
          << r.train_cost << ", validation misclassification " << std::setprecision(4)
          << r.validation_misclassification << "%, cost " << std::setprecision(12)
          << r.validation_cost << "." << std::endl;
    }
    // The newest index equals the choice when this model beats those before it, and the first
    // finite model does so by default. best therefore belongs to results[choose(results)] after
    // the loop, where the lambda is read.
    if (choose(results) == results.size() - 1) best = m;
  }
  if (results.empty())
    return Failure(exit_status::write_failed,
                   "cannot save a model: for no lambda of -lambdas are the trained weights and "
                   "bias finite");
  double lambda = results[choose(results)].lambda;
  {
    PrecisionGuard guard(out);
    out << "Chose lambda=" << std::setprecision(6) << lambda << "." << std::endl;
    int tmax = static_cast<int>(test.x.size()) - 1;
    if (tmax >= 0) {
      const FVector &w = best.weights;
      out << "test:  Testing on [0, " << tmax << "]." << std::endl;
      Evaluation te = evaluate(w, best.bias, 0, tmax, test.x, test.y);
      print_evaluation(out, "test:  ", te.misclassification(), te.cost(lambda, dot(w, w)));
    }
  }
  chosen.lambda = lambda;
  chosen.epochs = settings.epochs;
  chosen.examples = best.examples;
  chosen.bias = best.bias;
  chosen.weights = best.weights;
  return Failure();
}
