/*
 * Trains one linear learner per scored label by stochastic gradient passes that each MPI rank runs
 * over its own examples, then averages the results. A job first calls resume() or calibrate(),
 * then for each epoch train_pass(), mix(), evaluation_sums() and, with a tolerance, settle();
 * model() gathers the end state. Between passes the ranks hold equal learners, and the later steps
 * rely on that: averaging, costs and stopping decisions are worked out on each rank from reduced
 * values, without sending the decision itself. calibrate() and mix() are collective, so every rank
 * has to reach them in the same order.
 */
#include "mpi_learners.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>

#include "data_set.h"
#include "evaluation.h"
#include "exit_status.h"
#include "job_runner.h"
#include "pair_run.h"
#include "pass_report.h"
#include "rank_order_sum.h"

namespace sorvex {

// labels must be ascending: back() is taken as the larger of two, and train_pass() searches them
// by bisection. With more than two, learner k scores labels[k], which evaluation_sums() relies on
// to turn the best learner into a label. Labels {1, 2, 5} give three learners; {-1, 1} give one,
// with 1 as its positive side.
MpiLearners::MpiLearners(sgd::LossKind loss, double lambda, int dim, std::vector<double> labels_,
                         std::vector<double> class_weights)
    : loss(loss),
      lambda(lambda),
      dim(dim),
      labels(std::move(labels_)),
      weights(std::move(class_weights)) {
  std::vector<double> scored;
  if (labels.size() == 2)
    scored.push_back(labels.back());
  else
    scored = labels;
  sgd::with_loss(loss, [&](const auto &policy) {
    for (double label : scored) {
      Learner l(policy, dim, lambda);
      l.label = label;
      learners.push_back(l);
    }
  });
}

// Learners are matched by position, not by label, so the prior's must be in the same order.
void MpiLearners::resume(const ModelFile &prior) {
  for (size_t k = 0; k < learners.size() && k < prior.learners.size(); k++)
    learners[k].resume(prior.learners[k].dense_state());
}

Failure MpiLearners::calibrate(std::ostream &report, RankExamples &data, bool root,
                               std::string &failed) {
  // Calibration reads the examples only, not their labels: one result for
  // every learner. The first examples are held, their number doubling until
  // the calibration stops before their end or they are all of them.
  using sgd::npairs_of;
  using sgd::pairs_of;
  Learner &l = learners[0];
  Failure f;
  double xx = 0;  // the largest x.x the calibration saw
  if (root && data.held()) {
    // Held examples are calibrated on where they lie, as sorvex-fit does.
    sgd::ReportLines lines(report);
    sgd::Variables v = l.variables();
    xx = sgd::calibrate(lines, v, 0, static_cast<int>(data.store().size()) - 1, data.store());
  } else if (root) {
    // Streamed examples are copied here because the calibration takes them by index. Only as many
    // are kept as it turns out to need.
    xvec_t held;
    size_t want = 1024;
    for (;;) {
      held.clear();
      f = data.each(
          [&](double, const auto &x) {
            held.push_back(SVector::of_pairs(pairs_of(x), npairs_of(x)));
            return held.size() < want;
          },
          failed);
      if (f) break;
      // With 5000 examples the rounds hold 1024, 2048, 4096 and then all 5000, unless one of the
      // first three already suffices. A calibration that used every held example might have gone
      // on to further ones, so its result counts only if no more exist.
      bool whole = static_cast<long long>(held.size()) >= data.size();
      // Takes the place of the report during a trial, keeping just the number of examples used, so
      // that abandoned trials print nothing.
      struct Count {
        double n = 0;
        void calibrating() {}
        void calibrated(double examples, int, double) { n = examples; }
      } count;
      // The trial runs on a copy, which leaves l in its starting state for the calibration that
      // counts.
      Learner probe = l;
      sgd::Variables pv = probe.variables();
      sgd::calibrate(count, pv, 0, static_cast<int>(held.size()) - 1, held);
      if (whole || count.n < static_cast<double>(held.size())) break;
      want *= 2;
    }
    if (!f) {
      sgd::ReportLines lines(report);
      sgd::Variables v = l.variables();
      xx = sgd::calibrate(lines, v, 0, static_cast<int>(held.size()) - 1, held);
    }
  }
  // These broadcasts run even when rank 0 failed to read: the other ranks are already waiting in
  // them and would hang if it returned early. The failure goes back to the caller, which has the
  // ranks agree on it.
  MPI_Bcast(&l.skip, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(&l.bscale, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  MPI_Bcast(&xx, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  // The bound is worked out on each rank from the broadcast values, after skip and bscale are in
  // place, so its outcome need not be sent.
  sgd::with_loss(loss, [&](const auto &policy) {
    for (Learner &k : learners) {
      k.skip = l.skip;
      k.bscale = l.bscale;
      sgd::start_bound(policy, k.variables(), xx);
    }
  });
  return f;
}

Failure MpiLearners::train_pass(RankExamples &data, long long examples, std::string &failed) {
  return sgd::with_loss(
      loss, [&](const auto &policy) { return train_pass(policy, data, examples, failed); });
}

template <class Loss>
Failure MpiLearners::train_pass(const Loss &policy, RankExamples &data, long long examples,
                                std::string &failed) {
  std::vector<sgd::Variables> v;
  std::vector<double> t0;
  std::vector<size_t> active;
  for (size_t k = 0; k < learners.size(); k++) {
    Learner &l = learners[k];
    l.count = l.skip;
    // The starting t is kept because the steps move t by this rank's examples only, and the end
    // value is set from it below.
    t0.push_back(l.t);
    v.push_back(l.variables());
    if (!l.stopped) active.push_back(k);
  }
  const double *by_class = weights.empty() ? nullptr : weights.data();
  Failure unknown;
  Failure f = data.each(
      [&](double y, const auto &x) {
        // The example's own label's weight, in every learner; a label
        // outside the training set's has none.
        double weight = 1;
        if (by_class) {
          // For labels {1, 3, 7}, y = 3 is found at place 1 and takes by_class[1]; y = 5 lands on
          // 7, differs, and ends the pass. Without class weights there is no such search, and an
          // unknown label is simply a negative example for every learner.
          auto at = std::lower_bound(labels.begin(), labels.end(), y);
          if (at == labels.end() || *at != y) {
            unknown = Failure(exit_status::bad_data,
                              "label " + label_text(y) + " is none of the training set's labels");
            return false;
          }
          weight = by_class[at - labels.begin()];
        }
        for (size_t k : active)
          sgd::step(policy, v[k], learners[k].skip, x, y == learners[k].label ? 1.0 : -1.0,
                    weight);
        return true;
      },
      failed);
  if (!f && unknown) {
    // Which of the rank's files it came from the pass does not tell.
    failed.clear();
    for (const std::string &file : data.shards().files)
      failed += (failed.empty() ? "" : ", ") + file;
    return unknown;
  }
  for (size_t k : active) {
    // If t starts at 100 and two ranks hold 30 and 20 examples, both end at 150, whatever their
    // own share, so the next pass starts from one t everywhere.
    learners[k].t = t0[k] + static_cast<double>(examples);
    learners[k].passes++;
  }
  return f;
}

// With one rank the weights are left untouched. Otherwise each active learner takes d + 1 places
// in one buffer, its weights and then its bias: with d = 3, the second learner's bias is at 1 * 4
// + 3 = 7. The ranks' buffers line up because settle() stops the same learners on all of them.
void MpiLearners::mix(int ranks) {
  if (ranks == 1) return;
  // Only the learners still training: every rank holds a stopped one's
  // weights alike, which an average would round.
  std::vector<Learner *> active;
  for (Learner &l : learners)
    if (!l.stopped) active.push_back(&l);
  if (active.empty()) return;
  const size_t d = static_cast<size_t>(dim);
  std::vector<double> all(active.size() * (d + 1));
  for (size_t k = 0; k < active.size(); k++) {
    const VFloat *w = active[k]->weights;
    for (size_t j = 0; j < d; j++) all[k * (d + 1) + j] = w[j];
    all[k * (d + 1) + d] = active[k]->bias;
  }
  sum_in_rank_order(MPI_COMM_WORLD, all);
  for (size_t k = 0; k < active.size(); k++) {
    VFloat *w = active[k]->weights;
    // The sum is divided as a double and narrowed to VFloat only once, at the end.
    for (size_t j = 0; j < d; j++) w[j] = static_cast<VFloat>(all[k * (d + 1) + j] / ranks);
    active[k]->bias = all[k * (d + 1) + d] / ranks;
  }
}

std::vector<double> MpiLearners::settle(const std::vector<double> &train_sums, double tol) {
  std::vector<double> stopped;
  for (size_t k = 0; k < learners.size(); k++) {
    Learner &l = learners[k];
    if (l.stopped) continue;
    double now = learner_cost(train_sums, k);
    // The first call only records a cost, since there is nothing yet to compare it with.
    if (l.costed) {
      double fall = (l.cost - now) / l.cost;
      // A cost going from 0.500 to 0.499 changes by 0.002 and stops the learner at tol 0.01; a
      // rise to 0.6 changes by 0.2 and lets it go on. The negated test also stops a learner whose
      // cost was and stays 0, where the quotient is not a number.
      if (tol > 0 && !(std::fabs(fall) >= tol)) {
        l.stopped = true;
        stopped.push_back(l.label);
      }
    }
    l.cost = now;
    l.costed = true;
  }
  return stopped;
}

bool MpiLearners::all_stopped() const {
  return std::all_of(learners.begin(), learners.end(), [](const Learner &l) { return l.stopped; });
}

int MpiLearners::passes() const {
  int most = 0;
  for (const Learner &l : learners) most = std::max(most, l.passes);
  return most;
}

Failure MpiLearners::evaluation_sums(RankExamples &data, std::vector<double> &sums,
                                     std::string &failed) const {
  return sgd::with_loss(
      loss, [&](const auto &policy) { return evaluation_sums(policy, data, sums, failed); });
}

template <class Loss>
Failure MpiLearners::evaluation_sums(const Loss &policy, RankExamples &data,
                                     std::vector<double> &sums, std::string &failed) const {
  sums.assign(2 + learners.size(), 0);
  const size_t n_learners = learners.size();
  std::vector<Evaluation> e(n_learners);
  long long errors = 0;
  // Adds an example of label y whose learners score score(k), in order.
  auto add = [&](double y, const auto &score) {
    int best = 0;
    double top = 0;
    for (size_t k = 0; k < n_learners; k++) {
      double s = score(k);
      e[k].add(policy, y == learners[k].label ? 1 : -1, s);
      // On equal scores the earlier learner stays best, so a tie goes to the smaller label.
      if (k == 0 || s > top) {
        top = s;
        best = static_cast<int>(k);
      }
    }
    if (n_learners > 1 && labels[static_cast<size_t>(best)] != y) errors++;
  };
  Failure f;
  if (data.held()) {
    // The scores of a block of examples worked out on the threads, each the
    // double one thread computes, then added up here in example order.
    const ExampleStore &x = data.store();
    const size_t n = x.size();
    // A block holds about a million scores: with 10 learners 104857 examples, cut into jobs of
    // 409. The lower limits of 1024 and 16 keep blocks and jobs from shrinking to almost nothing
    // when there are thousands of learners.
    const size_t block = std::max<size_t>(1024, (size_t{1} << 20) / n_learners);
    const size_t part = std::max<size_t>(16, 4096 / n_learners);
    std::vector<double> scores;
    for (size_t first = 0; first < n; first += block) {
      const size_t last = std::min(n, first + block);
      scores.resize((last - first) * n_learners);
      // The count of jobs is rounded up and the last one cut at the block's end. Each job writes
      // only its own rows of scores, so the threads share no element.
      run_jobs<char>((last - first + part - 1) / part, data.thread_count(), [&](size_t j, char &) {
        const size_t from = first + j * part, to = std::min(last, from + part);
        for (size_t i = from; i < to; i++)
          for (size_t k = 0; k < n_learners; k++)
            scores[(i - first) * n_learners + k] =
                dot_pairs(learners[k].weights, x.pairs(i)) + learners[k].bias;
      });
      for (size_t i = first; i < last; i++)
        add(x.label(i), [&](size_t k) { return scores[(i - first) * n_learners + k]; });
    }
  } else {
    f = data.each(
        [&](double y, const auto &x) {
          using sgd::dot_example;
          add(y, [&](size_t k) {
            return dot_example(learners[k].weights, x) + learners[k].bias;
          });
          return true;
        },
        failed);
  }
  sums[0] = static_cast<double>(e[0].examples);
  // A single learner errs by the sign test in Evaluation; several err when the best-scoring label
  // is not the example's, which no one learner can tell.
  sums[1] = static_cast<double>(n_learners == 1 ? e[0].errors : errors);
  for (size_t k = 0; k < n_learners; k++) sums[2 + k] = e[k].loss;
  return f;
}

// Expects sums already added over the ranks: 3 errors in 200 examples give 1.5. Averaging each
// rank's own percentage would weigh unequal shards alike.
double MpiLearners::misclassification(const std::vector<double> &sums) const {
  return sums[1] * 100 / sums[0];
}

// The loss comes from the sums but the weights' norm from the learner as it stands, so the sums
// must have been taken on these same weights, before another pass.
double MpiLearners::learner_cost(const std::vector<double> &sums, size_t k) const {
  Evaluation e;
  e.examples = static_cast<long long>(sums[0]);
  e.loss = sums[2 + k];
  return e.cost(lambda, dot(learners[k].weights, learners[k].weights));
}

double MpiLearners::cost(const std::vector<double> &sums) const {
  double c = 0;
  for (size_t k = 0; k < learners.size(); k++) c += learner_cost(sums, k);
  return c;
}

ModelFile MpiLearners::model(int epochs, int examples) const {
  ModelFile m;
  m.loss = loss;
  m.lambda = lambda;
  m.epochs = epochs;
  m.examples = examples;
  m.dimension = dim;
  m.labels = labels;
  // Without class weights the model still gets an explicit 1 for each label.
  m.class_weights = weights.empty() ? std::vector<double>(labels.size(), 1.0) : weights;
  for (const Learner &l : learners) {
    ClassLearner c;
    c.state() = l.state();
    c.label = l.label;
    m.learners.push_back(c);
  }
  return m;
}

}  // namespace sorvex
