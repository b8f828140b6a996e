// One example's step of the learner's training pass (sgd.h), on its own, so
// that a pass over examples streamed from a file takes the arithmetic of the
// pass over examples held in memory.
#ifndef SORVEX_SGD_STEP_H
#define SORVEX_SGD_STEP_H

#include "sgd.h"

namespace sgd {

// train_pass's step of one example x of label y (+1 or -1), its hinge step
// scaled by weight: v.count holds the examples left before the next decay
// of w, which comes every skip examples. v.t grows by one.
inline void step(Variables v, int skip, const SVector &x, double y, double weight) {
  const double lambda = v.lambda;
  double z = y * (dot(v.w, x) + v.bias);
  double eta = 1.0 / (lambda * v.t);
  double d = lossderiv(z) * weight;
  if (d != 0) {
    double g = eta * d * y;
    v.w.add(x, g);
    v.bias += g * v.bscale;
  }
  v.count -= 1;
  if (v.count <= 0) {
    double r = 1 - skip * eta * lambda;
    if (r < 0.8) r = ipow(1 - eta * lambda, skip);
    v.w.scale(r);
    v.count = skip;
  }
  v.t += 1;
}

}  // namespace sgd

#endif
