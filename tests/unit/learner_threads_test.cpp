// The learner's work on threads: the evaluation pass scores on any number of
// threads to the same bits as one thread's plain sum, and train_all's report
// written as it is made reads as the reports it would have held, in job order,
// for either solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "data_set.h"
#include "learner.h"
#include "one_vs_rest.h"

using namespace sorvex;

namespace {

// n examples of `classes` labels 0..classes-1 (as written), a few pairs each
// over dim features, their values of many magnitudes so that sums in another
// order round differently.
DataSet make_set(size_t n, int classes, int dim, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  DataSet d;
  d.source = "made";
  std::vector<SVector::Pair> row;
  for (size_t k = 0; k < n; k++) {
    int c = static_cast<int>(g() % static_cast<unsigned>(classes));
    row.clear();
    for (int i = static_cast<int>(g() % 5); i < dim; i += 1 + static_cast<int>(g() % 7))
      row.push_back({i, std::ldexp(u(g), static_cast<int>(g() % 20) - 10)});
    // The class leaves a mark on its own feature, so the learners learn something.
    row.push_back({dim + c, 1});
    double y = classes == 2 ? (c ? 1 : -1) : c;
    d.x.add(y, row.data(), row.size());
    d.y.push_back(y);
    (y > 0 ? d.positives : d.negatives)++;
    d.dim = std::max(d.dim, row.back().i + 1);
  }
  d.labels = d.y;
  std::sort(d.labels.begin(), d.labels.end());
  d.labels.erase(std::unique(d.labels.begin(), d.labels.end()), d.labels.end());
  EXPECT_FALSE(match_classes(d.labels, d));
  return d;
}

// sorvex's evaluation pass, one example after another on its own vector.
Evaluation plain_sum(const FVector &w, double bias, int imax, const DataSet &d, int k) {
  Evaluation e;
  for (int i = 0; i <= imax; i++) {
    SVector x = d.x.vector(static_cast<size_t>(i));
    e.add(sgd::HingeLoss(), d.classes[static_cast<size_t>(i)] == k ? 1.0 : -1.0,
          dot(w, x) + bias);
  }
  return e;
}

TEST(LearnerThreads, EvaluationIsTheSameToTheBitOnAnyNumberOfThreads) {
  // More examples than one block of margins, and stretches that end inside one.
  DataSet d = make_set(300001, 3, 60, 7);
  std::mt19937 g(3);
  std::uniform_real_distribution<float> u(-2, 2);
  FVector w(d.dim - 10);  // shorter than the examples: pairs past it score nothing
  for (int i = 0; i < w.size(); i++) w.set(i, u(g));
  const double bias = 0.3;
  for (int imax : {300000, 262144, 131072, 131071, 4095, 0, -1}) {
    SCOPED_TRACE("imax " + std::to_string(imax));
    Evaluation want = plain_sum(w, bias, imax, d, 1);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      Evaluation got = evaluate_class(sgd::LossKind::hinge, w, bias, imax, d, 1, threads);
      EXPECT_EQ(got.examples, want.examples);
      EXPECT_EQ(got.errors, want.errors);
      EXPECT_EQ(bits(got.loss), bits(want.loss));
    }
  }
}

struct Fitted {
  std::string text;  // the report as printed
  std::vector<std::vector<uint64_t>> weights;  // and the bias last
};

std::string masked(const std::string &report) {
  const std::string time = "Total training time ";
  std::string out;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    out += (line.rfind(time, 0) == 0 ? time + "*" : line) + "\n";
  return out;
}

Fitted trained(const std::vector<LearnerJob> &jobs, unsigned threads, bool live) {
  std::ostringstream out;
  std::vector<LearnerResult> results = train_all(jobs, threads, live ? &out : nullptr);
  Fitted r;
  for (const LearnerResult &l : results) {
    EXPECT_FALSE(l.failure);
    if (live) {
      EXPECT_EQ(l.report, "");
    }
    out << l.report;
    std::vector<uint64_t> w;
    for (int i = 0; i < l.model.weights.size(); i++)
      w.push_back(bits(static_cast<float>(l.model.weights.get(i))));
    w.push_back(bits(l.model.bias));
    r.weights.push_back(w);
  }
  r.text = masked(out.str());
  return r;
}

TEST(LearnerThreads, ALiveReportReadsAsTheHeldReportsInJobOrder) {
  struct Shape {
    const char *name;
    int classes;
    LearnerJob::Report report;
    Solver solver;
  };
  for (Shape s : {Shape{"one learner's lines", 2, LearnerJob::Report::lines, Solver::sorvex},
                  Shape{"five learners' summaries", 5, LearnerJob::Report::summary, Solver::sorvex},
                  Shape{"one averaged learner's lines", 2, LearnerJob::Report::lines, Solver::asgd},
                  Shape{"five averaged learners' summaries", 5, LearnerJob::Report::summary,
                        Solver::asgd}}) {
    SCOPED_TRACE(s.name);
    DataSet train = make_set(6000, s.classes, 40, 1), test = make_set(900, s.classes, 40, 2);
    ASSERT_FALSE(match_classes(train.labels, test));
    LearnerSettings settings;
    settings.epochs = 3;
    settings.solver = s.solver;
    std::vector<LearnerJob> jobs = classifier_jobs(settings, train, &test, nullptr, s.report);
    Fitted want = trained(jobs, 1, false);
    ASSERT_FALSE(want.text.empty());
    for (unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(threads);
      Fitted got = trained(jobs, threads, true);
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.weights, want.weights);
    }
  }
}

}  // namespace
