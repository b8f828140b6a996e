// The learner's work on threads: the evaluation pass scores on any number of
// threads to the same bits as one thread's plain sum, train_all's report
// written as it is made reads as the reports it would have held, in job order,
// for either solver, its progress tells each part once, when its last job is
// done, and a CSR matrix read in place, checked on threads, trains the model
// of the same rows of pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "data_set.h"
#include "learner.h"
#include "one_vs_rest.h"
#include "run.h"
#include "sorvex/sorvex.h"
#include "progress_tally.h"
#include "sorvex/progress.h"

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

// A CSR matrix of the types numpy holds, its offsets starting at base (a
// slice of a larger matrix), and the same rows as the library's rows of
// pairs ended by index -1, values rounded to float and zeros left out.
template <class Offset, class Value>
struct Csr {
  std::vector<Offset> offsets;
  std::vector<int> indices;
  std::vector<Value> values;
  std::vector<double> labels;
  std::vector<uint64_t> ended_offsets{0};
  std::vector<sorvex::Feature> ended;
};

// rows examples over dim features, one in every empty_every (0: none) of
// no pairs; with zeros, some values exactly 0 or rounding to a float 0.
template <class Offset, class Value>
Csr<Offset, Value> make_csr(int rows, int dim, int classes, int empty_every, bool zeros,
                            Offset base) {
  Csr<Offset, Value> m;
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(0, 1);
  m.indices.assign(static_cast<size_t>(base), -5);  // what lies before the slice
  m.values.assign(static_cast<size_t>(base), Value(99));
  m.offsets.push_back(base);
  for (int k = 0; k < rows; k++) {
    const int c = static_cast<int>(g() % static_cast<unsigned>(classes));
    m.labels.push_back(classes == 2 ? (c ? 1 : -1) : c + 1);
    if (!(empty_every && k % empty_every == 0)) {
      for (int i = static_cast<int>(g() % 4); i < dim; i += 1 + static_cast<int>(g() % 6)) {
        // Values of more digits than a float holds, leaning on the class.
        Value v = static_cast<Value>((u(g) - 0.5) / 3 + (i % classes == c ? 0.7 : 0));
        if (zeros && g() % 9 == 0) v = g() % 2 ? Value(0) : static_cast<Value>(1e-60);
        m.indices.push_back(i);
        m.values.push_back(v);
        const float f = static_cast<float>(v);
        if (f != 0) m.ended.push_back(sorvex::Feature{i, f});
      }
    }
    m.offsets.push_back(static_cast<Offset>(m.indices.size()));
    m.ended.push_back(sorvex::Feature{-1, 0});
    m.ended_offsets.push_back(m.ended.size());
  }
  return m;
}

struct CsrCase {
  const char *name;
  bool wide_offsets, double_values;
  int classes, empty_every;
  bool zeros;
  int base;
  std::function<void(sorvex::Parameters &)> set;
};

void PrintTo(const CsrCase &c, std::ostream *out) { *out << c.name; }

class CsrView : public ::testing::TestWithParam<CsrCase> {};

// The model file of training on problem as p asks, after the lines the
// library printed (its report's costs, the margins summed), times masked;
// with report, only the report's.
std::string trained(sorvex::Problem &problem, const sorvex::Parameters &p, const std::string &path,
                    std::string *report = nullptr) {
  std::string lines;
  sorvex::set_print_function([&](sorvex::Channel c, const std::string &text) {
    lines += text.rfind("Total training time", 0) == 0 ? "Total training time\n" : text;
    if (report && c == sorvex::Channel::report) *report += text;
    return true;
  });
  sorvex::Model model;
  Failure f = p.lambdas.empty() ? sorvex::train(problem, p, model)
                                : sorvex::cross_validate(problem, p, model);
  sorvex::set_print_function({});
  EXPECT_FALSE(f) << sorvex::described(f);
  EXPECT_FALSE(model.save(path));
  return lines + read_file(path);
}

template <class Offset, class Value>
void same_model_from_view(const CsrCase &c) {
  Csr<Offset, Value> m = make_csr<Offset, Value>(300, 40, c.classes, c.empty_every, c.zeros,
                                                 static_cast<Offset>(c.base));
  sorvex::Parameters p;
  c.set(p);
  const size_t rows = m.labels.size();
  sorvex::Problem in_place, pairs;
  ASSERT_FALSE(sorvex::Problem::csr_view(rows, m.offsets.data(), m.indices.data(), m.values.data(),
                                         m.labels.data(), in_place, 3));
  ASSERT_FALSE(sorvex::Problem::view(rows, m.ended_offsets.data(), m.ended.data(), m.labels.data(),
                                     pairs));
  EXPECT_EQ(in_place.dimension(), pairs.dimension());
  EXPECT_EQ(in_place.data().x.viewed(), !c.zeros) << "read in place unless a value is zero";
  const std::vector<Value> before = m.values;
  const std::string dir = scratch_dir();
  const std::string want = trained(pairs, p, dir + "/pairs.model");
  EXPECT_EQ(trained(in_place, p, dir + "/view.model"), want);
  // Only dividing by scale factors copies the matrix.
  EXPECT_EQ(in_place.data().x.viewed(), !c.zeros && p.scaling == sorvex::Scaling::none);
  EXPECT_TRUE(m.values == before) << "the matrix was written";
  // Another thread count, the same bytes (a problem trained on is divided
  // and shuffled in place: a new one).
  sorvex::Problem again;
  ASSERT_FALSE(sorvex::Problem::csr_view(rows, m.offsets.data(), m.indices.data(), m.values.data(),
                                         m.labels.data(), again));
  p.threads = 4;
  EXPECT_EQ(trained(again, p, dir + "/threads.model"), want);
  // Without the report, the same model and no line of it.
  sorvex::Problem unreported;
  ASSERT_FALSE(sorvex::Problem::csr_view(rows, m.offsets.data(), m.indices.data(), m.values.data(),
                                         m.labels.data(), unreported));
  p.report = false;
  std::string report;
  trained(unreported, p, dir + "/unreported.model", &report);
  EXPECT_EQ(report, "");
  EXPECT_EQ(read_file(dir + "/unreported.model"), read_file(dir + "/view.model"));
}

TEST_P(CsrView, SameModelAsFromTheRowsOfPairs) {
  const CsrCase &c = GetParam();
  if (c.wide_offsets)
    c.double_values ? same_model_from_view<int64_t, double>(c) : same_model_from_view<int64_t, float>(c);
  else
    c.double_values ? same_model_from_view<int32_t, double>(c) : same_model_from_view<int32_t, float>(c);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CsrView,
    ::testing::Values(
        CsrCase{"int32_float_empty_rows", false, false, 2, 7, false, 0, [](sorvex::Parameters &) {}},
        CsrCase{"int64_double_sliced", true, true, 2, 0, false, 5,
                [](sorvex::Parameters &p) { p.epochs = 3; }},
        CsrCase{"int64_float_one_vs_rest_shuffled", true, false, 3, 11, false, 0,
                [](sorvex::Parameters &p) {
                  p.shuffle = true;
                  p.seed = 4;
                }},
        CsrCase{"int32_double_grid_on_folds", false, true, 3, 0, false, 0,
                [](sorvex::Parameters &p) {
                  p.lambdas = {1e-3, 1e-1};
                  p.folds = 3;
                }},
        CsrCase{"int32_float_scaled_weighted", false, false, 2, 5, false, 0,
                [](sorvex::Parameters &p) {
                  p.scaling = sorvex::Scaling::measured;
                  p.class_weights = {{1, 2.5}};
                }},
        CsrCase{"int64_double_zeros_copied", true, true, 2, 9, true, 3, [](sorvex::Parameters &) {}},
        CsrCase{"int32_double_averaged_one_vs_rest_weighted", false, true, 3, 7, false, 5,
                [](sorvex::Parameters &p) {
                  p.solver = sorvex::Solver::asgd;
                  p.epochs = 8;
                  p.class_weights = {{2, 1.5}};
                }},
        CsrCase{"int64_float_averaged_grid_on_folds", true, false, 2, 0, false, 0,
                [](sorvex::Parameters &p) {
                  p.solver = sorvex::Solver::asgd;
                  p.epochs = 6;
                  p.lambdas = {1e-3, 1e-1};
                  p.folds = 3;
                }}),
    [](const ::testing::TestParamInfo<CsrCase> &i) { return std::string(i.param.name); });

// Rows the view cannot take are refused by row, before anything is read out
// of the arrays' bounds.
TEST(CsrView, RefusesBadRowsByRow) {
  struct Row {
    const char *why;
    std::vector<int64_t> offsets;
    std::vector<int> indices;
    std::vector<double> values;
    std::vector<double> labels;
    const char *message;
  };
  const Row table[] = {
      {"an offset decreases", {0, 2, 1}, {0, 1}, {1, 1}, {1, -1}, "row 1: its offsets decrease"},
      {"an end past the last offset", {0, 9, 2}, {0, 1}, {1, 1}, {1, -1}, "row 1: its offsets decrease"},
      {"a negative first offset", {-1, 2}, {0, 1}, {1, 1}, {1}, "row 0: its offsets are negative"},
      {"indices that repeat", {0, 1, 3}, {0, 4, 4}, {1, 1, 1}, {1, -1},
       "row 1: its indices do not increase from 0"},
      {"a negative index", {0, 2}, {-1, 1}, {1, 1}, {1}, "row 0: its indices do not increase from 0"},
      {"a value beyond a float", {0, 1, 2}, {0, 0}, {1, 1e300}, {1, -1},
       "row 1: a value is not a finite number"},
      {"a NaN value", {0, 1}, {3}, {std::nan("")}, {1}, "row 0: a value is not a finite number"},
      {"a label not finite", {0, 0, 1}, {2}, {1}, {1, INFINITY}, "row 1: its label is not a finite number"},
  };
  for (const Row &r : table) {
    SCOPED_TRACE(r.why);
    sorvex::Problem problem;
    Failure f = sorvex::Problem::csr_view(r.labels.size(), r.offsets.data(), r.indices.data(),
                                          r.values.data(), r.labels.data(), problem);
    EXPECT_EQ(f.msg, r.message);
  }
}

// Seven jobs in parts of 3, 1 and 3 jobs on 1 and 4 threads: each part is
// told once, as its last job is done, the count rising by one; every job's
// every epoch is told before the run ends.
TEST(LearnerThreads, ProgressTellsEachPartOnceWhenItsJobsAreDone) {
  DataSet train = make_set(400, 7, 20, 3);
  LearnerSettings settings;
  settings.epochs = 4;
  std::vector<LearnerJob> jobs =
      classifier_jobs(settings, train, nullptr, nullptr, LearnerJob::Report::none);
  ASSERT_EQ(jobs.size(), 7u);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::vector<sorvex::Progress> told;
    sorvex::set_progress_function([&told](const sorvex::Progress &p) { told.push_back(p); });
    std::unique_ptr<ProgressTally> tally = progress_tally("grid", {0, 3, 4, 7}, {"a", "b", "c"});
    ASSERT_TRUE(tally);
    train_all(jobs, threads, nullptr, tally.get());
    sorvex::set_progress_function({});
    std::vector<std::string> parts;
    size_t epochs = 0;
    for (const sorvex::Progress &p : told) {
      EXPECT_STREQ(p.stage, "grid");
      EXPECT_EQ(p.parts, 3u);
      if (p.part.empty()) {
        EXPECT_EQ(p.epochs, 4);
        EXPECT_TRUE(p.epoch >= 1 && p.epoch <= 4) << p.epoch;
        epochs++;
        continue;
      }
      parts.push_back(p.part);
      EXPECT_EQ(p.done, parts.size());
    }
    EXPECT_EQ(epochs, 7u * 4u);
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
    if (threads == 1) {
      EXPECT_EQ(told[3 * 4].part, "a");  // after job 2's last epoch, before job 3's first
      EXPECT_EQ(told.back().part, "c");
    }
  }
  EXPECT_FALSE(progress_tally("grid", {0, 7}, {"all"}));  // no function set: no tally
}

}  // namespace
