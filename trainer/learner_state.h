// The state of one binary learner between passes: the schedule's clock, the
// calibration, the bias and the weights. The tools' learners, the model file
// and the MPI learners hold it and hand it on whole.
#ifndef SORVEX_LEARNER_STATE_H
#define SORVEX_LEARNER_STATE_H

#include "vectors.h"

namespace sgd {

struct LearnerState {
  double t = 0;       // the schedule's clock: a step at t has size 1 / (lambda t)
  int skip = 0;       // examples between two decay steps
  double bscale = 0;  // the bias's step relative to a weight's
  double bias = 0;
  FVector weights;

  // The state alone, of a struct that holds more beside it.
  LearnerState &state() { return *this; }
  const LearnerState &state() const { return *this; }
};

}  // namespace sgd

#endif
