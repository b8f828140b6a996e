// The losses a learner of the tools can train on, and with_loss(), the one
// switch from a loss's name to its Loss policy: a loss is a file of its own,
// as hinge_loss.h, and a case here.
#ifndef SORVEX_LOSS_H
#define SORVEX_LOSS_H

#include <cstring>

#include "hinge_loss.h"

namespace sgd {

enum class LossKind { hinge };

// Returns f(Loss()) for the policy of kind: code templated on the loss is
// written once and instantiated per loss, the switch outside its loops.
template <class F>
decltype(auto) with_loss(LossKind kind, F &&f) {
  switch (kind) {
    case LossKind::hinge:
      return f(HingeLoss());
  }
  return f(HingeLoss());
}

// The loss's name in a model file and on a command line.
inline const char *loss_name(LossKind kind) {
  switch (kind) {
    case LossKind::hinge:
      return "hinge";
  }
  return "hinge";
}

// The loss of that name; false when no loss has it.
inline bool loss_named(const char *name, LossKind &kind) {
  for (LossKind k : {LossKind::hinge})
    if (std::strcmp(name, loss_name(k)) == 0) {
      kind = k;
      return true;
    }
  return false;
}

}  // namespace sgd

#endif
