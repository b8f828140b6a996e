// The losses a learner of the tools can train on, and with_loss(), the one
// switch from a loss's name to its Loss policy: a loss is a file of its own,
// as hinge_loss.h, and a case here.
#ifndef SORVEX_LOSS_H
#define SORVEX_LOSS_H

#include <cstring>

#include "hinge_loss.h"
#include "logistic_loss.h"
#include "squared_hinge_loss.h"

namespace sgd {

// A Loss policy is a small value type of a function L of the margin
// z = y (w.x + b), y = +1 or -1, which the objective averages:
//
//   double value(double z) const   L(z), what an evaluation adds up
//   double slope(double z) const   -L'(z) >= 0 (a subgradient's where L has
//                                  a kink), which scales the example's step;
//                                  0 takes no step
//   static constexpr double curvature
//                                  a bound on |L''| where L'' exists: the
//                                  largest the slope changes per unit of z
//   static constexpr bool smooth   whether the slope is continuous, so that
//                                  curvature bounds it everywhere (false for
//                                  the hinge, whose slope jumps at 1)
//
// A learner written on the policy, as sgd.h's passes are, works for every
// loss here; a step size may be bounded by 1 / (curvature |x|^2) where smooth.
enum class LossKind { hinge, logistic, squared_hinge };

// Returns f(Loss()) for the policy of kind: code templated on the loss is
// written once and instantiated per loss, the switch outside its loops.
template <class F>
decltype(auto) with_loss(LossKind kind, F &&f) {
  switch (kind) {
    case LossKind::hinge:
      return f(HingeLoss());
    case LossKind::logistic:
      return f(LogisticLoss());
    case LossKind::squared_hinge:
      return f(SquaredHingeLoss());
  }
  return f(HingeLoss());
}

// The loss's name in a model file and on a command line.
inline const char *loss_name(LossKind kind) {
  switch (kind) {
    case LossKind::hinge:
      return "hinge";
    case LossKind::logistic:
      return "logistic";
    case LossKind::squared_hinge:
      return "squared-hinge";
  }
  return "hinge";
}

// The loss of that name; false when no loss has it.
inline bool loss_named(const char *name, LossKind &kind) {
  for (LossKind k : {LossKind::hinge, LossKind::logistic, LossKind::squared_hinge})
    if (std::strcmp(name, loss_name(k)) == 0) {
      kind = k;
      return true;
    }
  return false;
}

}  // namespace sgd

#endif
