/*
 * Decides from a learner's list of costs whether further epochs are worthwhile, converged()
 * applying a StoppingRule to the ratio from recent_change().
 */
#include "stopping_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvex {

StoppingRule stopping_rule(double tol) {
  StoppingRule rule;
  if (tol > 0) rule.tol = tol;
  return rule;
}

double recent_change(const std::vector<double> &costs, int window) {
  if (costs.size() < 2) return std::numeric_limits<double>::infinity();
  size_t e = costs.size() - 1;
  // Capping at e keeps costs[e - k] within the list; a window below 1 counts as 1.
  size_t k = std::min(e, static_cast<size_t>(std::max(window, 1)));
  double change = std::fabs(costs[e - k] - costs[e]);
  double fall = costs[0] - costs[e];
  if (fall > 0) return change / fall;
  return change == 0 ? 0 : std::numeric_limits<double>::infinity();
}

bool converged(const std::vector<double> &costs, const StoppingRule &rule) {
  // The starting cost is no epoch, so 5 epochs need 6 costs.
  if (costs.size() < 2 || static_cast<int>(costs.size()) - 1 < rule.least_epochs) return false;
  return recent_change(costs, rule.window) <= rule.tol;
}

}  // namespace sorvex
