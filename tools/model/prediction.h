// The prediction pass of sorvex-predict: scores each example a stream yields
// with a model's weights and bias, adds it up as sorvex's evaluation pass
// does, and writes one prediction line per example where asked.
#ifndef SORVEX_PREDICTION_H
#define SORVEX_PREDICTION_H

#include "atomic_file.h"
#include "evaluation.h"
#include "example_stream.h"
#include "failure.h"
#include "vectors.h"

struct Prediction {
  Evaluation evaluation;
  long long positives = 0;  // examples labelled +1 in the data
  long long negatives = 0;
  // A bad-data failure with the stream's message, or the write failure of
  // out; the counts then stop where the pass stopped.
  Failure failure;
};

// Scores every example of in, in order, with w and bias. Unless out is null
// (else created, and written with write() alone), writes to it per example
// the predicted label (+1 for a decision value above 0, else -1), a space,
// the decision value w.x + b in the shortest text that reads back as the same
// double, and a line end.
Prediction predict(ExampleStream &in, const FVector &w, double bias, AtomicFile *out);

// The failure of out's last step: "cannot write TARGET: " and what failed.
Failure write_failure(const AtomicFile &out);

#endif
