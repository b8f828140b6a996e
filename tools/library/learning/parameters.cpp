/*
 * Translates solvers to and from their names and checks a set of parameters before use. check()
 * returns at the first rule broken, naming the parameter, its value as text and the reason; an
 * empty Failure means that every rule held. Single values are tested before the combinations of
 * them.
 */
#include "sorvex/parameters.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "exit_status.h"

namespace sorvex {
namespace {

// The shortest text of a number, as a parameter's value is shown.
std::string text(double x) {
  // The stream's default of six significant digits applies, and whole numbers arrive as double
  // too: 1000000 epochs are shown as 1e+06.
  std::ostringstream t;
  t << x;
  return t.str();
}

Failure refused(const char *parameter, const std::string &value, const std::string &why) {
  return Failure(exit_status::usage, why, parameter, value);
}

// NaN compares false with everything, so it is refused here as well.
bool in_lambda_range(double lambda) { return lambda > 0 && lambda < 10000; }

}  // namespace

const char *solver_name(Solver solver) {
  switch (solver) {
    case Solver::sorvex:
      return "sorvex";
    case Solver::asgd:
      return "asgd";
  }
  return "sorvex";
}

bool solver_named(const std::string &name, Solver &solver) {
  // Going through solver_name() keeps both directions in step, but a new solver must be added to
  // this list too. On an unknown name the caller's solver is left as it was.
  for (Solver s : {Solver::sorvex, Solver::asgd})
    if (name == solver_name(s)) {
      solver = s;
      return true;
    }
  return false;
}

Failure Parameters::check() const {
  const char *lambda_range = "not within 0 < lambda < 10000";
  if (!in_lambda_range(lambda)) return refused("lambda", text(lambda), lambda_range);
  for (double l : lambdas)
    if (!in_lambda_range(l)) return refused("lambdas", text(l), lambda_range);
  if (epochs <= 0 || epochs >= 1000000)
    return refused("epochs", text(epochs), "not within 0 < epochs < 1000000");
  // Written as a negation so that NaN fails; infinity passes the first test and is caught by the
  // second.
  if (!(tol >= 0) || !std::isfinite(tol)) return refused("tol", text(tol), "not a finite number >= 0");
  for (size_t k = 0; k < class_weights.size(); k++) {
    auto [label, weight] = class_weights[k];
    std::string given = text(label) + ":" + text(weight);
    if (!std::isfinite(label) || !std::isfinite(weight) || !(weight > 0))
      return refused("class_weights", given, "a weight is a finite number above 0, of a finite label");
    // Only earlier entries are compared, so the later of two equal labels is the one reported.
    // NaN, which never equals itself, has already been refused.
    for (size_t j = 0; j < k; j++)
      if (class_weights[j].first == label)
        return refused("class_weights", given, "the label is weighed twice");
  }
  if (balanced && !class_weights.empty()) return refused("balanced", "", "excludes class_weights");
  if ((scaling == Scaling::from_file || scaling == Scaling::already) && scale_file.empty())
    return refused("scale_file", "", "names no file for the factors");
  // 0 stands for no folds and passes.
  if (folds < 0 || folds == 1) return refused("folds", text(folds), "need 2 folds or more");
  const bool grid = !lambdas.empty() || auto_lambdas;
  if (auto_lambdas && !lambdas.empty())
    return refused("lambdas", "", "auto_lambdas makes the grid: give no lambdas with it");
  if (folds && !grid) return refused("folds", text(folds), "needs lambdas to choose from");
  if (refit && !grid) return refused("refit", "", "needs lambdas to choose from");
  if (threads == 0) return refused("threads", "0", "needs 1 thread or more");
  return Failure();
}

}  // namespace sorvex
