// End-to-end runs of the built sorvex: command lines, whole reports against
// an independent model of the computation, error exits, and the real data
// sets when they are present.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "run.h"

namespace {

// Rows that expect status 10 compare stderr with this text as a whole, so each space and the
// closing blank line count. It is what the tests expect for no arguments, an unknown option, an
// option without its value and a third file name.
const std::string kUsage =
    "Usage: sorvex [options] trainfile [testfile]\nOptions:\n -lambda <lambda>\n"
    " -epochs <epochs>\n -maxtrain <n>\n\n";

RunResult sorvex(const std::vector<std::string> &args) { return run(SORVEX_BIN, args); }

const std::string kTime = "Total training time ";

// A line counts only if it has both the fixed prefix and the six characters " secs." at its end.
// The size test keeps the two from overlapping. Text with "*" in place of the figure passes as
// well, so an expected report may be written that way.
bool is_time_line(const std::string &line) {
  return line.rfind(kTime, 0) == 0 && line.size() >= kTime.size() + 6 &&
         line.compare(line.size() - 6, 6, " secs.") == 0;
}

// Counts the significant digits of a number's text ("0.0012" has 2).
int significant_digits(const std::string &number) {
  // Without an exponent the search gives npos and substr keeps the whole text, so "1.5e-05" and
  // "1.5" both leave "1.5" here.
  std::string mantissa = number.substr(0, number.find_first_of("eE"));
  mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
  // Only leading zeros are dropped; trailing zeros count. "0.0012" becomes "00012" once the point
  // is gone, the first nonzero digit is at 3, and 5 - 3 = 2. A plain "0" has no such digit and
  // counts as 0.
  size_t first = mantissa.find_first_not_of('0');
  return first == std::string::npos ? 0 : static_cast<int>(mantissa.size() - first);
}

// Returns the value of a training time line, or -1 for any other line.
double training_time(const std::string &line) {
  // The -1 is a marker that callers test with v < 0, so a line without a time must be filtered out
  // before its value is compared.
  if (!is_time_line(line)) return -1;
  return std::stod(line.substr(kTime.size(), line.size() - 6 - kTime.size()));
}

// Replaces the value of every training time line, the one figure that varies.
std::string masked(const std::string &report) {
  // Masking a text twice changes nothing, because "Total training time * secs." is itself a time
  // line and maps to itself. That lets expect_same_lines mask both sides, whether the wanted one
  // holds "*" or the model's 0.
  std::string out;
  for (const std::string &line : lines(report))
    out += (is_time_line(line) ? kTime + "* secs." : line) + "\n";
  return out;
}

// Walks to the end of the longer text, so a missing or extra line is reported by number instead of
// being ignored. The two size checks must come before the comparison, which indexes both vectors.
// A failed ASSERT leaves only this helper; the calling test goes on.
void expect_same_lines(const std::string &got, const std::string &want) {
  std::vector<std::string> g = lines(masked(got)), w = lines(masked(want));
  for (size_t k = 0; k < std::max(g.size(), w.size()); k++) {
    ASSERT_LT(k, g.size()) << "missing line " << k + 1 << ": " << w[k];
    ASSERT_LT(k, w.size()) << "extra line " << k + 1 << ": " << g[k];
    ASSERT_EQ(g[k], w[k]) << "line " << k + 1;
  }
}

// GoogleTest builds a new fixture object for each test, so scratch_dir() runs once per test. The
// aliases CommandLine and Report reuse this class under separate suite names.
class Fixtures : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }
  std::string gz(const std::string &name, const std::string &text) {
    write_gz(path(name), text);
    return path(name);
  }
};

using CommandLine = Fixtures;

TEST_F(CommandLine, Table) {
  std::string t = gz("t.dat.gz", "1 0:1\n-1 1:1\n");
  // This name is never written to disk. A row whose options are accepted therefore gets as far as
  // "Loading" and stops at the open error with status 10, which shows how the options were read
  // without any training.
  std::string none = path("none.dat.gz");
  std::string cannot = "ERROR: cannot open " + none + ".\n";
  std::string loading = "Loading " + none + ".\n";
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;  // expected stderr, or the condition of a failed check
    int status;
  } rows[] = {
      {"no arguments", {}, "", kUsage, 10},
      {"option without value", {t, "-lambda"}, "", kUsage, 10},
      {"two dashes", {"--lambda", "0.5", none}, "Using lambda=0.5.\n" + loading, cannot, 10},
      {"three dashes", {"---epochs", "2", none}, "Going for 2 epochs.\n" + loading, cannot, 10},
      {"lone dash", {"-", t}, "", kUsage, 10},
      {"unknown option", {"-Lambda", "1", t}, "", kUsage, 10},
      {"lambda 0", {"-lambda", "0", t}, "Using lambda=0.\n", "lambda>0 && lambda<1e4", 1},
      {"lambda 10000", {"-lambda", "10000", t}, "Using lambda=10000.\n",
       "lambda>0 && lambda<1e4", 1},
      {"lambda nan", {"-lambda", "nan", t}, "Using lambda=nan.\n", "lambda>0 && lambda<1e4", 1},
      {"lambda 9999", {"-lambda", "9999", none}, "Using lambda=9999.\n" + loading, cannot, 10},
      {"small lambda in exponent form", {"-lambda", "0.00001", none},
       "Using lambda=1e-05.\n" + loading, cannot, 10},
      {"epochs 999999", {"-epochs", "999999", none}, "Going for 999999 epochs.\n" + loading,
       cannot, 10},
      {"epochs 1000000", {"-epochs", "1000000", t}, "Going for 1000000 epochs.\n",
       "epochs>0 && epochs<1e6", 1},
      {"epochs 2.9 reads as 2", {"-epochs", "2.9", none}, "Going for 2 epochs.\n" + loading,
       cannot, 10},
      {"maxtrain 0", {"-maxtrain", "0", t}, "", "maxtrain > 0", 1},
      {"maxtrain abc", {"-maxtrain", "abc", t}, "", "maxtrain > 0", 1},
      {"value that looks like an option", {"-lambda", "-epochs", "3", t}, "Using lambda=0.\n",
       "lambda>0 && lambda<1e4", 1},
      {"three file names", {"-epochs", "2", t, t, t}, "Going for 2 epochs.\n", kUsage, 10},
      {"empty argument is no file name", {"", none}, loading, cannot, 10},
      {"interleaved names", {t, "-epochs", "1", none},
       "Going for 1 epochs.\nLoading " + t + ".\nRead 1+1=2 examples.\nNumber of features 2.\n" +
           loading,
       cannot, 10},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = sorvex(r.args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out, r.out);
    // A failed check is matched by its condition only, as part of stderr, while the other rows
    // must match stderr completely. The wanted stdout is exact in both cases, so the lines echoed
    // before the stop are tested too.
    if (r.status == 1)
      EXPECT_NE(res.err.find("check failed: " + r.err), std::string::npos) << res.err;
    else
      EXPECT_EQ(res.err, r.err);
  }
}

TEST_F(CommandLine, LastOccurrenceOfAnOptionWins) {
  std::string t = gz("t.dat.gz", "1 0:1\n");
  // The second -epochs comes after the file name, so the run also shows that options are read
  // there. Both values are echoed in order, but Epoch 4 must appear and Epoch 5 must not, which
  // fixes the count at the later value.
  RunResult r = sorvex({"-epochs", "3", t, "-epochs", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Going for 3 epochs.\nGoing for 4 epochs.\nLoading ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--------- Epoch 4.\n"), std::string::npos);
  EXPECT_EQ(r.out.find("--------- Epoch 5."), std::string::npos);
}

using Report = Fixtures;

// One example, worked by hand: calibration sees n = 1, r = 1, m = 1, so
// skip = 8 and bscale = 1; the first step (eta = 10, margin 0) gives w = 10
// and bias = 10; the margin is then 20 and nothing changes again. The cost
// is 0.5 * 1e-4 * 100.
TEST_F(Report, OneExampleByHand) {
  std::string t = gz("one.dat.gz", "1 0:1\n");
  RunResult r = sorvex({"-epochs", "2", t});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // One text serves both epochs because the second changes nothing: the margin of 20 is past 1, so
  // no step is taken, and the weight decay waits for 8 examples while a pass has only one.
  std::string epoch =
      "Training on [0, 0].\nNorm: 100, Bias: 10\nTotal training time * secs.\n"
      "train: Testing on [0, 0].\ntrain: Misclassification: 0%.\ntrain: Cost: 0.005.\n";
  expect_same_lines(r.out, "Going for 2 epochs.\nLoading " + t +
                               ".\nRead 1+0=1 examples.\nNumber of features 1.\n"
                               "Estimating sparsity and bscale.\n using 1 examples.\n"
                               " skip: 8 bscale: 1\n--------- Epoch 1.\n" +
                               epoch + "--------- Epoch 2.\n" + epoch);
}

// Two examples on one feature, lambda 1 (t starts at 1, steps 1, 1/2, ...):
// calibration: n = 2, m = 3, r = 2, skip = 8, bscale = 1.5.
// x0 = 1, y0 = +1: margin 0, eta 1: w = 1, bias = 1.5, t = 2.
// x1 = 2, y1 = -1: margin -(2 + 1.5) < 1, eta 1/2: w = 1 - 1 = 0,
//   bias = 1.5 - 0.75 = 0.75, t = 3.
// Evaluation: margins 0.75 and -0.75: one error, losses 0.25 + 1.75, cost 1.
TEST_F(Report, TwoExamplesByHand) {
  // The same file is given for training and testing, so both evaluations must show the same
  // figures under their own prefixes. The feature count is expected once, after the training file
  // only.
  std::string t = gz("two.dat.gz", "1 0:1\n-1 0:2\n");
  RunResult r = sorvex({"-lambda", "1", "-epochs", "1", t, t});
  EXPECT_EQ(r.status, 0);
  std::string eval = "Misclassification: 50%.\n";
  expect_same_lines(r.out,
                    "Using lambda=1.\nGoing for 1 epochs.\nLoading " + t +
                        ".\nRead 1+1=2 examples.\nNumber of features 1.\nLoading " + t +
                        ".\nRead 1+1=2 examples.\nEstimating sparsity and bscale.\n"
                        " using 2 examples.\n skip: 8 bscale: 1.5\n--------- Epoch 1.\n"
                        "Training on [0, 1].\nNorm: 0, Bias: 0.75\n"
                        "Total training time * secs.\n"
                        "train: Testing on [0, 1].\ntrain: " + eval + "train: Cost: 1.\n"
                        "test:  Testing on [0, 1].\ntest:  " + eval + "test:  Cost: 1.\n");
}

// A straightforward model of the whole run on plain arrays, written apart
// from the program: it prints the report the program should print.
struct Example {
  std::vector<std::pair<int, float>> pairs;
  double y;
  // Relies on the pairs being in ascending index order, since it looks at the last one only. An
  // example without pairs has size 0.
  int size() const { return pairs.empty() ? 0 : pairs.back().first + 1; }
};

// Squares b once per bit of n and multiplies it in where the bit is set. For n = 5 (binary 101) y
// takes x and then x^4. An n of 0 gives 1.
double power(double x, int n) {
  double y = 1;
  for (double b = x; n > 0; n >>= 1, b *= b)
    if (n & 1) y *= b;
  return y;
}

// A null test means no test file was named; a pointer to an empty set means a file without
// examples, which is reported as loaded but not evaluated. A maxtrain of 0 or less sets no limit.
// The training set must hold at least one pair, because calibration divides by the number of
// examples and of pairs.
std::string model_report(const std::string &trainname, const std::vector<Example> &train,
                         const std::string &testname, const std::vector<Example> *test,
                         double lambda, int epochs, int maxtrain) {
  std::ostringstream o;
  auto read_line = [&](const std::string &name, const std::vector<Example> &set) {
    int p = 0;
    for (const Example &e : set) p += e.y > 0;
    o << "Loading " << name << ".\nRead " << p << "+" << set.size() - p << "=" << set.size()
      << " examples.\n";
  };
  int dim = 0;
  // The dimension comes from the training set alone, all of it, even when maxtrain later cuts the
  // part used. Wider test examples are handled in margin.
  for (const Example &e : train) dim = std::max(dim, e.size());
  read_line(trainname, train);
  o << "Number of features " << dim << ".\n";
  if (test) read_line(testname, *test);
  int imax = static_cast<int>(train.size()) - 1;
  // imax is the last index used, not a count. With 300 examples it starts at 299: a maxtrain of
  // 300 leaves it there, 299 makes it 298, and 5000 has no effect.
  if (maxtrain > 0 && imax >= maxtrain) imax = maxtrain - 1;

  std::vector<float> w(dim, 0.0f);
  // For lambda 1e-4 this is 1 / (10 * 1e-4) = 1000, so the first step size 1 / (lambda * t) is 10.
  // For lambda 1 both are 1.
  double bias = 0, t = 1 / (std::sqrt(1 / std::sqrt(lambda)) * lambda);
  // Calibration.
  std::vector<float> acc(dim, 0.0f);
  double n = 0, m = 0, r = 0;
  // Sums the absolute values of each feature until one sum passes 1000 or the examples run out.
  // The example that passes the limit is still counted in full. Sums are kept as floats but m
  // takes the double before it is rounded, so moving the cast could change the printed bscale.
  for (int j = 0; j <= imax && m <= 1000; j++) {
    n++;
    r += train[j].pairs.size();
    for (auto &p : train[j].pairs) {
      if (p.first >= dim) break;
      double z = double(acc[p.first]) + std::fabs(double(p.second));
      acc[p.first] = static_cast<float>(z);
      m = std::max(m, z);
    }
  }
  double bscale = m / n;
  // Eight times the dimension over the mean number of pairs per example, cut to a whole number.
  // With 4 examples, 40 features and 24 pairs it is 8 * 4 * 40 / 24 = 53.3, so 53.
  int skip = static_cast<int>(8 * n * dim / r);
  o << "Estimating sparsity and bscale.\n using " << n << " examples.\n skip: " << skip
    << " bscale: " << bscale << "\n";

  auto margin = [&](const Example &e) {
    double s = 0;
    // Features from dim upwards have no weight and add nothing, which is how a test set with more
    // features than the training set is scored. The weights are floats, widened to double before
    // each product.
    for (auto &p : e.pairs)
      if (p.first < dim) s += double(w[p.first]) * double(p.second);
    return e.y * (s + bias);
  };
  // This is the squared length of w, without a root and without the bias: a single weight of 10
  // gives the 100 seen in the report.
  auto norm = [&] {
    double s = 0;
    for (float v : w) s += double(v) * double(v);
    return s;
  };
  auto evaluate = [&](const char *prefix, const std::vector<Example> &set, int last) {
    int err = 0;
    double cost = 0;
    for (int i = 0; i <= last; i++) {
      double z = margin(set[i]);
      // A margin of exactly 0 counts as an error. The loss is separate: any margin below 1 adds 1
      // - z, so a correctly classified example can still add to the cost.
      err += z <= 0;
      if (z < 1) cost += 1 - z;
    }
    int k = last + 1;
    cost = cost / k + 0.5 * lambda * norm();
    o << prefix << "Testing on [0, " << last << "].\n"
      << prefix << std::setprecision(4) << "Misclassification: " << err * 100.0 / k << "%.\n"
      << prefix << std::setprecision(12) << "Cost: " << cost << ".\n";
  };
  for (int epoch = 1; epoch <= epochs; epoch++) {
    o << "--------- Epoch " << epoch << ".\nTraining on [0, " << imax << "].\n";
    // The countdown starts afresh in each epoch, while w, bias and t carry over. A pass shorter
    // than skip therefore applies no decay at all, as in the hand-worked reports.
    int count = skip;
    for (int i = 0; i <= imax; i++) {
      const Example &e = train[i];
      // The margin is taken before the step, and eta belongs to this example's t, which grows by
      // one per example whether or not a step follows.
      double z = margin(e);
      double eta = 1 / (lambda * t);
      if (z < 1) {
        for (auto &p : e.pairs)
          w[p.first] = static_cast<float>(eta * e.y * p.second + w[p.first]);
        bias += eta * e.y * bscale;
      }
      if (--count <= 0) {
        // Decay is applied once for skip examples. As eta * lambda is 1 / t, the factor is 1 -
        // skip / t, or (1 - 1 / t)^skip where the linear form drops below 0.8. With skip 8, t =
        // 1000 gives 0.992; t = 20 would give 0.6, so the power 0.95^8 = 0.663 is used. The bias
        // is not decayed.
        double f = 1 - skip * eta * lambda;
        if (f < 0.8) f = power(1 - eta * lambda, skip);
        for (float &v : w) v = static_cast<float>(f * v);
        count = skip;
      }
      t++;
    }
    // Stream precision stays set until changed, and evaluate leaves it at 12, so it must go back
    // to 6 here for every epoch after the first. The time of 0 is masked before comparison.
    o << std::setprecision(6) << "Norm: " << norm() << ", Bias: " << bias
      << "\nTotal training time 0 secs.\n";
    evaluate("train: ", train, imax);
    if (test && !test->empty()) evaluate("test:  ", *test, static_cast<int>(test->size()) - 1);
  }
  return o.str();
}

// Random examples whose values print exactly (multiples of 1/8).
std::vector<Example> random_examples(int count, int dim, int nnz, uint64_t seed) {
  std::vector<Example> set;
  uint64_t s = seed;
  auto next = [&s] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the top 31 bits, so the result also fits a non-negative int. The sequence
    // depends on the seed alone, which makes every run of the tests use the same data.
    return static_cast<uint32_t>(s >> 33);
  };
  for (int k = 0; k < count; k++) {
    Example e;
    // Features are visited in ascending order, which gives the sorted pairs that Example::size
    // needs. Each is kept with a chance of about nnz / dim, and its value is a draw from -16 to 16
    // divided by 8, so from -2 to 2.
    for (int i = 0; i < dim; i++)
      if (static_cast<int>(next() % dim) < nnz)
        e.pairs.push_back({i, static_cast<float>(static_cast<int>(next() % 33) - 16) / 8});
    e.pairs.erase(std::remove_if(e.pairs.begin(), e.pairs.end(),
                                 [](const std::pair<int, float> &p) { return p.second == 0; }),
                  e.pairs.end());
    double score = 0;
    for (auto &p : e.pairs) score += (p.first % 3 == 0 ? 1 : -0.5) * p.second;
    // The label follows the sign of the planted score, turned round for about one example in ten,
    // so the data cannot be separated perfectly by design. A score of 0 counts as negative.
    e.y = (score > 0) != (next() % 10 == 0) ? 1 : -1;
    set.push_back(e);
  }
  return set;
}

std::string text_form(const std::vector<Example> &set) {
  std::ostringstream o;
  for (const Example &e : set) {
    o << (e.y > 0 ? "+1" : "-1");
    for (auto &p : e.pairs) o << ' ' << p.first << ':' << p.second;
    o << '\n';
  }
  return o.str();
}

// A record is one label byte (1 or 0), a 4-byte pair count, then a 4-byte index and 4-byte float
// per pair, in the machine's own byte order. Two pairs make 1 + 4 + 16 = 21 bytes.
std::string binary_form(const std::vector<Example> &set) {
  std::string s;
  for (const Example &e : set) {
    s += static_cast<char>(e.y > 0 ? 1 : 0);
    int32_t n = static_cast<int32_t>(e.pairs.size());
    s.append(reinterpret_cast<const char *>(&n), 4);
    for (auto &p : e.pairs) {
      s.append(reinterpret_cast<const char *>(&p.first), 4);
      s.append(reinterpret_cast<const char *>(&p.second), 4);
    }
  }
  return s;
}

TEST_F(Report, MatchesTheModelOfTheComputation) {
  std::vector<Example> train = random_examples(300, 40, 6, 1);
  std::vector<Example> test = random_examples(120, 40, 6, 2);
  std::vector<Example> wide = random_examples(50, 60, 6, 3);  // more features than train
  std::vector<Example> empty;
  std::string trd = gz("train.dat.gz", text_form(train));
  std::string trb = gz("train.bin.gz", binary_form(train));
  std::string ted = gz("test.dat.gz", text_form(test));
  std::string wid = gz("wide.dat.gz", text_form(wide));
  std::string emp = gz("empty.dat.gz", "");
  // testfile and testset must describe the same examples, since the program reads one and the
  // model the other. skip is roughly 8 * 40 / 6 = 53 here: at lambda 1e-4, where t starts at 1000,
  // the linear decay applies, while at 0.01, where t starts near 32, the first decays need the
  // power.
  struct Row {
    const char *name;
    std::string trainfile;
    std::string testfile;
    const std::vector<Example> *testset;
    double lambda;
    int epochs;
    int maxtrain;
  } rows[] = {
      {"text, no test file", trd, "", nullptr, 1e-4, 3, -1},
      {"binary with a test set", trb, ted, &test, 1e-4, 3, -1},
      {"maxtrain below the count", trd, ted, &test, 1e-4, 2, 100},
      {"maxtrain one below the count", trd, "", nullptr, 1e-4, 2, 299},
      {"maxtrain at the count", trd, "", nullptr, 1e-4, 2, 300},
      {"maxtrain above the count", trb, "", nullptr, 1e-4, 2, 5000},
      {"empty test file", trd, emp, &empty, 1e-4, 2, -1},
      {"test set with more features", trd, wid, &wide, 1e-4, 2, -1},
      {"large steps take the exact decay power", trd, ted, &test, 0.01, 4, -1},
      {"strong regulariser", trb, ted, &test, 3, 2, 64},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args;
    std::ostringstream want;
    // The default lambda is left off the command line, and then no "Using lambda" line is
    // expected. std::to_string writes six decimals, so 0.01 is passed as 0.010000; a row with a
    // lambda below 1e-6 would lose its value here.
    if (r.lambda != 1e-4) {
      args.insert(args.end(), {"-lambda", std::to_string(r.lambda)});
      want << "Using lambda=" << r.lambda << ".\n";
    }
    args.insert(args.end(), {"-epochs", std::to_string(r.epochs)});
    want << "Going for " << r.epochs << " epochs.\n";
    if (r.maxtrain > 0) args.insert(args.end(), {"-maxtrain", std::to_string(r.maxtrain)});
    args.push_back(r.trainfile);
    if (!r.testfile.empty()) args.push_back(r.testfile);
    want << model_report(r.trainfile, train, r.testfile, r.testset, r.lambda, r.epochs,
                         r.maxtrain);
    RunResult res = sorvex(args);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    expect_same_lines(res.out, want.str());
  }
}

TEST_F(Report, TrainingTimeNeverDecreases) {
  std::string t = gz("t.dat.gz", text_form(random_examples(2000, 300, 20, 5)));
  RunResult r = sorvex({"-epochs", "6", t});
  ASSERT_EQ(r.status, 0);
  double last = 0;
  int seen = 0;
  for (const std::string &line : lines(r.out)) {
    double v = training_time(line);
    if (v < 0) continue;
    std::string text = line.substr(kTime.size(), line.size() - 6 - kTime.size());
    // Six significant digits is what a stream prints by default. Equal times are accepted below,
    // since short epochs may not move the printed figure, and the final count of 6 keeps the loop
    // from passing without having seen a time line.
    EXPECT_LE(significant_digits(text), 6) << line;
    EXPECT_GE(v, last);
    last = v;
    seen++;
  }
  EXPECT_EQ(seen, 6);
}

TEST_F(Report, EmptyTrainingSetStopsAtTheFirstPass) {
  // Blank lines are expected to load as no examples. The program should still print its
  // calibration, with fixed figures in place of a division by zero, and stop only when training is
  // asked for the range from 0 to -1.
  std::string t = gz("empty.dat.gz", "\n\n");
  RunResult r = sorvex({t});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Loading " + t +
                       ".\nRead 0+0=0 examples.\nNumber of features 0.\n"
                       "Estimating sparsity and bscale.\n using 0 examples.\n"
                       " skip: 1000 bscale: 1\n--------- Epoch 1.\nTraining on [0, -1].\n");
  EXPECT_NE(r.err.find("check failed: imin <= imax"), std::string::npos) << r.err;
}

TEST_F(Report, LoaderErrorsExitWithTen) {
  std::string plain = path("data.txt");
  write_file(plain, "1 0:1\n");
  std::string folder = path("folder.dat.gz");
  // A directory with an accepted ending passes the check of the name, so it tests the opening
  // step. It must give the same message as a file that does not exist.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Row {
    std::string file;
    std::string err;
  } rows[] = {
      {path("missing.bin.gz"), "ERROR: cannot open " + path("missing.bin.gz") + ".\n"},
      {plain, "ERROR: filename should end with .bin.gz or .dat.gz\n"},
      {folder, "ERROR: cannot open " + folder + ".\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.file);
    RunResult res = sorvex({r.file});
    EXPECT_EQ(res.status, 10);
    EXPECT_EQ(res.out, "Loading " + r.file + ".\n");
    EXPECT_EQ(res.err, r.err);
  }
}

TEST_F(Report, DirectoryAsTestFileIsAnError) {
  std::string t = gz("t.dat.gz", "1 0:1\n");
  std::string folder = path("tests.dat.gz");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The test file is opened only after the training file has been read and reported, so those
  // lines stay in stdout, and the run must end before calibration prints anything.
  RunResult r = sorvex({t, folder});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, "Loading " + t + ".\nRead 1+0=1 examples.\nNumber of features 1.\nLoading " +
                       folder + ".\n");
  EXPECT_EQ(r.err, "ERROR: cannot open " + folder + ".\n");
}

TEST_F(Report, FailedReportIsAnError) {
  std::string t = gz("t.dat.gz", "1 0:1\n-1 1:1\n");
  // The shell takes the program as $0 and the data file as "$@". Because of exec the program
  // replaces the shell, so the status seen is its own. On Linux each write to /dev/full fails with
  // "no space left", which stands for a full disk.
  RunResult full = run("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", SORVEX_BIN, t});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "ERROR: cannot write the report.\n");
}

TEST_F(Report, HugeDeclaredCountAllocatesNothingLarge) {
  std::string rec(1, '\1');
  // The record declares 2147483647 pairs but holds two. Space reserved from the count at 8 bytes a
  // pair would be about 16 GB, whereas the test allows a peak of 50 MB. The cut-off record must
  // not count as an example, so the run ends like one on an empty training set.
  int32_t n = INT32_MAX;
  rec.append(reinterpret_cast<const char *>(&n), 4);
  rec.append(std::string(16, '\0'));  // two pairs at index 0, value 0
  std::string t = gz("huge.bin.gz", rec);
  RunResult r = sorvex({t});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Read 0+0=0 examples.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("check failed: imin <= imax"), std::string::npos) << r.err;
#ifndef SORVEX_SANITIZED
  if (!std::getenv("SORVEX_TEST_WRAPPER")) {  // a wrapper's own memory would count
    EXPECT_LT(r.peak_rss_kb, 50 * 1024);
  }
#endif
}

// A data set larger than the memory allowed ends the run with a message, not
// an uncaught exception. (Sanitizers reserve address space of their own.)
TEST_F(Report, OutOfMemoryIsReported) {
#ifdef SORVEX_SANITIZED
  GTEST_SKIP() << "an address space limit does not work under the sanitizers";
#endif
  if (std::getenv("SORVEX_TEST_WRAPPER")) GTEST_SKIP() << "runs under a wrapper";
  std::vector<std::pair<int, float>> pairs;
  for (int i = 0; i < 1000; i++) pairs.push_back({i, 1.0f});
  std::string rec = binary_form({Example{pairs, 1}});
  std::string t = path("big.bin.gz");
  // Level 1 is zlib's fastest setting, and one record repeated 40000 times compresses well even
  // so. Each record is 1 + 4 + 8 * 1000 = 8005 bytes, which gives the 320 MB.
  gzFile g = gzopen(t.c_str(), "wb1");
  ASSERT_NE(g, nullptr);
  for (int k = 0; k < 40000; k++)  // 320 MB of pairs once loaded
    ASSERT_EQ(gzwrite(g, rec.data(), static_cast<unsigned>(rec.size())),
              static_cast<int>(rec.size()));
  ASSERT_EQ(gzclose(g), Z_OK);
  // The limit of 192 has to stay below what the pairs need and above what the program needs to
  // start; otherwise the run would finish, or fail before it prints "Loading".
  RunResult r = run(SORVEX_BIN, {t}, 192);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Loading " + t + ".\n");
  EXPECT_EQ(r.err, "ERROR: out of memory.\n");
}

// The LIBSVM sets of the shared data folder are +1/-1 labelled text that the
// loader reads as it stands (the 1-based indices leave feature 0 unused).
TEST(RealData, CountsMatchTheCatalogue) {
  struct stat st;
  // Without the shared folder the test is skipped, not failed. The macro must be a string literal,
  // as it is joined to the message at compile time.
  if (stat(SORVEX_SHARED_DATA, &st) != 0) GTEST_SKIP() << "no data at " SORVEX_SHARED_DATA;
  struct Row {
    const char *train;
    const char *test;
    int pos, neg, dim, tpos, tneg;
  } rows[] = {
      {"rcv1.train", "rcv1.test", 572, 677, 47118, 245, 255},
      {"a9a.train", "a9a.test", 7841, 24720, 124, 3846, 12435},
      {"splice.train", "splice.test", 517, 483, 61, 1131, 1044},
      {"w8a.train", nullptr, 1479, 48270, 301, 0, 0},
      {"mushrooms", nullptr, 4208, 3916, 113, 0, 0},
      {"madelon.train", nullptr, 1000, 1000, 501, 0, 0},
      {"breast-cancer_scale", nullptr, 239, 444, 11, 0, 0},
      {"heart_scale", nullptr, 120, 150, 14, 0, 0},
  };
  std::string dir = scratch_dir();
  // The program judges the format by the file name's ending, so each .svm.gz set is linked under a
  // .dat.gz name instead of being copied. symlink fails if the link already exists, so a set may
  // appear only once in the table.
  auto link = [&](const char *name) {
    std::string to = dir + "/" + name + ".dat.gz";
    std::string from = std::string(SORVEX_SHARED_DATA) + "/" + name + ".svm.gz";
    EXPECT_EQ(symlink(from.c_str(), to.c_str()), 0) << from;
    return to;
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.train);
    std::vector<std::string> args = {"-epochs", "1", link(r.train)};
    if (r.test) args.push_back(link(r.test));
    RunResult res = run(SORVEX_BIN, args);
    EXPECT_EQ(res.status, 0) << res.err;
    std::ostringstream want;
    // The counts, the feature line and the test set's lines are searched for as one block, so
    // their order is tested as well. The dimension is the largest index plus one: indices from 1
    // to 13 give 14.
    want << "Read " << r.pos << "+" << r.neg << "=" << r.pos + r.neg << " examples.\n"
         << "Number of features " << r.dim << ".\n";
    if (r.test)
      want << "Loading " << args.back() << ".\nRead " << r.tpos << "+" << r.tneg << "="
           << r.tpos + r.tneg << " examples.\n";
    EXPECT_NE(res.out.find(want.str()), std::string::npos) << res.out.substr(0, 400);
  }
}

}  // namespace
