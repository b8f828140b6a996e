// The learners of many labels against sorvex's own run on the same data
// relabelled one class against the rest: every bit of each learner and its
// state, and its summary lines; and class weights, which at 1 change nothing
// and otherwise scale an example's hinge step by its own label's weight; and
// the lambda grid made from the data, which warm-starts those learners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "auto_grid.h"
#include "bits.h"
#include "data_set.h"
#include "learner.h"
#include "one_vs_rest.h"
#include "run.h"
#include "sorvex2.h"

using namespace sorvex;

struct SorvexTestAccess {
  static double t(Sorvex &s) { return s.t; }
  static double bscale(Sorvex &s) { return s.bscale; }
  static int skip(Sorvex &s) { return s.skip; }
};

namespace {

struct Rows {
  std::vector<std::vector<std::pair<int, float>>> x;
  std::vector<double> y;
};

// n examples over d features, each labelled by the largest of three planted
// scores among the labels given.
Rows make_rows(int n, int d, unsigned seed, const std::vector<double> &labels) {
  std::mt19937 rng(seed), rule(99);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::vector<double>> planted(labels.size(), std::vector<double>(d));
  for (auto &p : planted)
    for (double &v : p) v = u(rule) * 2 - 1;
  Rows r;
  for (int i = 0; i < n; i++) {
    std::vector<std::pair<int, float>> row;
    std::vector<double> score(labels.size(), 0);
    for (int j = 1; j < d; j++) {
      if (u(rng) > 0.3) continue;
      float v = static_cast<float>(u(rng) * 3);
      row.emplace_back(j, v);
      for (size_t c = 0; c < labels.size(); c++) score[c] += planted[c][static_cast<size_t>(j)] * v;
    }
    size_t best = 0;
    for (size_t c = 1; c < labels.size(); c++)
      if (score[c] > score[best]) best = c;
    if (u(rng) < 0.1) best = static_cast<size_t>(rng() % labels.size());
    r.x.push_back(row);
    r.y.push_back(labels[best]);
  }
  return r;
}

// LIBSVM text with the labels as given, the values as the shortest floats.
void write_libsvm(const std::string &path, const Rows &r) {
  std::string s;
  for (size_t i = 0; i < r.x.size(); i++) {
    s += label_text(r.y[i]);
    for (const auto &p : r.x[i]) {
      char b[48];
      std::snprintf(b, sizeof b, " %d:%.9g", p.first, p.second);
      s += b;
    }
    s += "\n";
  }
  write_gz(path, s);
}

// The binary sorvex form with +1 for the examples of label positive.
void write_binary(const std::string &path, const Rows &r, double positive) {
  std::string s;
  for (size_t i = 0; i < r.x.size(); i++) {
    s += static_cast<char>(r.y[i] == positive ? 1 : 0);
    int32_t n = static_cast<int32_t>(r.x[i].size());
    s.append(reinterpret_cast<const char *>(&n), 4);
    for (const auto &p : r.x[i]) {
      s.append(reinterpret_cast<const char *>(&p.first), 4);
      s.append(reinterpret_cast<const char *>(&p.second), 4);
    }
  }
  write_gz(path, s);
}

struct SorvexOutcome {
  std::string report;
  Sorvex learner{0, 1};
  int examples = 0;
};

SorvexOutcome sorvex_run(const std::string &train, const std::string &test,
                         const LearnerSettings &s) {
  trainfile = train;
  testfile = test;
  lambda = s.lambda;
  epochs = s.epochs;
  maxtrain = s.maxtrain;
  xvec_t().swap(xtrain);
  yvec_t().swap(ytrain);
  xvec_t().swap(xtest);
  yvec_t().swap(ytest);
  dim = 0;
  std::ostringstream out;
  std::streambuf *old = std::cout.rdbuf(out.rdbuf());
  std::streamsize precision = std::cout.precision(6);
  SorvexOutcome r;
  r.learner = train_and_report(r.examples);
  std::cout.rdbuf(old);
  std::cout.precision(precision);
  r.report = out.str();
  return r;
}

// The last "Misclassification" and "Cost" lines after prefix, prefix removed.
std::string last_evaluation(const std::string &report, const std::string &prefix) {
  std::string misc, cost;
  for (const std::string &line : lines(report)) {
    if (line.rfind(prefix + "Misclassification: ", 0) == 0) misc = line.substr(prefix.size());
    if (line.rfind(prefix + "Cost: ", 0) == 0) cost = line.substr(prefix.size());
  }
  return misc + "\n" + cost + "\n";
}

// The last line of report that holds key, or "".
std::string last_line_with(const std::string &report, const std::string &key) {
  std::string found;
  for (const std::string &l : lines(report))
    if (l.find(key) != std::string::npos) found = l;
  return found;
}

::testing::AssertionResult same_learner(const Learned &got, Sorvex &want) {
  if (bits(got.bias) != bits(want.bias_term()))
    return ::testing::AssertionFailure() << "bias " << got.bias << " vs " << want.bias_term();
  if (bits(got.t) != bits(SorvexTestAccess::t(want)) || got.skip != SorvexTestAccess::skip(want) ||
      bits(got.bscale) != bits(SorvexTestAccess::bscale(want)))
    return ::testing::AssertionFailure() << "state";
  const FVector &w = want.weights();
  if (got.weights.size() != w.size()) return ::testing::AssertionFailure() << "dimension";
  const VFloat *g = got.weights, *e = w;
  for (int i = 0; i < w.size(); i++)
    if (bits(g[i]) != bits(e[i])) return ::testing::AssertionFailure() << "weight " << i;
  return ::testing::AssertionSuccess();
}

class OneVsRest : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }
};

// Each learner of K labels is sorvex's learner on the data relabelled as its
// label against the rest: the same bits of weights, bias and state, and its
// summary lines are sorvex's last-epoch lines. Of two labels there is one
// learner, the larger label's.
TEST_F(OneVsRest, EachLearnerIsSorvexOnItsLabelAgainstTheRest) {
  struct Row {
    const char *name;
    std::vector<double> labels;
    LearnerSettings settings;
  } rows[] = {
      {"three labels", {-3, 1, 2.5}, {1e-4, 3, -1}},
      {"four labels, maxtrain, strong lambda", {0, 1, 2, 7}, {0.05, 2, 500}},
      {"two labels", {1, 2}, {1e-3, 2, -1}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Rows train_rows = make_rows(1200, 40, 1, r.labels), test_rows = make_rows(400, 45, 2, r.labels);
    write_libsvm(path("train.svm.gz"), train_rows);
    write_libsvm(path("test.svm.gz"), test_rows);
    std::ostringstream sink;
    DataSet train, test;
    ASSERT_FALSE(load_data_set(path("train.svm.gz"), sink, train));
    ASSERT_FALSE(load_data_set(path("test.svm.gz"), sink, test));
    ASSERT_EQ(train.labels, r.labels);
    ASSERT_FALSE(match_classes(train.labels, test));
    std::vector<LearnerJob> jobs =
        classifier_jobs(r.settings, train, &test, nullptr, LearnerJob::Report::summary);
    std::vector<LearnerResult> got = train_all(jobs);
    ASSERT_EQ(got.size(), r.labels.size() == 2 ? 1u : r.labels.size());
    ModelFile m = classifier_model(r.settings, train, nullptr, got);
    for (size_t k = 0; k < got.size(); k++) {
      double label = r.labels.size() == 2 ? r.labels[1] : r.labels[k];
      SCOPED_TRACE(label);
      ASSERT_FALSE(got[k].failure) << got[k].failure.msg;
      EXPECT_EQ(m.learners[k].label, label);
      write_binary(path("train.bin.gz"), train_rows, label);
      write_binary(path("test.bin.gz"), test_rows, label);
      SorvexOutcome want = sorvex_run(path("train.bin.gz"), path("test.bin.gz"), r.settings);
      EXPECT_EQ(got[k].model.examples, want.examples);
      EXPECT_TRUE(same_learner(got[k].model, want.learner));
      std::string prefix = "Class " + label_text(label) + ": ";
      EXPECT_EQ(got[k].report, prefix + last_line_with(want.report, "Norm: ") + "\n" + prefix +
                                   "train: " + lines(last_evaluation(want.report, "train: "))[0] +
                                   "\n" + prefix + "train: " +
                                   lines(last_evaluation(want.report, "train: "))[1] + "\n" +
                                   prefix + "test:  " +
                                   lines(last_evaluation(want.report, "test:  "))[0] + "\n" +
                                   prefix + "test:  " +
                                   lines(last_evaluation(want.report, "test:  "))[1] + "\n");
    }
  }
}

// All weights 1 give the model without weights to the bit. A weight scales
// the hinge step of its own label's examples: the first step, taken alone,
// is twice as long with weight 2 (the other label's weight plays no part).
TEST_F(OneVsRest, ClassWeightsScaleTheStepsOfTheirOwnLabel) {
  std::vector<double> labels = {1, 2, 3};
  write_libsvm(path("train.svm.gz"), make_rows(900, 30, 3, labels));
  std::ostringstream sink;
  DataSet train;
  ASSERT_FALSE(load_data_set(path("train.svm.gz"), sink, train));
  LearnerSettings s{1e-3, 3, -1};
  std::vector<double> ones(3, 1.0);
  std::vector<LearnerResult> plain =
      train_all(classifier_jobs(s, train, nullptr, nullptr, LearnerJob::Report::none));
  std::vector<LearnerResult> weighed =
      train_all(classifier_jobs(s, train, nullptr, &ones, LearnerJob::Report::none));
  ASSERT_EQ(plain.size(), 3u);
  for (size_t k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    const Learned &a = plain[k].model, &b = weighed[k].model;
    EXPECT_EQ(bits(a.bias), bits(b.bias));
    int differ = 0;
    for (int i = 0; i < a.weights.size(); i++)
      differ += bits(float(a.weights.get(i))) != bits(float(b.weights.get(i)));
    EXPECT_EQ(differ, 0);
  }
  std::vector<double> heavy = {1, 3, 1};
  std::vector<LearnerResult> other =
      train_all(classifier_jobs(s, train, nullptr, &heavy, LearnerJob::Report::none));
  EXPECT_NE(bits(other[0].model.bias), bits(plain[0].model.bias));

  // One step, on example 0 alone.
  LearnerSettings one{1e-3, 1, 1};
  size_t c0 = static_cast<size_t>(train.classes[0]);
  std::vector<double> doubled(3, 8.0);
  doubled[c0] = 2;
  std::vector<LearnerResult> base =
      train_all(classifier_jobs(one, train, nullptr, nullptr, LearnerJob::Report::none));
  std::vector<LearnerResult> twice =
      train_all(classifier_jobs(one, train, nullptr, &doubled, LearnerJob::Report::none));
  for (size_t k = 0; k < 3; k++) {
    SCOPED_TRACE(k);
    const Learned &a = base[k].model, &b = twice[k].model;
    ASSERT_NE(a.bias, 0);
    EXPECT_EQ(b.bias, 2 * a.bias);
    int differ = 0, nonzero = 0;
    for (int i = 0; i < a.weights.size(); i++) {
      differ += b.weights.get(i) != 2 * a.weights.get(i);
      nonzero += a.weights.get(i) != 0;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(nonzero, 0);
  }
}

}  // namespace

// The grid made from the data starts at the largest useful lambda, where the
// weights are near zero: no learner's weights move a margin by much more
// than 1 (the bias does the rest), while a few steps down some do, for two
// labels and for three.
TEST_F(OneVsRest, AutoGridStartsWhereTheWeightsAreNearZero) {
  for (const std::vector<double> &labels : {std::vector<double>{-1, 1}, {1, 2, 3}}) {
    SCOPED_TRACE(labels.size());
    write_libsvm(path("top.svm.gz"), make_rows(300, 20, 5, labels));
    std::ostringstream sink;
    DataSet train;
    ASSERT_FALSE(load_data_set(path("top.svm.gz"), sink, train));
    const double top = largest_useful_lambda(train, nullptr, -1);
    for (double below : {1.0, 30.0}) {
      SCOPED_TRACE(below);
      LearnerSettings s{top / below, 20, -1};
      std::vector<LearnerResult> r =
          train_all(classifier_jobs(s, train, nullptr, nullptr, LearnerJob::Report::none));
      double moved = 0;  // the largest |w . x| of any learner
      std::vector<SVector::Pair> buffer;
      for (const LearnerResult &l : r)
        for (size_t i = 0; i < train.x.size(); i++)
          moved = std::max(moved, std::fabs(dot_pairs(l.model.weights, train.x.pairs(i, buffer))));
      if (below == 1)
        EXPECT_LE(moved, 1.25);
      else
        EXPECT_GT(moved, 2.5);
    }
  }
}

// The walk down: a stretch of lambdas, walked on below when its best is the
// smallest (said in a line), or stopped once `patience` lambdas in a row do
// not lower the error; each line's lambda the last one's divided by the
// factor.
TEST_F(OneVsRest, AutoGridWalksDownStopsAndExtends) {
  write_libsvm(path("walk.svm.gz"), make_rows(240, 20, 4, {-1, 1}));
  std::ostringstream sink;
  DataSet train;
  ASSERT_FALSE(load_data_set(path("walk.svm.gz"), sink, train));
  struct Row {
    const char *name;
    AutoGrid grid;
    bool extended_below;
    size_t most_lambdas;
  } rows[] = {
      {"one stretch of two", {10, 100, 2, 1, 1e-10}, false, 2},
      {"the best at the stretch's end walks on", {10, 100, 2, 2, 1e-10}, true, 4},
      {"stops once the error does not fall", {3.1622776601683795, 1, 30, 1, 1e-300}, false, 30},
  };
  const DataSet none;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::ostringstream out;
    double lambda = 0;
    ModelFile chosen;
    ASSERT_FALSE(auto_grid(r.grid, LearnerSettings{1e-4, 5, -1}, nullptr, train, 3, 1, none,
                           none, 1, false, out, lambda, chosen));
    std::vector<double> tried, errors;
    bool extended = false;
    for (const std::string &l : lines(out.str())) {
      extended = extended || l.rfind("Extending the grid below ", 0) == 0;
      double x, e;
      if (std::sscanf(l.c_str(), "Lambda %lf: 3-fold validation misclassification %lf%%", &x,
                      &e) == 2) {
        tried.push_back(x);
        errors.push_back(e);
      }
    }
    ASSERT_GE(tried.size(), 2u) << out.str();
    EXPECT_EQ(extended, r.extended_below) << out.str();
    EXPECT_LE(tried.size(), r.most_lambdas) << out.str();
    for (size_t k = 1; k < tried.size(); k++)
      EXPECT_NEAR(tried[k - 1] / tried[k], r.grid.factor, 1e-3 * r.grid.factor);
    if (r.grid.patience == 1) {
      // Stopped at the first lambda after the error moved that did not lower it.
      size_t n = tried.size();
      EXPECT_LT(n, r.most_lambdas) << out.str();
      double best = *std::min_element(errors.begin(), errors.end() - 1);
      EXPECT_GE(errors[n - 1], best) << out.str();
    }
    EXPECT_TRUE(std::any_of(tried.begin(), tried.end(),
                            [lambda](double x) { return std::fabs(x - lambda) <= 1e-5 * x; }));
  }
}
