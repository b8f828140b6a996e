// The model tools' learners on examples streamed from their files instead of
// held: the classifier's learners (one_vs_rest.h) trained side by side, one
// read of the training file per epoch, with train_all()'s results bit for bit.
#ifndef SORVEX_STREAMED_LEARNER_H
#define SORVEX_STREAMED_LEARNER_H

#include <vector>

#include "example_source.h"
#include "failure.h"
#include "learner.h"
#include "model_file.h"

// How a file's labels name the training set's classes, as match_classes()
// sets them: the +1 and -1 of a sorvex form name the larger and the smaller
// of two labels; any other label is its place among them, -1 when absent.
struct ClassMap {
  const std::vector<double> *labels = nullptr;  // the training set's, ascending
  bool sorvex_form = false;
  int operator()(double y) const;
};

struct StreamedJob {
  LearnerSettings settings;
  ExampleSource *train = nullptr;
  const SourceCounts *train_counts = nullptr;  // of train's first pass
  bool train_sorvex_form = false;
  ExampleSource *test = nullptr;  // null: none
  const SourceCounts *test_counts = nullptr;
  bool test_sorvex_form = false;
  const std::vector<double> *class_weights = nullptr;  // by class; null: all 1
  // lines for one learner (two labels), summary for one per label.
  LearnerJob::Report report = LearnerJob::Report::lines;
  // Where each learner goes on from (resume), in the learners' order; null:
  // calibrate and start as sorvex does. Epochs are numbered on from
  // Model::epochs.
  const Model *start = nullptr;
};

// The results train_all(classifier_jobs(...)) gives for the same files held
// in memory: one per learner, each with its report. Each epoch reads the
// training file once to train every learner and, in lines form, once more to
// evaluate, then the test file; the summary evaluates once after the last.
// A pass that stops early fails every result with bad data.
std::vector<LearnerResult> train_streamed(const StreamedJob &job);

// The misclassification in percent of m on the examples 0..imax of source,
// as misclassification() (one_vs_rest.h) counts it on the file in memory.
Failure streamed_misclassification(const Model &m, ExampleSource &source, const ClassMap &classes,
                                   int imax, double &percent);

#endif
