#include "sorvex/parameters.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "exit_status.h"

namespace sorvex {
namespace {

Failure out_of_range(const char *parameter, double value, const std::string &why) {
  std::ostringstream text;
  text << value;
  Failure f(exit_status::usage, why);
  f.parameter = parameter;
  f.value = text.str();
  return f;
}

bool in_lambda_range(double lambda) { return lambda > 0 && lambda < 10000; }

}  // namespace

Failure Parameters::check() const {
  if (!in_lambda_range(lambda)) return out_of_range("lambda", lambda, "not within 0 < lambda < 10000");
  for (double l : lambdas)
    if (!in_lambda_range(l)) return out_of_range("lambdas", l, "not within 0 < lambda < 10000");
  if (epochs <= 0 || epochs >= 1000000)
    return out_of_range("epochs", epochs, "not within 0 < epochs < 1000000");
  if (!(tol >= 0) || !std::isfinite(tol)) return out_of_range("tol", tol, "not a finite number >= 0");
  for (size_t k = 0; k < class_weights.size(); k++) {
    auto [label, weight] = class_weights[k];
    if (!std::isfinite(label) || !std::isfinite(weight) || !(weight > 0))
      return out_of_range("class_weights", label, "a weight is a finite number above 0, of a finite label");
    for (size_t j = 0; j < k; j++)
      if (class_weights[j].first == label)
        return out_of_range("class_weights", label, "the label is weighed twice");
  }
  if (balanced && !class_weights.empty())
    return out_of_range("balanced", 1, "excludes class_weights");
  if ((scaling == Scaling::from_file || scaling == Scaling::already) && scale_file.empty())
    return out_of_range("scale_file", 0, "names no file for the factors");
  if (folds < 0 || folds == 1) return out_of_range("folds", folds, "need 2 folds or more");
  if ((folds || refit) && lambdas.empty())
    return out_of_range(folds ? "folds" : "refit", folds, "needs lambdas to choose from");
  if (threads == 0) return out_of_range("threads", 0, "needs 1 thread or more");
  return Failure();
}

}  // namespace sorvex
