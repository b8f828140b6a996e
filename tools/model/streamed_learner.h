// The model tools' learner on examples streamed from their files instead of
// held: the same calibration, passes and report as learn() (learner.h), bit
// for bit, with memory for the model, the calibration's examples and a reader.
#ifndef SORVEX_STREAMED_LEARNER_H
#define SORVEX_STREAMED_LEARNER_H

#include <ostream>

#include "example_source.h"
#include "failure.h"
#include "learner.h"
#include "vectors.h"

// Where a learner resumes: its state after epochs_done epochs.
struct LearnerStart {
  double t = 0;
  int skip = 0;
  double bscale = 0;
  FVector w;
  double bias = 0;
  int epochs_done = 0;
};

struct StreamedJob {
  LearnerSettings settings;
  ExampleSource *train = nullptr;
  const SourceCounts *train_counts = nullptr;  // of train's first pass
  ExampleSource *test = nullptr;               // null: none
  const SourceCounts *test_counts = nullptr;
  const LearnerStart *start = nullptr;  // null: calibrate and start as sorvex does
};

// What a streamed run ends with: the model and the schedule's state after
// its last epoch.
struct StreamedResult {
  Learned model;
  double t = 0;
  int skip = 0;
  double bscale = 0;
};

// Trains the larger label of the training file against the other, as learn()
// does on the file held in memory; with start, goes on from it with no
// calibration, numbering the epochs on from start->epochs_done. Each epoch
// reads the training file once to train and, with a report, once more to
// evaluate, then the test file. Fails as learn() does, and with bad data
// when a pass stops early.
Failure learn_streamed(const StreamedJob &job, std::ostream *report, StreamedResult &result);

#endif
