// The model tools' learner: sorvex's run of calibration and epochs on a data
// set and settings given as values, its report on a stream given or nowhere,
// and the trained model returned. The arithmetic is the trainer's sgd.h.
#ifndef SORVEX_LEARNER_H
#define SORVEX_LEARNER_H

#include <ostream>

#include "data_set.h"
#include "failure.h"
#include "vectors.h"

struct LearnerSettings {
  double lambda = 1e-4;
  int epochs = 5;
  int maxtrain = -1;  // above 0: the passes run over the first maxtrain examples only
};

struct Learned {
  FVector weights;  // sized by the training set's dimension
  double bias = 0;
  int examples = 0;  // the training examples the passes ran over
};

// Trains on train as sorvex does and sets model. With a report stream it
// writes sorvex's lines from the calibration on: per epoch the pass, the
// total training time and the evaluation on the training stretch, then on
// test when it holds examples; it stops after an epoch whose lines the
// stream did not take. Without one it writes nothing and runs no evaluation
// pass. Fails with exit_status::failure when train holds no example (after
// the lines up to the first pass, as sorvex stops there).
Failure learn(const LearnerSettings &settings, const DataSet &train, const DataSet &test,
              std::ostream *report, Learned &model);

#endif
