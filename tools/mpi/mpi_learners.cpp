#include "mpi_learners.h"

#include <mpi.h>

#include "evaluation.h"
#include "pass_report.h"
#include "rank_order_sum.h"

MpiLearners::MpiLearners(double lambda, int dim, std::vector<double> labels_)
    : lambda(lambda), dim(dim), labels(std::move(labels_)) {
  std::vector<double> scored;
  if (labels.size() == 2)
    scored.push_back(labels.back());
  else
    scored = labels;
  for (double label : scored) {
    Learner l;
    l.label = label;
    l.t = sgd::start_t(lambda);
    l.w = FVector(dim);
    learners.push_back(l);
  }
}

void MpiLearners::calibrate(std::ostream &report, const xvec_t &x, bool root) {
  // Calibration reads the examples only, not their labels: one result for
  // every learner.
  Learner &l = learners[0];
  if (root) {
    sgd::ReportLines lines(report);
    sgd::Variables v{l.t, lambda, l.w, l.bias, l.bscale, l.skip, l.count};
    sgd::calibrate(lines, v, 0, static_cast<int>(x.size()) - 1, x);
  }
  MPI_Bcast(&l.skip, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&l.bscale, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  for (Learner &k : learners) {
    k.skip = l.skip;
    k.bscale = l.bscale;
  }
}

void MpiLearners::train_pass(const xvec_t &x, const std::vector<double> &y, long long examples) {
  sgd::NoReport none;
  int imax = static_cast<int>(x.size()) - 1;
  y_k.resize(y.size());
  for (Learner &l : learners) {
    for (size_t i = 0; i < y.size(); i++) y_k[i] = y[i] == l.label ? 1.0 : -1.0;
    double t = l.t;
    sgd::Variables v{l.t, lambda, l.w, l.bias, l.bscale, l.skip, l.count};
    sgd::train_pass(none, "", v, 0, imax, x, y_k);
    l.t = t + static_cast<double>(examples);
  }
}

void MpiLearners::mix(int ranks) {
  if (ranks == 1) return;
  const size_t d = static_cast<size_t>(dim);
  std::vector<double> all(learners.size() * (d + 1));
  for (size_t k = 0; k < learners.size(); k++) {
    const VFloat *w = learners[k].w;
    for (size_t j = 0; j < d; j++) all[k * (d + 1) + j] = w[j];
    all[k * (d + 1) + d] = learners[k].bias;
  }
  sum_in_rank_order(MPI_COMM_WORLD, all);
  for (size_t k = 0; k < learners.size(); k++) {
    VFloat *w = learners[k].w;
    for (size_t j = 0; j < d; j++) w[j] = static_cast<VFloat>(all[k * (d + 1) + j] / ranks);
    learners[k].bias = all[k * (d + 1) + d] / ranks;
  }
}

int MpiLearners::predicted(const SVector &x) const {
  if (learners.size() == 1) return dot(learners[0].w, x) + learners[0].bias > 0 ? 1 : 0;
  int best = 0;
  double top = 0;
  for (size_t k = 0; k < learners.size(); k++) {
    double s = dot(learners[k].w, x) + learners[k].bias;
    if (k == 0 || s > top) {
      top = s;
      best = static_cast<int>(k);
    }
  }
  return best;
}

std::vector<double> MpiLearners::evaluation_sums(const xvec_t &x,
                                                 const std::vector<double> &y) const {
  std::vector<double> sums(2 + learners.size());
  sums[0] = static_cast<double>(x.size());
  if (learners.size() == 1) {
    Evaluation e;
    const Learner &l = learners[0];
    for (size_t i = 0; i < x.size(); i++) e.add(y[i] == l.label ? 1 : -1, dot(l.w, x[i]) + l.bias);
    sums[1] = static_cast<double>(e.errors);
    sums[2] = e.loss;
    return sums;
  }
  long long errors = 0;
  for (size_t i = 0; i < x.size(); i++)
    if (labels[static_cast<size_t>(predicted(x[i]))] != y[i]) errors++;
  sums[1] = static_cast<double>(errors);
  for (size_t k = 0; k < learners.size(); k++) {
    Evaluation e;
    const Learner &l = learners[k];
    for (size_t i = 0; i < x.size(); i++) e.add(y[i] == l.label ? 1 : -1, dot(l.w, x[i]) + l.bias);
    sums[2 + k] = e.loss;
  }
  return sums;
}

double MpiLearners::misclassification(const std::vector<double> &sums) const {
  return sums[1] * 100 / sums[0];
}

double MpiLearners::cost(const std::vector<double> &sums) const {
  double c = 0;
  for (size_t k = 0; k < learners.size(); k++) {
    Evaluation e;
    e.examples = static_cast<long long>(sums[0]);
    e.loss = sums[2 + k];
    c += e.cost(lambda, dot(learners[k].w, learners[k].w));
  }
  return c;
}

Model MpiLearners::model(int epochs, int examples) const {
  Model m;
  m.lambda = lambda;
  m.epochs = epochs;
  m.examples = examples;
  m.bias = learners[0].bias;
  m.weights = learners[0].w;
  return m;
}
