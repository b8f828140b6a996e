// The prediction pass of sorvex-predict: scores each example a stream yields
// with a model's weights and bias, adds it up as sorvex's evaluation pass
// does, and writes one prediction line per example where asked.
#ifndef SORVEX_PREDICTION_H
#define SORVEX_PREDICTION_H

#include <cstdio>

#include "evaluation.h"
#include "example_stream.h"
#include "vectors.h"

struct Prediction {
  Evaluation evaluation;
  long long positives = 0;  // examples labelled +1 in the data
  long long negatives = 0;

  enum Stop { end_of_data, bad_data, write_failed } stop = end_of_data;
};

// Scores every example of in, in order, with w and bias. Unless out is null,
// writes per example the predicted label (+1 for a decision value above 0,
// else -1), a space, the decision value w.x + b in the shortest text that
// reads back as the same double, and a line end.
Prediction predict(ExampleStream &in, const FVector &w, double bias, std::FILE *out);

#endif
