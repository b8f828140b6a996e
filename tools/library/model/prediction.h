// The prediction pass of sorvex-predict: parses and scores the pieces of a
// data file on worker threads, names each example's label, adds up the errors
// (and, of one learner, sorvex's evaluation) in input order, and writes one
// prediction line per example where asked.
#ifndef SORVEX_PREDICTION_H
#define SORVEX_PREDICTION_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "evaluation.h"
#include "example_pieces.h"
#include "failure.h"
#include "feature_scale.h"
#include "model_file.h"

namespace sorvex {

struct Prediction {
  long long examples = 0;
  long long positives = 0;  // examples of the larger of two labels (labelled +1)
  long long negatives = 0;
  long long errors = 0;  // as Classifier counts them
  // Of one learner: sorvex's evaluation, +1 for the larger label and -1 for
  // any other; its errors are errors when every label is known.
  Evaluation evaluation;
  // Of one learner per label: K x K counts, row the example's label and
  // column the predicted one (labels in the model's order).
  std::vector<long long> confusion;
  // The labels the model does not know, each with its count of examples,
  // ascending; each such example is an error.
  std::vector<std::pair<double, long long>> unknown;
  // The largest feature index read (-1: none), and how many examples hold an
  // index at or past the model's dimension, which contributes nothing.
  long long largest_index = -1;
  long long beyond_dimension = 0;
  // A bad-data failure with the parser's or the reader's message (or "file:
  // example N: a value divided by its factor lies beyond the float range"),
  // or the write failure of out; the counts then stop where the pass
  // stopped.
  Failure failure;
};

// How the labels a stream gives are matched to the model's.
enum class LabelMatch {
  plus_minus,  // +1 and -1: the larger and the smaller of the model's two labels
  as_written,  // the labels as written, looked up among the model's
};

// Takes the prediction lines in input order, a run of whole lines at a time;
// a failure ends the pass with it.
using LineSink = std::function<Failure(const std::string &lines)>;

// Scores every example of in, in order, with m, each divided first by the
// factors of scale unless it is null. Unless out is null, hands it per
// example the predicted label
// ("+1" or "-1" when the model's labels are -1 and +1, else the label's
// shortest text), then each decision value w.x + b after a blank, in the
// shortest text that reads back as the same double, and a line end.
// The pieces are read on one thread and parsed, scored and their lines made
// on up to `threads` others (1: all on this one), and added up and written
// here in input order: the figures, the lines and the failure (that of the
// first bad example in the file) are the same for any number.
Prediction predict(PieceSource &in, const FeatureScale *scale, const ModelFile &m, LabelMatch match,
                   const LineSink *out, unsigned threads = 1);

// The failure of out's last step: "cannot write TARGET: " and what failed.
Failure write_failure(const AtomicFile &out);

}  // namespace sorvex

#endif
