// sorvex-fit end to end: its report against sorvex's, the model it saves
// against the learner that the same run sequence returns in process, its
// command line, and the models it must refuse to leave behind.
#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "model_file.h"
#include "sorvex/parameters.h"
#include "model_support.h"
#include "compression.h"
#include "inflate.h"
#include "run.h"
#include "sorvex2.h"
#include "version.h"

using namespace sorvex;

namespace {

namespace fs = std::filesystem;

// A binary record of one pair at index 0.
std::string binary_record(char label, float value) {
  std::string s(1, label);
  int32_t n = 1, i = 0;
  s.append(reinterpret_cast<const char *>(&n), 4);
  s.append(reinterpret_cast<const char *>(&i), 4);
  s.append(reinterpret_cast<const char *>(&value), 4);
  return s;
}

class Fit : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }

  // Two synthetic sets in both forms, and a test set with more features.
  void make_data() {
    for (const char *form : {".dat.gz", ".bin.gz"}) {
      gendata({"--examples", "3000", "--test-examples", "1500", "--features", "400", "--nnz", "25",
               "--seed", "7", path(std::string("a.train") + form),
               path(std::string("a.test") + form)});
      gendata({"--examples", "1200", "--features", "2000", "--nnz", "60", "--seed", "8", "--noise",
               "0.2", path(std::string("b.train") + form)});
    }
    gendata({"--examples", "700", "--features", "600", "--nnz", "25", "--seed", "9",
             path("wide.dat.gz")});
  }
};

// The same options and files, given to sorvex and to sorvex-fit with a
// model file, must print the same report (training time aside) and then the
// one line that says where the model went.
TEST_F(Fit, ReportIsSorvexsReportAndOneLine) {
  make_data();
  struct Row {
    const char *name;
    std::vector<std::string> args;
  } rows[] = {
      {"defaults, text", {path("a.train.dat.gz"), path("a.test.dat.gz")}},
      {"defaults, binary", {path("a.train.bin.gz"), path("a.test.bin.gz")}},
      {"text train, binary test", {path("a.train.dat.gz"), path("a.test.bin.gz")}},
      {"lambda and epochs", {"-lambda", "0.01", "-epochs", "3", path("b.train.dat.gz")}},
      {"maxtrain, options after the files",
       {path("a.train.bin.gz"), path("a.test.dat.gz"), "--maxtrain", "700", "-epochs", "2"}},
      {"strong regulariser takes the exact decay power", {"-lambda", "3", path("b.train.bin.gz")}},
      {"test set with more features",
       {"-epochs", "2", path("a.train.dat.gz"), path("wide.dat.gz")}},
      {"an option given twice", {"-epochs", "1", "-epochs", "2", path("b.train.dat.gz")}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult want = run(SORVEX_BIN, r.args);
    ASSERT_EQ(want.status, 0) << want.err;
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-model", path("m.model")});
    RunResult got = run(SORVEX_FIT_BIN, sorvex_learner(args));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(without_warnings(got.err), "");
    EXPECT_EQ(masked(got.out), masked(want.out) + "Model saved to " + path("m.model") + ".\n");
  }
}

TEST(FitRealData, ReportIsSorvexsReportAndOneLine) {
  struct stat st;
  if (stat(SORVEX_SHARED_DATA, &st) != 0) GTEST_SKIP() << "no data at " SORVEX_SHARED_DATA;
  std::string dir = scratch_dir();
  auto link = [&](const char *name) {
    std::string to = dir + "/" + name + ".dat.gz";
    std::string from = std::string(SORVEX_SHARED_DATA) + "/" + name + ".svm.gz";
    EXPECT_EQ(symlink(from.c_str(), to.c_str()), 0) << from;
    return to;
  };
  std::vector<std::vector<std::string>> rows = {
      {"-epochs", "2", link("a9a.train"), link("a9a.test")},
      {"-lambda", "0.001", link("splice.train"), link("splice.test")},
      {"-maxtrain", "100", link("heart_scale")},
  };
  for (const auto &args : rows) {
    SCOPED_TRACE(args[args.size() - 1]);
    RunResult want = run(SORVEX_BIN, args);
    ASSERT_EQ(want.status, 0) << want.err;
    std::vector<std::string> fit = args;
    fit.insert(fit.end(), {"-model", dir + "/m.model"});
    RunResult got = run(SORVEX_FIT_BIN, sorvex_learner(fit));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(masked(got.out), masked(want.out) + "Model saved to " + dir + "/m.model.\n");
  }
}

// Sets the trainer's globals as parse would for these options and runs the
// run sequence in this process; returns the learner and the stretch size.
Sorvex train_in_process(const std::string &train, double l, int e, int max, int &examples) {
  trainfile = train;
  testfile.clear();
  lambda = l;
  epochs = e;
  maxtrain = max;
  xtrain.clear();
  ytrain.clear();
  xtest.clear();
  ytest.clear();
  dim = 0;
  std::ostringstream sink;
  std::streambuf *old = std::cout.rdbuf(sink.rdbuf());
  Sorvex s = train_and_report(examples);
  std::cout.rdbuf(old);
  return s;
}

// The saved model, read back, holds the very bits of the learner that the
// run sequence leaves, and the settings of the run.
// The averaged solver, sorvex-fit's default: its model names it (version 3)
// and scores its test set in sorvex-predict as the report's last epoch did;
// too few epochs are warned of, the default ones end by its rule; the same
// run on 1 and 4 threads saves the same bytes; resumed, it goes on to the
// bit; it does not resume a model of sorvex's learner.
TEST_F(Fit, AveragedSolverSavesAModelThatPredictReads) {
  const std::string train = path("s.train.dat.gz"), test = path("s.test.dat.gz");
  gendata({"--examples", "600", "--test-examples", "300", "--features", "100", "--nnz", "10",
           "--seed", "7", train, test});
  std::string model = path("asgd.model");
  auto fit = [&](const std::vector<std::string> &more) {
    std::vector<std::string> args = {"-solver", "asgd", "-lambda", "0.001", "-epochs", "8"};
    args.insert(args.end(), more.begin(), more.end());
    return run(SORVEX_FIT_BIN, args);
  };
  RunResult one = fit({"-threads", "1", "-model", model, train, test});
  ASSERT_EQ(one.status, 0) << one.err;
  std::string saved = read_file(model);
  EXPECT_EQ(saved.rfind("sorvex-model 3\n", 0), 0u) << saved.substr(0, 40);
  EXPECT_NE(saved.find("\nsolver asgd\n"), std::string::npos);
  size_t at = one.out.rfind("test:  Misclassification: ");
  ASSERT_NE(at, std::string::npos) << one.out;
  std::string want = one.out.substr(at + 7, one.out.find('\n', at) - at - 7);
  RunResult predicted = run(SORVEX_PREDICT_BIN, {"-q", model, test});
  ASSERT_EQ(predicted.status, 0) << predicted.err;
  EXPECT_EQ(predicted.out.substr(0, predicted.out.find('\n')), want);

  // Eight epochs end before the stopping rule holds, and say so; the default
  // epochs end by the rule, before the most, without a word.
  EXPECT_NE(one.err.find("sorvex-fit: warning: the training cost still changed by "),
            std::string::npos)
      << one.err;
  EXPECT_NE(one.err.find("raise -epochs (8 done)"), std::string::npos) << one.err;
  RunResult stopped = run(SORVEX_FIT_BIN, {"-lambda", "0.001", "-model", path("d.model"), train});
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(stopped.err, "");
  ModelFile d;
  ASSERT_FALSE(load_model(path("d.model"), d));
  EXPECT_GT(d.epochs, 5);
  EXPECT_LT(d.epochs, kAveragedEpochs);

  RunResult four = fit({"-threads", "4", "-model", path("four.model"), train, test});
  ASSERT_EQ(four.status, 0) << four.err;
  EXPECT_EQ(read_file(path("four.model")), saved);

  // Five epochs, then five more resumed (the model's solver going on without
  // -solver), are ten epochs to the byte; a tol that never stops them.
  const std::string ten = path("ten.model"), five = path("five.model"), on = path("on.model");
  for (const auto &[epochs, out] : {std::pair<const char *, std::string>{"10", ten}, {"5", five}})
    ASSERT_EQ(fit({"-tol", "1e-300", "-epochs", epochs, "-model", out, train}).status, 0);
  RunResult resumed =
      run(SORVEX_FIT_BIN, {"-resume", five, "-epochs", "5", "-tol", "1e-300", "-model", on, train});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(read_file(five), read_file(ten));
  EXPECT_EQ(read_file(on), read_file(ten));

  RunResult sorvex_model =
      run(SORVEX_FIT_BIN, {"-solver", "sorvex", "-epochs", "1", "-model", path("s.model"), train});
  ASSERT_EQ(sorvex_model.status, 0) << sorvex_model.err;
  RunResult refused = run(SORVEX_FIT_BIN, {"-solver", "asgd", "-resume", path("s.model"), "-model",
                                           path("r.model"), train});
  EXPECT_EQ(refused.status, 10);
  EXPECT_EQ(without_warnings(refused.err),
            "sorvex-fit: -solver asgd: " + path("s.model") +
                " was trained by the solver sorvex: a resumed run goes on with the same one\n");
}

TEST_F(Fit, ModelHoldsTheTrainedLearnerBitForBit) {
  make_data();
  struct Row {
    std::string train;
    double lambda;
    int epochs, maxtrain;
  } rows[] = {
      {path("a.train.dat.gz"), 1e-4, 5, -1},
      {path("b.train.bin.gz"), 0.01, 3, 500},
      {path("b.train.dat.gz"), 3e-6, 2, -1},  // large weights, long texts
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.train);
    std::ostringstream l;
    l << r.lambda;
    std::vector<std::string> args = {
        "-lambda", l.str(),         "-epochs", std::to_string(r.epochs),
        "-model",  path("m.model"), r.train};
    if (r.maxtrain > 0) args.insert(args.end(), {"-maxtrain", std::to_string(r.maxtrain)});
    RunResult res = run(SORVEX_FIT_BIN, sorvex_solver(args));
    ASSERT_EQ(res.status, 0) << res.err;

    int examples;
    Sorvex s =
        train_in_process(r.train, std::atof(l.str().c_str()), r.epochs, r.maxtrain, examples);
    ModelFile m;
    Failure f = load_model(path("m.model"), m);
    ASSERT_FALSE(f) << f.msg;
    EXPECT_EQ(bits(m.lambda), bits(lambda));
    EXPECT_EQ(m.epochs, r.epochs);
    EXPECT_EQ(m.examples, examples);
    ASSERT_EQ(m.learners.size(), 1u);
    const ClassLearner &learner = m.learners[0];
    EXPECT_EQ(bits(learner.bias), bits(s.bias_term()));
    const FVector &w = s.weights();
    ASSERT_EQ(m.dimension, w.size());
    // Read back, the weights end at the last nonzero one.
    ASSERT_LE(learner.weights.size(), w.size());
    const VFloat *want = w;
    int differ = 0, nonzero = 0;
    for (int i = 0; i < w.size(); i++) {
      differ += bits(float(learner.weights.get(i))) != bits(want[i]);
      nonzero += want[i] != 0;
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(nonzero, w.size() / 2);
  }
}

TEST_F(Fit, CommandLine) {
  std::string t = path("t.dat.gz");
  write_gz(t, "1 0:1\n-1 1:1\n");
  std::string m = path("m.model");
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string err;  // what stderr begins with
    int status;
  } rows[] = {
      {"no arguments", {}, "sorvex-fit: no training file\n", 10},
      {"no model", {t}, "sorvex-fit: no -model FILE\n", 10},
      {"model without value", {t, "-model"}, "sorvex-fit: option -model needs a value\n", 10},
      {"unknown option", {"-modle", m, t}, "sorvex-fit: unknown option -modle\n", 10},
      {"three files", {"-model", m, t, t, t}, "sorvex-fit: a third file name: " + t + "\n", 10},
      {"grid without validation",
       {"-lambdas", "0.1", "-model", m, t},
       "sorvex-fit: -lambdas needs -v K or -validation\n",
       10},
      {"validation without grid",
       {"-validation", t, "-model", m, t},
       "sorvex-fit: -validation needs -lambdas\n",
       10},
      {"lambda and lambdas",
       {"-lambda", "0.1", "-lambdas", "0.1", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambda and -lambdas exclude each other\n",
       10},
      {"lambdas not numbers",
       {"-lambdas", "0.1,x", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambdas: 'x' is not a number with 0 < lambda < 10000\n",
       10},
      {"lambdas out of range",
       {"-lambdas", "0.1,1e4", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambdas: '1e4' is not a number with 0 < lambda < 10000\n",
       10},
      {"empty item",
       {"-lambdas", "0.1,,0.2", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambdas: '' is not a number with 0 < lambda < 10000\n",
       10},
      {"empty list",
       {"-lambdas", "", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambdas: the list is empty\n",
       10},
      {"empty list without validation",
       {"-lambdas", "", "-model", m, t},
       "sorvex-fit: -lambdas needs -v K or -validation\n",
       10},
      {"lambda 0 in the list",
       {"-lambdas", "0.1,0", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambdas: '0' is not a number with 0 < lambda < 10000\n",
       10},
      {"text after a lambda",
       {"-lambdas", "1e-3x", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambdas: '1e-3x' is not a number with 0 < lambda < 10000\n",
       10},
      {"two signs",
       {"-lambdas", "+-0.1", "-validation", t, "-model", m, t},
       "sorvex-fit: -lambdas: '+-0.1' is not a number with 0 < lambda < 10000\n",
       10},
      {"lambda out of range, as sorvex checks it",
       {"-lambda", "0", "-model", m, t},
       "sorvex-fit: -lambda 0: must be > 0 and < 10000\n",
       10},
      {"unknown solver",
       {"-solver", "sgd", "-model", m, t},
       "sorvex-fit: -solver: 'sgd' is not a solver (sorvex, asgd)\n",
       10},
      {"the averaged solver streamed",
       {"-solver", "asgd", "-stream", "-model", m, t},
       "sorvex-fit: -solver asgd: trains examples held in memory only, not streamed or over "
       "ranks\n",
       10},
      {"missing training file",
       {"-model", m, path("none.dat.gz")},
       "sorvex-fit: cannot open " + path("none.dat.gz") + ": No such file or directory\n",
       14},
      {"unknown loss",
       {"-loss", "log", "-model", m, t},
       "sorvex-fit: -loss: 'log' is not a loss: hinge, logistic or squared-hinge\n",
       10},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = run(SORVEX_FIT_BIN, sorvex_solver(r.args));
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(without_warnings(res.err).substr(0, r.err.size()), r.err) << res.err;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.dat.gz"});
  }

  RunResult help = run(SORVEX_FIT_BIN, sorvex_solver({"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: sorvex-fit [options] -model FILE trainfile [testfile]\n", 0),
            0u);
  for (const char *opt : {" -model FILE", " -lambda ", " -epochs ", " -maxtrain ", " -lambdas ",
                          " -loss ",
                          " -validation FILE", " -help", " -version", "Exit status", " 12 ", " 13 "})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;

  // As -help: wherever it stands, once the arguments before it are well formed.
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        {"-epochs", "0", t, "-version", "-modle"}}) {
    RunResult version = run(SORVEX_FIT_BIN, sorvex_solver(args));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("sorvex-fit ") + kSorvexVersion + " (" +
                               inflate_libraries() + ", " + decompressor_libraries() + ")\n");
    EXPECT_EQ(version.err, "");
  }
  EXPECT_EQ(run(SORVEX_FIT_BIN, sorvex_solver({"-modle", "x", "-version"})).status, 10);
}

// Each loss finds its own decision value where every example is the same
// point, three in four of them +1 and the bias free: the hinge's 1, the
// logistic's log-odds log 3 and the squared hinge's 1/2, which minimise
// 3/4 L(s) + 1/4 L(-s), by either learner. The model records the loss, and
// sorvex-predict scores by it: its cost on the training file is the training
// cost sorvex-fit said.
TEST_F(Fit, EachLossFindsItsOwnDecisionValue) {
  std::string text;
  for (int i = 0; i < 400; i++) text += i % 4 == 3 ? "-1 1:1\n" : "+1 1:1\n";
  std::string t = path("odds.svm"), m = path("odds.model");
  write_file(t, text);
  const struct {
    const char *loss;
    double value;
    // The model's loss line; none for sorvex's hinge (version 2), which
    // the averaged learner's models (version 3) name.
    const char *line;
  } rows[] = {{"hinge", 1, nullptr},
              {"logistic", std::log(3.0), "loss logistic"},
              {"squared-hinge", 0.5, "loss squared-hinge"}};
  for (const char *solver : {"sorvex", "asgd"})
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(solver) + " " + r.loss);
    RunResult fit = run(SORVEX_FIT_BIN, {"-solver", solver, "-loss", r.loss, "-lambda", "0.1",
                                         "-epochs", "20", "-model", m, t});
    ASSERT_EQ(fit.status, 0) << fit.err;
    std::string model = read_file(m);
    const char *line = r.line ? r.line : std::string(solver) == "asgd" ? "loss hinge" : nullptr;
    EXPECT_EQ(model.find("\nloss "), line ? model.find(std::string("\n") + line + "\n")
                                          : std::string::npos)
        << model;
    RunResult p = run(SORVEX_PREDICT_BIN, {"-o", path("odds.out"), m, t});
    ASSERT_EQ(p.status, 0) << p.err;
    // Every example's line is the same; the last one, after -o's header.
    std::string out = read_file(path("odds.out"));
    std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    double value = std::strtod(last.c_str() + last.find(' '), nullptr);
    EXPECT_NEAR(value, r.value, 0.02) << last;
    size_t at = fit.out.rfind("train: Cost: ") + 7;
    std::string cost = fit.out.substr(at, fit.out.find('\n', at) + 1 - at);
    EXPECT_NE(p.out.find(cost), std::string::npos) << p.out << " against " << cost;
  }
}

// Examples of a large norm, on which steps of the hinge's size would drive
// the squared hinge's growing slope into a divergence: the smooth losses'
// steps are bounded by their curvature, in memory and streamed, and train a
// model that separates them.
TEST_F(Fit, SmoothLossesTrainOnExamplesOfALargeNorm) {
  std::string text;
  for (int i = 0; i < 300; i++) {
    int v = 10 + i % 7;
    text += std::string(i % 2 ? "+1 1:" : "-1 1:-") + std::to_string(v);
    for (int j = 2; j <= 6; j++) text += " " + std::to_string(j) + ":" + std::to_string(v + j);
    text += "\n";
  }
  std::string t = path("large.svm"), m = path("large.model");
  write_file(t, text);
  for (const char *loss : {"squared-hinge", "logistic"})
    for (const char *stream : {"", "-stream"}) {
      SCOPED_TRACE(std::string(loss) + " " + stream);
      std::vector<std::string> args = {"-loss", loss, "-epochs", "3", "-model", m, t};
      if (*stream) args.insert(args.begin(), stream);
      RunResult r = run(SORVEX_FIT_BIN, args);
      ASSERT_EQ(r.status, 0) << r.err;
      size_t last = r.out.rfind("train: Misclassification: ");
      EXPECT_EQ(r.out.substr(last, r.out.find('\n', last) - last), "train: Misclassification: 0%.")
          << r.out;
    }
}

// The grid made from the data starts each lambda's learners from the last
// one's: their steps stay bounded as the calibration bounded them, so that
// on noisy examples of a large norm no lambda's squared hinge diverges (a
// validation cost far above the 1 of w = 0, b = 0).
TEST_F(Fit, AWarmStartedGridKeepsASmoothLossBounded) {
  std::string text;
  for (int i = 0; i < 300; i++) {
    int v = 10 + i % 7;
    bool positive = (i % 2 == 1) != (i % 5 == 0);  // one label in five flipped
    text += std::string(positive ? "+1" : "-1") + (i % 2 ? " 1:" : " 1:-") + std::to_string(v);
    for (int j = 2; j <= 6; j++) text += " " + std::to_string(j) + ":" + std::to_string(v + j);
    text += "\n";
  }
  std::string t = path("noisy.svm");
  write_file(t, text);
  RunResult r = run(SORVEX_FIT_BIN, {"-loss", "squared-hinge", "-lambdas", "auto", "-v", "3",
                                     "-epochs", "3", "-model", path("noisy.model"), t});
  ASSERT_EQ(r.status, 0) << r.err;
  int lambdas = 0;
  for (const std::string &line : lines(r.out)) {
    if (line.rfind("Lambda ", 0) != 0 || line.find(", cost ") == std::string::npos) continue;
    lambdas++;
    EXPECT_LT(std::strtod(line.c_str() + line.rfind(' '), nullptr), 1.5) << line;
  }
  EXPECT_GE(lambdas, 4) << r.out;
}

// The values of -lambda, -epochs and -maxtrain are checked in their order
// with the ranges sorvex checks, as a malformed command line: the option and
// its value named, status 10, nothing on stdout and nothing left behind.
TEST_F(Fit, OptionValuesAreCheckedWithTheirNames) {
  std::string t = path("t.dat.gz");
  write_gz(t, "1 0:1\n-1 1:1\n");
  struct Row {
    std::vector<std::string> values;
    std::string err;
  } rows[] = {
      {{"-lambda", "0"}, "-lambda 0: must be > 0 and < 10000"},
      {{"-lambda", "1e4"}, "-lambda 1e4: must be > 0 and < 10000"},
      {{"-lambda", "nan"}, "-lambda nan: not a number"},
      {{"-lambda", "none"}, "-lambda none: not a number"},
      {{"-epochs", "0"}, "-epochs 0: must be > 0 and < 1000000"},
      {{"-epochs", "1000000"}, "-epochs 1000000: must be > 0 and < 1000000"},
      {{"-epochs", "99999999999"}, "-epochs 99999999999: must be > 0 and < 1000000"},
      {{"-epochs", "5.5"}, "-epochs 5.5: not a whole number"},
      {{"-maxtrain", "0"}, "-maxtrain 0: must be > 0"},
      {{"-maxtrain", "-3"}, "-maxtrain -3: must be > 0"},
      {{"-maxtrain", "1e3"}, "-maxtrain 1e3: not a whole number"},
      {{"-epochs", "2", "-lambda", "0.5x", "-lambda", "-1", "-epochs", "0"},
       "-lambda 0.5x: not a number"},
      {{"-lambda", "0.1", "-maxtrain", "0", "-epochs", "0"}, "-maxtrain 0: must be > 0"},
  };
  for (const Row &r : rows) {
    std::string shown;
    for (const std::string &v : r.values) shown += v + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = r.values;
    args.insert(args.end(), {t, "-model", path("m.model")});
    RunResult got = run(SORVEX_FIT_BIN, args);
    EXPECT_EQ(got.status, 10);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "sorvex-fit: " + r.err + "\n(see sorvex-fit -help)\n");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.dat.gz"});
  }
  // Good values are announced as sorvex announces them.
  RunResult good = run(SORVEX_FIT_BIN, {"-lambda", "+0.5", "-epochs", "+2", "-q", t, "-model",
                                        path("m.model")});
  EXPECT_EQ(good.status, 0) << good.err;
  RunResult loud = run(SORVEX_FIT_BIN, {"-lambda", "0.5", "-epochs", "2", t, "-model",
                                        path("m.model")});
  EXPECT_EQ(lines(loud.out)[0], "Using lambda=0.5.");
  EXPECT_EQ(lines(loud.out)[1], "Going for 2 epochs.");
}

// A data file that cannot be opened stops sorvex-fit after sorvex's lines
// with the system's reason and status 14, wherever it stands. (A name
// without a sorvex form's ending is LIBSVM text; fit_classes_test reads those.)
TEST_F(Fit, UnloadableFilesAreToldWithTheirReason) {
  std::string t = path("t.dat.gz");
  write_gz(t, "1 0:1\n-1 1:1\n");
  write_gz(path("t.txt"), "1 0:1\n-1 1:1\n");
  fs::create_directory(path("folder.dat.gz"));
  const std::string none = ": No such file or directory\n";
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"missing", {path("none.bin.gz")}, path("none.bin.gz") + none},
      {"missing, misnamed too", {path("none.txt")}, path("none.txt") + none},
      {"a directory", {path("folder.dat.gz")}, path("folder.dat.gz") + ": it is a directory\n"},
      {"test file missing", {t, path("none.dat.gz")}, path("none.dat.gz") + none},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult want = run(SORVEX_BIN, r.args);
    ASSERT_EQ(want.status, 10);
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-model", path("m.model")});
    RunResult got = run(SORVEX_FIT_BIN, sorvex_learner(args));
    EXPECT_EQ(got.status, 14);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, "sorvex-fit: cannot open " + r.err);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder.dat.gz", "t.dat.gz", "t.txt"}));
  }
  // sorvex has no validation file: one that cannot be opened is worded as
  // the others, after the lines of the files before it.
  RunResult v = run(SORVEX_FIT_BIN, {"-lambdas", "0.1", "-validation", path("none.dat.gz"),
                                     "-model", path("m.model"), t});
  EXPECT_EQ(v.status, 14);
  EXPECT_EQ(v.err, "sorvex-fit: cannot open " + path("none.dat.gz") + none);
  EXPECT_EQ(lines(v.out).back(), "Loading " + path("none.dat.gz") + ".") << v.out;
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"folder.dat.gz", "t.dat.gz", "t.txt"}));
}

// gzip data of plain, its trailer cut off or a byte of its middle changed.
std::string damaged_gzip(const std::string &dir, const std::string &plain, bool flip) {
  write_gz(dir + "/tmp.gz", plain);
  std::string gz = read_file(dir + "/tmp.gz");
  fs::remove(dir + "/tmp.gz");
  if (!flip) return gz.substr(0, gz.size() - 8);
  gz[gz.size() / 2] ^= 0x55;
  return gz;
}

// Where sorvex's loader stops quietly, sorvex-fit names the first record
// that does not read, exactly as sorvex-predict does for the same file, and
// exits 13 leaving no model behind; an older model stays as it was.
TEST_F(Fit, DamagedDataFailsAsPredictReportsIt) {
  std::string good = path("good.dat.gz");
  write_gz(good, "1 0:1\n-1 1:1\n1 0:2\n");
  std::string model = path("m.model");
  const std::string older =
      "sorvex-model 1\nlambda 1\nepochs 1\nexamples 1\ndimension 2\nbias 0\nnonzeros 1\n0:1\n";
  write_file(model, older);
  std::string text = "1 0:1\n\n-1 1:1\n";
  std::string many;
  for (int k = 0; k < 3000; k++) many += (k % 3 ? "-1 " : "1 ") + std::to_string(k % 7) + ":0.5\n";
  std::string rec = binary_record(1, 1.0f);
  write_gz(path("w.gz"), text);
  const std::string whole = read_file(path("w.gz"));
  fs::remove(path("w.gz"));
  enum Place { train, test, validation };
  struct Row {
    const char *name;
    const char *file;
    std::string bytes;
    bool compress;  // gzip the bytes when writing them
    Place place;
  } rows[] = {
      {"text line cut short", "d.dat.gz", text + "1 0:1", true, train},
      {"label 2", "d.dat.gz", text + "2 0:1\n", true, train},
      {"gzip without its trailer", "d.dat.gz", damaged_gzip(dir, text, false), false, train},
      {"gzip data damaged", "d.dat.gz", damaged_gzip(dir, many, true), false, train},
      {"text after the gzip data", "d.dat.gz", whole + text, false, train},
      {"binary record cut short", "d.bin.gz", rec + rec.substr(0, 7), true, train},
      {"test file cut short", "d.bin.gz", rec + rec + rec.substr(0, 11), true, test},
      {"validation file cut short", "d.dat.gz", text + "-1 3:", true, validation},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string data = path(r.file);
    if (r.compress)
      write_gz(data, r.bytes);
    else
      write_file(data, r.bytes);
    RunResult p = run(SORVEX_PREDICT_BIN, {model, data});
    ASSERT_EQ(p.status, 13) << p.err;
    const std::string by = "sorvex-predict: ";
    ASSERT_EQ(p.err.rfind(by + data, 0), 0u) << p.err;

    std::vector<std::string> args = {"-model", model};
    if (r.place == train) args.push_back(data);
    if (r.place == test) args.insert(args.end(), {good, data});
    if (r.place == validation)
      args.insert(args.end(), {"-lambdas", "0.1,1", "-validation", data, good, good});
    RunResult got = run(SORVEX_FIT_BIN, sorvex_solver(args));
    EXPECT_EQ(got.status, 13);
    EXPECT_EQ(got.err, "sorvex-fit: " + p.err.substr(by.size()));
    std::vector<std::string> out = lines(got.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "Loading " + data + ".");
    EXPECT_EQ(read_file(model), older);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{r.file, "good.dat.gz", "m.model"}));
    fs::remove(data);
  }
}

// A model that cannot be written fails with status 12 and leaves no file
// behind; a model that was there before stays as it was.
TEST_F(Fit, ModelThatCannotBeWritten) {
  std::string t = path("t.dat.gz");
  write_gz(t, "1 0:1\n-1 1:1\n");
  // A +1 example, then a -1 example whose value is +inf: its margin is -inf,
  // and the step it takes makes the weight infinite.
  std::string inf = path("inf.bin.gz");
  write_gz(inf, binary_record(1, 1.0f) + binary_record(0, HUGE_VALF));
  std::string empty = path("empty.dat.gz");
  write_gz(empty, "");
  fs::create_directory(path("out"));
  std::string old = path("out/old.model");
  write_file(old, "an older model\n");
  struct Row {
    const char *name;
    std::string model;
    std::string data;
    std::string err;  // what stderr begins with
    int status;
  } rows[] = {
      {"directory missing", path("none/m.model"), t,
       "sorvex-fit: cannot write the model " + path("none/m.model") + ": cannot create " +
           path("none/m.model") + ".tmp.",
       12},
      {"the model is a directory", path("out"), t,
       "sorvex-fit: cannot write the model " + path("out") + ": " + path("out") +
           " is a directory\n",
       12},
      {"a parent is a file", t + "/m.model", t, "sorvex-fit: cannot write the model ", 12},
      {"weights not finite", old, inf,
       "sorvex-fit: cannot write the model " + old + ": the trained weights or bias are not finite",
       12},
      {"training fails on an empty set", old, empty,
       "sorvex-fit: the training file " + empty + " holds no example\n", 13},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = run(SORVEX_FIT_BIN, sorvex_learner({"-model", r.model, r.data}));
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(without_warnings(res.err).substr(0, r.err.size()), r.err) << res.err;
    EXPECT_EQ(names_in(dir),
              (std::vector<std::string>{"empty.dat.gz", "inf.bin.gz", "out", "t.dat.gz"}));
    EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"old.model"});
    EXPECT_EQ(read_file(old), "an older model\n");
  }
}

// Past a file size limit the model cannot be written: exit 12 with the
// system's reason, where the limit's signal used to end the run and leave
// the temporary behind; an older model stays as it was.
TEST_F(Fit, FileSizeLimitIsAWriteError) {
  std::string t = path("t.dat.gz");
  gendata({"--examples", "2000", "--features", "3000", "--nnz", "30", t});
  std::string m = path("m.model");
  write_file(m, "an older model\n");
  RunResult r = run("/bin/sh", {"-c", "ulimit -f 8; exec \"$0\" \"$@\"", SORVEX_FIT_BIN,
                                "-solver", "sorvex", "-epochs", "1", "-model", m, t});
  EXPECT_EQ(r.status, 12) << r.err;
  EXPECT_EQ(r.err.rfind("sorvex-fit: cannot write the model " + m + ": cannot write " + m +
                            ".tmp.",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(m), "an older model\n");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"m.model", "t.dat.gz"}));
}

TEST_F(Fit, ReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  std::string t = path("t.dat.gz");
  write_gz(t, "1 0:1\n-1 1:1\n");
  fs::create_directory(path("out"));
  std::string old = path("out/old.model");
  write_file(old, "an older model\n");
  ASSERT_EQ(chmod(path("out").c_str(), 0555), 0);
  RunResult res = run(SORVEX_FIT_BIN, sorvex_solver({"-model", old, t}));
  chmod(path("out").c_str(), 0755);
  EXPECT_EQ(res.status, 12);
  EXPECT_NE(res.err.find("Permission denied"), std::string::npos) << res.err;
  EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"old.model"});
  EXPECT_EQ(read_file(old), "an older model\n");
}

// A successful run replaces an older model in one step.
TEST_F(Fit, ReplacesAnOlderModel) {
  std::string t = path("t.dat.gz");
  write_gz(t, "1 0:1\n-1 1:1\n");
  std::string m = path("m.model");
  write_file(m, "an older model\n");
  RunResult res = run(SORVEX_FIT_BIN, sorvex_solver({"-epochs", "1", "-model", m, t}));
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(read_file(m).rfind("sorvex-model 2\nlambda 1e-04\nepochs 1\nexamples 2\ndimension 2\n", 0),
            0u)
      << read_file(m);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"m.model", "t.dat.gz"}));
}

}  // namespace

namespace {

TEST_F(Fit, ReportThatCannotBeWrittenFailsTheRun) {
  std::string t = path("t.dat.gz");
  write_gz(t, "1 0:1\n-1 1:1\n");
  std::string m = path("m.model");
  RunResult res =
      run("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", SORVEX_FIT_BIN, "-model", m, t});
  EXPECT_EQ(res.status, 12);
  EXPECT_EQ(without_warnings(res.err), "ERROR: cannot write the report.\n");
}

}  // namespace
