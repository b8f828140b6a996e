// The model tools' learner: sorvex's run of calibration and epochs for one
// class against the rest of a data set, on settings given as values, its
// report written or buffered, and train_all() for a list of such jobs.
#ifndef SORVEX_LEARNER_H
#define SORVEX_LEARNER_H

#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "data_set.h"
#include "evaluation.h"
#include "failure.h"
#include "learner_state.h"
#include "loss.h"
#include "progress_tally.h"
#include "sorvex/parameters.h"
#include "vectors.h"

namespace sorvex {

namespace asgd {
struct AveragedState;
}

struct LearnerSettings {
  double lambda = 1e-4;
  int epochs = 5;
  int maxtrain = -1;  // above 0: the passes run over the first maxtrain examples only
  // Above 0: stop after the epoch that lowered the training cost by less than
  // tol relative to the epoch before (epochs stays the most).
  double tol = 0;
  sgd::LossKind loss = sgd::LossKind::hinge;
  Solver solver = Solver::sorvex;
};

// The learner's state after the last epoch (its weights sized by the
// training set's dimension), and how it got there.
struct Learned : sgd::LearnerState {
  long long examples = 0;  // the training examples the passes ran over
  int epochs = 0;    // the epochs done
  // The training cost's fall over the last epoch relative to the epoch before,
  // when the costs of both were computed (a report of lines, or tol); else NaN.
  double last_fall = std::numeric_limits<double>::quiet_NaN();
  // The averaged learner's: its state to go on from, and the training cost's
  // change over the stopping rule's last epochs relative to its whole fall.
  std::shared_ptr<const asgd::AveragedState> averaged;
  double recent_change = std::numeric_limits<double>::quiet_NaN();
  // The largest x.x its calibration saw (that of the learner it went on
  // from), which bounds a smooth loss's steps (sgd::bounded_t) when another
  // lambda's schedule starts from it.
  double largest_xx = 0;
};

// One binary learner to train: the examples of one class of train against
// all the others, each example's step scaled by its own class's weight.
// The examples' classes are read from train->classes and test->classes
// (match_classes()), so that no label is copied per learner.
struct LearnerJob {
  enum class Report {
    none,     // nothing, and no evaluation pass
    lines,    // sorvex's report from the calibration on, as learn() writes it
    summary,  // after the last epoch only: "<prefix>Norm: N, Bias: B" and the
              // evaluation lines of the training stretch and of test, each
              // line after prefix ("Class 3: train: Misclassification: X%.")
  };
  LearnerSettings settings;
  const DataSet *train = nullptr;
  const DataSet *test = nullptr;  // null or empty: none
  int positive = 0;               // the class scored +1, a place in train->labels
  const std::vector<double> *class_weights = nullptr;  // by class; null: every example weighs 1
  Report report = Report::none;
  std::string prefix;  // of the summary's lines
  // Where the learner goes on from (-resume): its weights, bias and schedule
  // after epochs_done epochs, with no calibration, the epochs numbered on from
  // there. Null: calibrate and start as sorvex does.
  const Learned *start = nullptr;
  // With start, the averaged learner's state to go on from (solver asgd).
  const asgd::AveragedState *averaged_start = nullptr;
  int epochs_done = 0;
};

struct LearnerResult {
  Failure failure;  // as learn() fails
  Learned model;
  // The job's lines, held until the caller prints them; empty when train_all
  // wrote them as they were made.
  std::string report;
  double seconds = 0;  // the time of the training passes
};

// Scores the examples 0..imax of d with w and bias against their labels of
// class k (a place in the training set's labels, as d.classes holds them)
// against the rest, as sorvex's evaluation pass adds them up on the loss.
// The margins may be worked out on up to `threads` threads; they are added
// up in example order, so that every figure is the same for any number.
Evaluation evaluate_class(sgd::LossKind loss, const FVector &w, double bias, int imax,
                          const DataSet &d, int k, unsigned threads = 1);

// Runs the jobs, which share no mutable state (each writes only its own
// result; the data sets and weights are read), on up to `threads` threads,
// and returns their results in the jobs' order. Without live each job's
// report is buffered in its result, so that printing them in order reads as
// one thread's run; with live the reports are written on it as they are
// made, in the same order and bytes (the first unfinished job's lines at
// once, a later job's once every job before it is done). Threads that the
// jobs leave idle score their evaluation passes. Out of memory in a job
// throws std::bad_alloc here, once the threads have stopped.
// A tally, when given, is told of each job's epochs and of each job done.
std::vector<LearnerResult> train_all(const std::vector<LearnerJob> &jobs, unsigned threads = 1,
                                     std::ostream *live = nullptr, ProgressTally *tally = nullptr);

// Trains the larger label of train (its +1, for sorvex's data) against the
// other as sorvex does and sets model. With a report stream it writes sorvex's
// lines from the calibration on: per epoch the pass, the total training time
// and the evaluation on the training stretch, then on test when it holds
// examples; it stops after an epoch whose lines the stream did not take.
// Without one it writes nothing and runs no evaluation pass. Fails with
// exit_status::failure when train holds no example (after the lines up to
// the first pass, as sorvex stops there).
Failure learn(const LearnerSettings &settings, const DataSet &train, const DataSet &test,
              std::ostream *report, Learned &model);

}  // namespace sorvex

#endif
