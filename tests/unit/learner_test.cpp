// The model tools' data set and learner against sorvex's own loader, learner
// and run sequence on the same files: every report line (training time
// masked), the bits of every weight and of the bias, and the stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "bits.h"
#include "data_set.h"
#include "exit_status.h"
#include "averaged_sgd.h"
#include "learner.h"
#include "run.h"
#include "sgd.h"
#include "sorvex2.h"
#include "stopping_rule.h"

using namespace sorvex;

namespace {

struct Examples {
  std::vector<std::vector<std::pair<int, float>>> rows;
  std::vector<int> labels;
};

// n examples over d features with about k nonzeros each, labelled by one
// planted rule (the same for every d on its first features) with a fraction
// noise of the labels flipped.
Examples make_examples(int n, int d, int k, unsigned seed, double noise) {
  std::uniform_real_distribution<double> u(0, 1);
  std::mt19937 rule(12345);
  std::vector<double> planted(d);
  for (double &p : planted) p = u(rule) * 2 - 1;
  std::mt19937 rng(seed);
  Examples e;
  for (int i = 0; i < n; i++) {
    std::vector<std::pair<int, float>> row;
    double score = -0.05;
    for (int j = 0; j < d; j++) {
      if (u(rng) * d >= k) continue;
      float v = static_cast<float>(0.01 + 2 * u(rng));
      row.emplace_back(j, v);
      score += planted[j] * v;
    }
    e.rows.push_back(row);
    e.labels.push_back((score > 0) != (u(rng) < noise) ? 1 : -1);
  }
  return e;
}

void write_examples(const std::string &path, const Examples &e) {
  std::string bytes;
  bool binary = path.size() > 7 && path.compare(path.size() - 7, 7, ".bin.gz") == 0;
  for (size_t i = 0; i < e.rows.size(); i++) {
    if (binary) {
      bytes += static_cast<char>(e.labels[i] > 0 ? 1 : 0);
      int32_t n = static_cast<int32_t>(e.rows[i].size());
      bytes.append(reinterpret_cast<const char *>(&n), 4);
      for (const auto &p : e.rows[i]) {
        bytes.append(reinterpret_cast<const char *>(&p.first), 4);
        bytes.append(reinterpret_cast<const char *>(&p.second), 4);
      }
    } else {
      bytes += e.labels[i] > 0 ? "1" : "-1";
      char pair[64];
      for (const auto &p : e.rows[i]) {
        std::snprintf(pair, sizeof pair, " %d:%.9g", p.first, p.second);
        bytes += pair;
      }
      bytes += "\n";
    }
  }
  write_gz(path, bytes);
}

// Replaces the figure of every "Total training time" line, the one that
// varies from run to run.
std::string masked(const std::string &report) {
  const std::string time = "Total training time ";
  std::string out;
  for (const std::string &line : lines(report))
    out += (line.rfind(time, 0) == 0 ? time + "*" : line) + "\n";
  return out;
}

// Takes the first limit characters written into it and refuses the rest, as
// a full disk does.
class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(size_t limit) : limit(limit) {}
  std::string text;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (text.size() >= limit) return traits_type::eof();
    text.push_back(static_cast<char>(c));
    return c;
  }

 private:
  size_t limit;
};

struct Outcome {
  std::string report;
  FVector weights;
  double bias = 0;
  int examples = 0;
};

// sorvex's run sequence, as its command line would set it up, with std::cout
// going to buf and its format as a fresh process has it.
Outcome sorvex_run(const std::string &train, const std::string &test, const LearnerSettings &s,
               std::streambuf *buf) {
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
  std::ios::fmtflags flags = std::cout.flags();
  std::streamsize precision = std::cout.precision();
  std::cout.flags(std::ios::dec | std::ios::skipws);
  std::cout.precision(6);
  std::streambuf *old = std::cout.rdbuf(buf);
  Outcome r;
  Sorvex learner = train_and_report(r.examples);
  std::cout.clear();
  std::cout.rdbuf(old);
  std::cout.flags(flags);
  std::cout.precision(precision);
  r.weights = learner.weights();
  r.bias = learner.bias_term();
  xvec_t().swap(xtrain);
  xvec_t().swap(xtest);
  return r;
}

// The model tools' side: the data sets, the one line sorvex-fit prints
// between them, and the learner, all on out (or the learner on nothing).
Outcome tools_run(const std::string &train, const std::string &test, const LearnerSettings &s,
              std::ostream &out, bool report) {
  DataSet tr, te;
  Outcome r;
  Failure f = load_data_set(train, out, tr);
  EXPECT_FALSE(f) << f.msg;
  out << "Number of features " << tr.dim << "." << std::endl;
  if (!test.empty()) {
    f = load_data_set(test, out, te);
    EXPECT_FALSE(f) << f.msg;
  }
  Learned m;
  f = learn(s, tr, te, report ? &out : nullptr, m);
  EXPECT_FALSE(f) << f.msg;
  r.weights = m.weights;
  r.bias = m.bias;
  r.examples = m.examples;
  return r;
}

::testing::AssertionResult same_model(const Outcome &got, const Outcome &want) {
  if (got.examples != want.examples)
    return ::testing::AssertionFailure() << "examples " << got.examples << " vs " << want.examples;
  if (bits(got.bias) != bits(want.bias))
    return ::testing::AssertionFailure() << "bias " << got.bias << " vs " << want.bias;
  if (got.weights.size() != want.weights.size())
    return ::testing::AssertionFailure()
           << "dimension " << got.weights.size() << " vs " << want.weights.size();
  const VFloat *g = got.weights, *w = want.weights;
  int differ = 0, first = -1;
  for (int i = 0; i < want.weights.size(); i++)
    if (bits(g[i]) != bits(w[i])) {
      if (first < 0) first = i;
      differ++;
    }
  if (differ)
    return ::testing::AssertionFailure()
           << differ << " weights differ, the first at " << first << ": " << g[first] << " vs "
           << w[first];
  return ::testing::AssertionSuccess();
}

// Reads the figure after key on the report's line that holds it.
double figure(const std::string &report, const std::string &key) {
  size_t at = report.find(key);
  return at == std::string::npos ? -1 : std::stod(report.substr(at + key.size()));
}

class LearnerVsSorvex : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }
};

TEST_F(LearnerVsSorvex, SameReportAndModelToTheBit) {
  Examples train = make_examples(1500, 300, 20, 1, 0.1);
  Examples test = make_examples(600, 340, 20, 2, 0.1);  // names features past the training set's
  Examples near_empty;  // one pair among a million examples
  near_empty.rows.resize(1000001);
  near_empty.rows.back().emplace_back(0, 0.5f);
  near_empty.labels.assign(near_empty.rows.size(), -1);
  near_empty.labels[7] = 1;
  for (const char *form : {".dat.gz", ".bin.gz"}) {
    write_examples(path(std::string("train") + form), train);
    write_examples(path(std::string("test") + form), test);
  }
  write_examples(path("near_empty.bin.gz"), near_empty);

  struct Row {
    const char *name;
    std::string train, test;
    LearnerSettings settings;
    std::string shows;  // a line of the report that shows what the row is about
    bool both_decays;   // the row must take the exact power and the linear factor
  } rows[] = {
      {"text, with a wider test set", path("train.dat.gz"), path("test.dat.gz"), {1e-4, 3, -1},
       "test:  Testing on [0, 599].", false},
      {"binary, with a wider test set", path("train.bin.gz"), path("test.bin.gz"), {1e-4, 3, -1},
       "Number of features 300.", false},
      {"text train, binary test", path("train.dat.gz"), path("test.bin.gz"), {1e-4, 2, -1},
       "--------- Epoch 2.", false},
      {"text, no test set, maxtrain caps the stretch", path("train.dat.gz"), "", {1e-4, 2, 400},
       "Training on [0, 399].", false},
      {"binary, maxtrain past the end", path("train.bin.gz"), "", {1e-4, 1, 5000},
       "Training on [0, 1499].", false},
      {"binary, the exact power and the linear factor", path("train.bin.gz"), path("test.dat.gz"),
       {0.01, 2, -1}, "test:  Testing on [0, 599].", true},
      {"text, strong regulariser, maxtrain", path("train.dat.gz"), path("test.dat.gz"),
       {3, 2, 1000}, "Training on [0, 999].", true},
      // The count of examples looked at is printed in the precision the
      // stream has then: a million takes the exponent form.
      {"a million examples to calibrate on", path("near_empty.bin.gz"), "", {1e-4, 1, -1},
       " using 1e+06 examples.", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::ostringstream sorvex_out;
    Outcome want = sorvex_run(r.train, r.test, r.settings, sorvex_out.rdbuf());
    want.report = sorvex_out.str();
    EXPECT_NE(want.report.find("\n" + r.shows + "\n"), std::string::npos) << want.report;
    std::ostringstream tools_out;
    Outcome got = tools_run(r.train, r.test, r.settings, tools_out, true);
    EXPECT_EQ(masked(tools_out.str()), masked(want.report));
    EXPECT_TRUE(same_model(got, want));
    std::ostringstream quiet_out;
    Outcome quiet = tools_run(r.train, r.test, r.settings, quiet_out, false);
    EXPECT_TRUE(same_model(quiet, want)) << "without a report";

    if (r.both_decays) {
      // Decay steps come at the skip-th example of a pass and after every
      // skip more; the one at t takes the exact power while skip / t > 0.2.
      double skip = figure(want.report, " skip: ");
      double t0 = sgd::start_t(sgd::HingeLoss(), r.settings.lambda);
      double stretch = want.examples;
      double last = t0 + (r.settings.epochs - 1) * stretch + std::floor(stretch / skip) * skip - 1;
      EXPECT_GT(skip / (t0 + skip - 1), 0.2) << "skip " << skip;
      EXPECT_LT(skip / last, 0.2) << "skip " << skip;
    }
  }
}

// A report stream that stops taking lines ends the run after that epoch, on
// both sides: the same model, trained on fewer epochs than asked.
TEST_F(LearnerVsSorvex, StopsAfterTheEpochTheStreamRefused) {
  write_examples(path("t.bin.gz"), make_examples(800, 100, 10, 3, 0.05));
  LearnerSettings s{1e-3, 4, -1};
  // The stream fails within the calibration's lines, before any line whose
  // length the training time could change.
  const size_t taken = dir.size() + 120;
  LimitedBuffer sorvex_buf(taken);
  Outcome want = sorvex_run(path("t.bin.gz"), "", s, &sorvex_buf);
  ASSERT_EQ(sorvex_buf.text.find("Total"), std::string::npos) << sorvex_buf.text;
  LimitedBuffer tools_buf(taken);
  std::ostream tools_out(&tools_buf);
  Outcome got = tools_run(path("t.bin.gz"), "", s, tools_out, true);
  EXPECT_FALSE(tools_out.good());
  EXPECT_EQ(masked(tools_buf.text), masked(sorvex_buf.text));
  EXPECT_TRUE(same_model(got, want));
  std::ostringstream all;
  Outcome full = tools_run(path("t.bin.gz"), "", s, all, true);
  EXPECT_FALSE(same_model(full, want)) << "the refused report must shorten the run";
}

TEST(Learner, EmptyTrainingSetFailsWhereSorvexStops) {
  DataSet empty;
  empty.source = "e.dat.gz";
  std::ostringstream out;
  Learned m;
  Failure f = learn(LearnerSettings(), empty, DataSet(), &out, m);
  EXPECT_EQ(f.status, exit_status::bad_data);
  EXPECT_EQ(f.msg, "the training file e.dat.gz holds no example");
  EXPECT_EQ(out.str(),
            "Estimating sparsity and bscale.\n using 0 examples.\n skip: 1000 bscale: 1\n"
            "--------- Epoch 1.\nTraining on [0, -1].\n");
  EXPECT_EQ(learn(LearnerSettings(), empty, DataSet(), nullptr, m).status, exit_status::bad_data);
}

// The averaged learner's plain twin: w, the bias and their average held as
// they are, the shrink applied to every weight and the centring to every
// feature at every step. Its arithmetic is the scaled learner's in another
// order, so the two agree to rounding, not to the bit.
struct PlainAveraged {
  double lambda, eta0, t = 0, k = 0, b = 0, bbar = 0;
  std::vector<double> mean, w, a;

  void step(const std::vector<std::pair<int, float>> &x, double y, bool average) {
    const double eta = eta0 / std::pow(1 + lambda * eta0 * t, 0.75);
    std::vector<double> xc(mean.size());
    for (size_t i = 0; i < mean.size(); i++) xc[i] = -mean[i];
    for (const auto &p : x) xc[static_cast<size_t>(p.first)] += p.second;
    double z = b;
    for (size_t i = 0; i < w.size(); i++) z += w[i] * xc[i];
    const double d = sgd::HingeLoss().slope(y * z);
    for (double &v : w) v *= 1 - eta * lambda;
    for (size_t i = 0; i < w.size(); i++) w[i] += eta * d * y * xc[i];
    b += eta * d * y;
    t += 1;
    if (!average) return;
    k += 1;
    const double mu = (1 + asgd::kAverageDecay) / (k + asgd::kAverageDecay);
    for (size_t i = 0; i < w.size(); i++) a[i] += mu * (w[i] - a[i]);
    bbar += mu * (b - bbar);
  }
};

// The largest difference between two vectors, relative to the largest magnitude.
double relative_gap(const std::vector<double> &u, const std::vector<double> &v) {
  double gap = 0, most = 0;
  for (size_t i = 0; i < u.size(); i++) {
    gap = std::max(gap, std::fabs(u[i] - v[i]));
    most = std::max(most, std::fabs(v[i]));
  }
  return most > 0 ? gap / most : gap;
}

// The O(1) shrink, the sparse centring and the scaled average against the
// plain twin, in cases that fold the scales back on both paths: ws below
// its floor within an epoch (a large lambda and step over 400 examples) and
// the average's divisor past its bound (every case, as it grows as k^4).
// Rounding in the scaled form stays within 1e-9 of the largest weight.
TEST(AveragedSgd, ScaledStepsMatchThePlainStepsToRounding) {
  struct Case {
    const char *what;
    double lambda, eta0;
    int epochs;
  };
  const Case cases[] = {
      {"the scale falls below its floor", 0.1, 5, 2},
      {"a small lambda over more epochs", 1e-4, 1, 4},
  };
  const int d = 12;
  Examples e = make_examples(400, d, 4, 7, 0.2);
  std::vector<double> mean(d, 0.0);
  for (const auto &row : e.rows)
    for (const auto &p : row) mean[static_cast<size_t>(p.first)] += p.second;
  for (double &m : mean) m /= static_cast<double>(e.rows.size());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    asgd::Learner scaled(d, c.lambda, mean);
    scaled.start(c.eta0);
    PlainAveraged plain{c.lambda, c.eta0, 0, 0, 0, 0, mean, std::vector<double>(d),
                        std::vector<double>(d)};
    std::vector<SVector::Pair> run;
    for (int epoch = 0; epoch < c.epochs; epoch++) {
      for (size_t i = 0; i < e.rows.size(); i++) {
        run.clear();
        for (const auto &p : e.rows[i]) run.push_back({p.first, p.second});
        run.push_back({-1, 0});
        ExampleRow x;
        x.pairs = run.data();
        x.npairs = static_cast<int>(run.size()) - 1;
        const double y = e.labels[i];
        scaled.step(sgd::HingeLoss(), x, y, 1.0, epoch > 0);
        plain.step(e.rows[i], y, epoch > 0);
      }
      scaled.normalise();
    }
    asgd::AveragedState s = scaled.state();
    EXPECT_EQ(s.t, plain.t);
    EXPECT_LE(relative_gap(s.w, plain.w), 1e-9);
    EXPECT_LE(relative_gap(s.a, plain.a), 1e-9);
    EXPECT_NEAR(s.bias, plain.b, 1e-9 * std::fabs(plain.b) + 1e-12);
    EXPECT_NEAR(s.average_bias, plain.bbar, 1e-9 * std::fabs(plain.bbar) + 1e-12);
    // The average moved away from the iterate: both are compared, not one twice.
    EXPECT_GT(relative_gap(s.a, s.w), 1e-6);
  }
}

// The stopping rule on sequences of training costs, the first that of zero
// weights: the least epochs, the window's change against the whole fall,
// and costs that never fell.
TEST(StoppingRule, RecentChangeAgainstTheWholeFall) {
  struct Case {
    const char *what;
    std::vector<double> costs;
    double change;
    bool stops;
  };
  const StoppingRule rule{4, 2, 0.01};
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"no epoch yet", {1}, inf, false},
      {"fewer epochs than the window: all of the fall is recent", {1, 0.5}, 1, false},
      {"settled but before the least epochs", {1, 0.5, 0.5, 0.5}, 0, false},
      {"settled after the least epochs", {1, 0.6, 0.5, 0.5, 0.499}, 0.001 / 0.501, true},
      {"a plateau the window still sees falling", {1, 0.9, 0.9, 0.9, 0.5, 0.4}, 0.5 / 0.6, false},
      {"a rise counts as a change", {1, 0.5, 0.5, 0.4, 0.6}, 0.1 / 0.4, false},
      {"a small rise after a large fall", {1, 0.5, 0.4, 0.4, 0.401}, 0.001 / 0.599, true},
      {"no fall and no change", {1, 1, 1, 1, 1}, 0, true},
      {"no fall but a change", {1, 1.2, 1.1, 1.3, 1.3}, inf, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    double got = recent_change(c.costs, rule.window);
    if (std::isinf(c.change))
      EXPECT_TRUE(std::isinf(got)) << got;
    else
      EXPECT_NEAR(got, c.change, 1e-12);
    EXPECT_EQ(converged(c.costs, rule), c.stops);
  }
}

}  // namespace
