// The lambda grid of sorvex-fit: the choice rule, and a grid run end to end
// against separate sorvex, sorvex-fit and sorvex-predict runs of each lambda.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "lambda_grid.h"
#include "model_support.h"
#include "one_vs_rest.h"
#include "run.h"

using namespace sorvex;

namespace {

// Splits "Lambda L: training cost T, validation misclassification M%, cost
// C." into its four figures, as text; false for any other line.
bool summary_fields(const std::string &line, std::vector<std::string> &f) {
  const std::string marks[] = {"Lambda ", ": training cost ", ", validation misclassification ",
                               "%, cost "};
  if (line.compare(0, marks[0].size(), marks[0]) != 0 || line.back() != '.') return false;
  f.clear();
  size_t at = marks[0].size();
  for (int k = 1; k < 4; k++) {
    size_t next = line.find(marks[k], at);
    if (next == std::string::npos) return false;
    f.push_back(line.substr(at, next - at));
    at = next + marks[k].size();
  }
  f.push_back(line.substr(at, line.size() - 1 - at));
  return true;
}

TEST(GridChoice, LowestValidationErrorThenCostThenLargerLambda) {
  struct Row {
    const char *name;
    std::vector<GridResult> results;  // lambda, train cost, validation error, validation cost
    size_t chosen;
  } rows[] = {
      {"one", {{0.1, 9, 50, 9}}, 0},
      {"lowest error wins over cost", {{0.1, 0.1, 20, 0.1}, {0.01, 9, 10, 9}, {1, 0, 30, 0}}, 1},
      {"tie on error: lower cost", {{0.1, 0, 10, 0.5}, {0.01, 0, 10, 0.4}, {0.001, 0, 12, 0.1}}, 1},
      {"tie on both: larger lambda, wherever it stands",
       {{0.001, 0, 10, 0.4}, {0.1, 0, 10, 0.4}, {0.01, 0, 10, 0.4}},
       1},
      {"the training cost plays no part", {{0.1, 5, 10, 0.4}, {0.2, 0.1, 10, 0.4}}, 1},
      {"the same lambda twice: the first", {{0.1, 0, 10, 0.4}, {0.1, 0, 10, 0.4}}, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(choose(r.results), r.chosen);
  }
}

// What a choice rests on: a decision value that is not a number is an error,
// of one learner or of one per label, where the classifier's count takes it
// as none (NaN > 0 fails, and no NaN is larger than the first learner's).
TEST(GridChoice, ADecisionValueThatIsNotANumberIsAnError) {
  for (size_t k : {size_t{2}, size_t{3}}) {
    SCOPED_TRACE(std::to_string(k) + " labels");
    ModelFile m;
    for (size_t c = 0; c < k; c++) m.labels.push_back(double(c + 1));
    for (size_t c = k == 2 ? 1 : 0; c < k; c++) {
      ClassLearner l;
      l.label = m.labels[c];
      l.weights.set(0, c + 1 == k ? 1.0 : -1.0);
      m.learners.push_back(l);
    }
    DataSet d;
    SVector plain, nan;
    plain.set(0, 1);
    nan.set(0, std::nan(""));
    // Both of the class the finite example is rightly given.
    int right = k == 2 ? 1 : static_cast<int>(k) - 1, first = k == 2 ? 1 : 0;
    d.classes = {right, first};
    d.y = {m.labels[static_cast<size_t>(right)], m.labels[static_cast<size_t>(first)]};
    d.x.add(d.y[0], plain, 1);
    d.x.add(d.y[1], nan, 1);
    EXPECT_EQ(misclassification(m, d, 1), 0);
    EXPECT_EQ(choice_misclassification(m, d, 1), 50);
  }
}

class Grid : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }
};

// The grid loads each file once, prints one line per lambda in the given
// order, each line agreeing with what separate runs of that lambda print,
// chooses by the rule, saves the very model that sorvex-fit saves for the
// chosen lambda, and evaluates the test set as sorvex's last epoch does.
TEST_F(Grid, MatchesSeparateRunsOfEachLambda) {
  gendata({"--examples", "4000", "--test-examples", "1500", "--features", "300", "--nnz", "20",
           "--seed", "5", "--noise", "0.1", path("all.dat.gz"), path("test.bin.gz")});
  RunResult split = run(SORVEX_CONVERT_BIN, {"--split", "0.25", path("all.dat.gz"),
                                             path("train.bin.gz"), path("valid.dat.gz")});
  ASSERT_EQ(split.status, 0) << split.err;
  // Printed as given, in the stream's notation; 7 is so strong that its
  // model is near zero.
  std::vector<std::string> lambdas = {"1e-6", "1e-5", "0.0001", "0.001", "0.01", "0.1", "7"};
  std::string list;
  for (const std::string &l : lambdas) list += (list.empty() ? "" : ",") + l;
  RunResult g = run(SORVEX_FIT_BIN,
                    sorvex_learner({"-epochs", "3", "-lambdas", list, "-validation", path("valid.dat.gz"),
                     "-model", path("grid.model"), path("train.bin.gz"), path("test.bin.gz")}));
  ASSERT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(g.err, "");
  std::vector<std::string> out = lines(g.out);
  ASSERT_EQ(out.size(), 9 + lambdas.size() + 4) << g.out;
  EXPECT_EQ(out[0], "Going for 3 epochs.");
  EXPECT_EQ(out[1], "Loading " + path("train.bin.gz") + ".");
  EXPECT_EQ(out[3], "Number of features 300.");
  EXPECT_EQ(out[4], "Loading " + path("valid.dat.gz") + ".");
  EXPECT_EQ(out[6], "Loading " + path("test.bin.gz") + ".");
  EXPECT_EQ(out.back(), "Model saved to " + path("grid.model") + ".");

  std::vector<GridResult> results;
  for (size_t k = 0; k < lambdas.size(); k++) {
    const std::string &line = out[8 + k];
    SCOPED_TRACE(line);
    std::vector<std::string> m;
    ASSERT_TRUE(summary_fields(line, m));
    double l = std::stod(lambdas[k]);
    std::ostringstream shown;
    shown << l;
    EXPECT_EQ(m[0], shown.str());
    results.push_back({l, std::stod(m[1]), std::stod(m[2]), std::stod(m[3])});

    // A separate run of this lambda: its last training cost, and sorvex-predict
    // on the validation set with its model.
    RunResult s = run(SORVEX_FIT_BIN, sorvex_learner({"-lambda", lambdas[k], "-epochs", "3", "-model",
                                       path(lambdas[k] + ".model"), path("train.bin.gz")}));
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ("Cost: " + m[1] + ".", lines(last_evaluation(s.out, "train: "))[1]);
    RunResult v = run(SORVEX_PREDICT_BIN, {path(lambdas[k] + ".model"), path("valid.dat.gz")});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(lines(v.out)[1], "Misclassification: " + m[2] + "%.");
    EXPECT_EQ(lines(v.out)[2], "Cost: " + m[3] + ".");
  }
  size_t chosen = choose(results);
  std::ostringstream shown;
  shown << results[chosen].lambda;
  EXPECT_EQ(out[8 + lambdas.size()], "Chose lambda=" + shown.str() + ".");
  EXPECT_EQ(read_file(path("grid.model")), read_file(path(lambdas[chosen] + ".model")));

  RunResult s = run(SORVEX_BIN, {"-lambda", lambdas[chosen], "-epochs", "3", path("train.bin.gz"),
                                 path("test.bin.gz")});
  std::string want = last_evaluation(s.out, "test:  ");
  std::string got;
  for (size_t k = 9 + lambdas.size(); k < out.size() - 1; k++) got += out[k] + "\n";
  EXPECT_EQ(got, "test:  Testing on [0, 1499].\ntest:  " + lines(want)[0] +
                     "\ntest:  " + lines(want)[1] + "\n");
}

TEST_F(Grid, TieOnTheSameLambdaKeepsTheFirstAndAnEmptyValidationSetFails) {
  gendata({"--examples", "500", "--features", "50", "--nnz", "5", path("t.dat.gz")});
  RunResult g = run(SORVEX_FIT_BIN, sorvex_learner({"-lambdas", "0.01,0.01", "-validation", path("t.dat.gz"),
                                     "-model", path("m.model"), path("t.dat.gz")}));
  ASSERT_EQ(g.status, 0) << g.err;
  std::vector<std::string> out = lines(g.out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[out.size() - 4], out[out.size() - 3]);
  EXPECT_EQ(out[out.size() - 2], "Chose lambda=0.01.");

  write_gz(path("empty.dat.gz"), "");
  RunResult e = run(SORVEX_FIT_BIN, sorvex_learner({"-lambdas", "0.01", "-validation", path("empty.dat.gz"),
                                     "-model", path("e.model"), path("t.dat.gz")}));
  EXPECT_EQ(e.status, 13);
  EXPECT_EQ(e.err,
            "sorvex-fit: the validation file " + path("empty.dat.gz") + " holds no example\n");
  EXPECT_EQ(read_file(path("e.model")), "");
  RunResult left = run("/bin/ls", {dir});
  EXPECT_EQ(left.out, "empty.dat.gz\nm.model\nt.dat.gz\n");
}

// A lambda so small that training diverges is left out with a line that
// says so, where the choice used to take it (its margins, NaN, counted as no
// error) and then refuse to save it; the best finite model is saved, on a
// validation set or by cross-validation, for two labels or more. With none
// finite the run fails with 12 and saves nothing.
TEST_F(Grid, DivergedLambdaIsLeftOut) {
  gendata({"--examples", "2000", "--test-examples", "500", "--seed", "3", path("t.dat.gz"),
           path("v.dat.gz")});
  std::string three, three_v;
  for (int i = 0; i < 120; i++)
    (i < 90 ? three : three_v) += std::to_string(i % 3 + 1) + " " + std::to_string(i % 3 + 1) +
                                  ":" + std::to_string(1 + i % 7 * 0.1) + " " +
                                  std::to_string(4 + i % 5) + ":0.5\n";
  write_file(path("three.svm"), three);
  write_file(path("three_v.svm"), three_v);
  const std::string diverged = "Lambda 1e-300: the trained weights or bias";
  struct Row {
    const char *name;
    std::string train;
    std::vector<std::string> choosing;
    std::string left_out;  // after "Lambda 1e-300: the trained weights or bias"
  } rows[] = {
      {"on a validation set", "t.dat.gz", {"-validation", path("v.dat.gz")},
       " are not finite; left out."},
      {"by cross-validation", "t.dat.gz", {"-v", "3"}, " in fold 1 of 3 are not finite; left out."},
      {"three labels, on a validation set", "three.svm", {"-validation", path("three_v.svm")},
       " are not finite; left out."},
      {"three labels, by cross-validation", "three.svm", {"-v", "3"},
       " in fold 1 of 3 are not finite; left out."},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = {"-lambdas", "1e-300,1e-3"};
    args.insert(args.end(), r.choosing.begin(), r.choosing.end());
    args.insert(args.end(), {"-model", path("grid.model"), path(r.train)});
    RunResult g = run(SORVEX_FIT_BIN, sorvex_learner(args));
    ASSERT_EQ(g.status, 0) << g.err;
    std::vector<std::string> out = lines(g.out);
    auto at = std::find(out.begin(), out.end(), diverged + r.left_out);
    ASSERT_NE(at, out.end()) << g.out;
    ASSERT_NE(at + 1, out.end());
    EXPECT_EQ((at + 1)->rfind("Lambda 0.001: ", 0), 0u) << g.out;
    EXPECT_NE(std::find(out.begin(), out.end(), "Chose lambda=0.001."), out.end()) << g.out;
    RunResult one = run(SORVEX_FIT_BIN, sorvex_learner({"-lambda", "1e-3", "-model", path("one.model"), path(r.train)}));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_file(path("grid.model")), read_file(path("one.model")));

    args[1] = "1e-300,1e-290";
    args[args.size() - 2] = path("none.model");
    RunResult none = run(SORVEX_FIT_BIN, sorvex_learner(args));
    EXPECT_EQ(none.status, 12);
    EXPECT_EQ(none.err,
              "sorvex-fit: cannot save a model: for no lambda of -lambdas are the trained "
              "weights and bias finite\n");
    std::string last = diverged + r.left_out;
    last.replace(last.find("1e-300"), 6, "1e-290");
    EXPECT_EQ(lines(none.out).back(), last);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"grid.model", "one.model", "t.dat.gz",
                                                       "three.svm", "three_v.svm", "v.dat.gz"}));
  }
}

// The validation figures of the grid: a margin that is not a number (a NaN
// value in the data) is an error, where sorvex's evaluation counts none; a
// validation set with more features than the training set leaves the model
// the training set's dimension, the very model -lambda saves; a '+' before
// a lambda is taken as -lambda takes it.
TEST_F(Grid, ValidationFiguresAndTheModelTheyChoose) {
  write_gz(path("t.dat.gz"), "1 0:1\n-1 1:1\n1 0:1 2:1\n");
  float nan = std::nanf("");
  std::string v(1, '\1');
  int32_t n = 1, i = 0;
  v.append(reinterpret_cast<const char *>(&n), 4);
  v.append(reinterpret_cast<const char *>(&i), 4);
  v.append(reinterpret_cast<const char *>(&nan), 4);
  write_gz(path("nan.bin.gz"), v + v.substr(0, 5) + std::string(8, '\0'));  // NaN, then 0:0
  write_gz(path("wide.dat.gz"), "1 0:1 10:1\n-1 1:1 12:3\n");
  struct Row {
    const char *name;
    std::string lambdas, validation, misclassification;
  } rows[] = {
      {"a NaN margin", "0.1", "nan.bin.gz", "50"},
      {"more features", "0.1", "wide.dat.gz", "0"},
      {"a '+'", "+0.1", "wide.dat.gz", "0"},
  };
  RunResult one = run(SORVEX_FIT_BIN,
                      sorvex_learner({"-lambda", "0.1", "-model", path("one.model"), path("t.dat.gz")}));
  ASSERT_EQ(one.status, 0) << one.err;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult g = run(SORVEX_FIT_BIN, sorvex_learner({"-lambdas", r.lambdas, "-validation", path(r.validation),
                                       "-model", path("grid.model"), path("t.dat.gz")}));
    ASSERT_EQ(g.status, 0) << g.err;
    std::vector<std::string> f;
    ASSERT_TRUE(summary_fields(lines(g.out)[5], f)) << g.out;
    EXPECT_EQ(f[0], "0.1");
    EXPECT_EQ(f[2], r.misclassification);
    EXPECT_EQ(read_file(path("grid.model")), read_file(path("one.model")));
  }
}

}  // namespace
