// The public Loss of a model and the learners' sgd::LossKind, each as the
// other: one switch each way, so that a new loss is a case in both.
#ifndef SORVEX_LOSS_KINDS_H
#define SORVEX_LOSS_KINDS_H

#include "loss.h"
#include "sorvex/model.h"

namespace sorvex {

inline sgd::LossKind loss_kind(Loss loss) {
  switch (loss) {
    case Loss::hinge:
      return sgd::LossKind::hinge;
    case Loss::logistic:
      return sgd::LossKind::logistic;
    case Loss::squared_hinge:
      return sgd::LossKind::squared_hinge;
  }
  return sgd::LossKind::hinge;
}

inline Loss public_loss(sgd::LossKind kind) {
  switch (kind) {
    case sgd::LossKind::hinge:
      return Loss::hinge;
    case sgd::LossKind::logistic:
      return Loss::logistic;
    case sgd::LossKind::squared_hinge:
      return Loss::squared_hinge;
  }
  return Loss::hinge;
}

}  // namespace sorvex

#endif
