// The model tools' learners on examples streamed from their files instead of
// held: every learner of a run (classes x lambdas x folds) trained side by
// side, one read of the training examples per epoch, bit for bit as in memory.
#ifndef SORVEX_STREAMED_LEARNER_H
#define SORVEX_STREAMED_LEARNER_H

#include <vector>

#include "example_source.h"
#include "example_store.h"
#include "failure.h"
#include "learner.h"
#include "model_file.h"
#include "pair_run.h"

namespace sorvex {

// How a file's labels name the training set's classes, as match_classes()
// sets them: the +1 and -1 of a sorvex form name the larger and the smaller
// of two labels; any other label is its place among them, -1 when absent.
struct ClassMap {
  const std::vector<double> *labels = nullptr;  // the training set's, ascending
  bool sorvex_form = false;
  int operator()(double y) const;
};

// The first `examples` examples of a file (its first pass's count), their
// classes as `classes` names them.
struct StreamedPart {
  ExampleSource *source = nullptr;  // null: no such part
  long long examples = 0;
  ClassMap classes;
};

// Reads the examples of parts one after the other, with each one's class.
class PartsReader {
 public:
  explicit PartsReader(const std::vector<StreamedPart> &parts) : parts(parts) {}
  // The next example; fails when a part opens no more or ends before its
  // count (the file changed under the run), or on the stream's error.
  Failure next(double &y, SVector &x, int &c);
  // The same, added to the end of into: no vector made per example.
  Failure next(ExampleStore &into, int &c);

 private:
  // Opens the part that holds the next example.
  Failure ready();

  const std::vector<StreamedPart> &parts;
  size_t at = 0;
  long long left = -1;  // in parts[at], once open
  std::unique_ptr<ExampleStream> in;
};

struct StreamedJob {
  LearnerSettings settings;
  // The grid: each lambda's learners trained beside the others'; empty:
  // settings.lambda alone.
  std::vector<double> lambdas;
  const std::vector<double> *labels = nullptr;  // the training set's, ascending
  int dim = 0;                                  // the training set's
  std::vector<StreamedPart> train;              // the training examples, part after part
  StreamedPart test;                            // no source: none
  // With fold_count >= 2, each training example's fold (stratified_folds.h):
  // every lambda trains one classifier per fold f on the examples outside f,
  // in their order (cross_validation.h's fold_parts()).
  const std::vector<int> *folds = nullptr;
  int fold_count = 0;
  const std::vector<double> *class_weights = nullptr;  // by class; null: all 1
  bool balanced_error = false;  // a grid chooses by the balanced misclassification
  // lines for one learner (two labels, no grid), summary for one per label,
  // none for a grid's.
  LearnerJob::Report report = LearnerJob::Report::lines;
  bool prefixed = true;  // the summary's lines begin "Class <label>: "
  // Where each learner goes on from (resume), in the learners' order; null:
  // calibrate and start as sorvex does. Epochs are numbered on from
  // Model::epochs.
  const ModelFile *start = nullptr;
  // With threads > 1 each pass reads its examples on a thread of its own,
  // batch_examples at a time, and the evaluations work out the decision
  // values of a batch on up to `threads` threads (the sums stay in order).
  unsigned threads = 1;
  size_t batch_examples = 4096;
};

// The results train_all() gives for the same jobs on the examples held in
// memory (classifier_jobs() per lambda, and per fold of fold_parts() with
// folds), in the order lambda, fold, class, each with its report. Each epoch
// reads the training examples once to train every learner and, in lines
// form or with settings.tol, once more to evaluate (then, in lines form, the
// test file); the summary evaluates once after the last. A pass that stops
// early fails every result with bad data.
std::vector<LearnerResult> train_streamed(const StreamedJob &job);

}  // namespace sorvex

#endif
