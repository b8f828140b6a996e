// When a learner has trained enough: after a least number of epochs, once the
// training cost's change over the last few epochs is small against its whole
// fall since the start. The same measure says when a run stopped short.
#ifndef SORVEX_STOPPING_RULE_H
#define SORVEX_STOPPING_RULE_H

#include <vector>

namespace sorvex {

struct StoppingRule {
  int least_epochs = 5;
  int window = 5;     // the epochs the recent change is measured over
  double tol = 1e-3;  // stop once the recent change is at most this share of the fall
};

// The rule of tol when it is above 0, else the default rule.
StoppingRule stopping_rule(double tol);

// costs[0] is the training cost where the run started from zero weights (the
// loss at margin 0), costs[e] the cost after epoch e. Returns |costs[e - k] -
// costs[e]| / (costs[0] - costs[e]) for the last e, over k = window epochs or
// all of them when fewer: 1 then, as all of the fall is recent. A cost that
// has not fallen gives +infinity (0 when it has not changed either).
double recent_change(const std::vector<double> &costs, int window);

// Whether the run should stop after its last epoch: at least least_epochs
// done and the recent change at most tol.
bool converged(const std::vector<double> &costs, const StoppingRule &rule);

}  // namespace sorvex

#endif
