// The learners of one sorvex-fit-mpi job as every rank holds them: the same
// state on all ranks between passes, a pass over the rank's own examples, the
// average over the ranks, and the sums the report divides.
#ifndef SORVEX_MPI_LEARNERS_H
#define SORVEX_MPI_LEARNERS_H

#include <ostream>
#include <vector>

#include "failure.h"
#include "model_file.h"
#include "rank_examples.h"
#include "sgd.h"

namespace sorvex {

class MpiLearners {
 public:
  // For two labels one learner (the larger label against the smaller), for
  // more one per label against the rest, each starting as sorvex's does on
  // the loss. class_weights (by place in labels; empty: all 1) scale the step
  // of each example by its own label's weight, in every learner.
  MpiLearners(sgd::LossKind loss, double lambda, int dim, std::vector<double> labels,
              std::vector<double> class_weights);

  // Starts every learner where the model's left it (-resume): its weights
  // (sized to the dimension), bias and schedule; no calibration follows.
  // The model's labels are the learners'.
  void resume(const ModelFile &prior);

  // Sets skip and bscale of every learner from rank 0's examples, as one
  // process sets them from its first examples (reading no more of them than
  // the calibration looks at), and sends them to all ranks, where each
  // learner bounds its start for a smooth loss (sgd::start_bound); rank 0 writes
  // sorvex's calibration lines on report. Every rank calls it; only rank 0
  // reads, and only it can fail (failed: the file).
  Failure calibrate(std::ostream &report, RankExamples &data, bool root, std::string &failed);
  // One pass of every learner that has not stopped over this rank's
  // examples, side by side. Every
  // rank starts at the same t and ends at t + examples, the count of all
  // ranks' examples: the schedule counts every example the job has seen, so
  // that with one rank it is sorvex-fit's. With class weights, an example
  // whose label is none of the training set's fails the pass (bad data,
  // failed naming the rank's files) before it is taken.
  Failure train_pass(RankExamples &data, long long examples, std::string &failed);
  // Replaces every weight and bias of a learner that has not stopped by its
  // mean over the ranks, summed in rank order (sum_in_rank_order) and divided
  // by the number of ranks; a stopped learner's stay as they are.
  void mix(int ranks);

  // -tol after a pass, on the training sums of the report (summed over the
  // ranks, so every rank decides alike): a learner stops when its cost fell
  // by less than tol relative to the pass before, as sorvex-fit's learner
  // decides (never after the first pass of the run). Returns the labels of
  // the learners that stopped now.
  std::vector<double> settle(const std::vector<double> &train_sums, double tol);
  bool all_stopped() const;
  // The most passes any learner ran in this job.
  int passes() const;

  // This rank's sums for the report: examples, errors, then each learner's
  // summed loss. Summed over the ranks they give misclassification()
  // and cost().
  Failure evaluation_sums(RankExamples &data, std::vector<double> &sums, std::string &failed) const;
  double misclassification(const std::vector<double> &sums) const;
  // sorvex's cost of each learner, summed over the learners.
  double cost(const std::vector<double> &sums) const;
  double learner_cost(const std::vector<double> &sums, size_t k) const;

  // The model of the learners as they stand, with their class weights.
  ModelFile model(int epochs, int examples) const;

 private:
  // train_pass() and evaluation_sums() on the loss's policy.
  template <class Loss>
  Failure train_pass(const Loss &policy, RankExamples &data, long long examples,
                     std::string &failed);
  template <class Loss>
  Failure evaluation_sums(const Loss &policy, RankExamples &data, std::vector<double> &sums,
                          std::string &failed) const;

  struct Learner : sgd::Learner {
    using sgd::Learner::Learner;
    double label = 0;  // scored as +1
    // -tol: stopped learners neither train nor mix; the cost after the pass
    // before, once a pass of this job is costed.
    bool stopped = false;
    int passes = 0;
    bool costed = false;
    double cost = 0;
  };

  sgd::LossKind loss;
  double lambda;
  int dim;
  std::vector<double> labels;
  std::vector<double> weights;  // by place in labels; empty: all 1
  std::vector<Learner> learners;
};

}  // namespace sorvex

#endif
