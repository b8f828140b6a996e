// sorvex-predict -export end to end: LIBLINEAR's liblinear-predict (package
// liblinear-tools) and the onnx package (python3-onnx) apply the exported
// models and must predict what sorvex-predict predicts, each where it is
// installed. Then the file LIBLINEAR reads, line by line, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "model_support.h"
#include "run.h"

namespace {

bool installed(const std::string &tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string shared(const std::string &name) { return std::string(SORVEX_SHARED_DATA) + "/" + name; }

// Whether the public sets are there to be read, and worth it: under a
// wrapper (valgrind) the small files run the same code.
bool use_shared(const std::string &name) {
  return exists(shared(name)) && !std::getenv("SORVEX_TEST_WRAPPER");
}

// n examples in LIBSVM text, 1-based: four features of very different sizes
// (the fourth in every other example), so that weights used without their
// scale factors predict otherwise, labelled by a linear rule over the
// features as scaled, with some noise: of two labels by its sign, of more by
// the largest of as many rules.
std::string fixture(int n, const std::vector<std::string> &labels, uint32_t seed) {
  const double size[4] = {500, 0.01, 3, 40};
  const double rule[3][4] = {{1, -1, 0.5, 0.3}, {-0.4, 1, -1, 0.8}, {0.2, -0.3, 1, -1}};
  uint32_t s = seed;
  auto uniform = [&] {  // in [-1, 1)
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1u << 23) - 1;
  };
  std::ostringstream out;
  out.precision(6);
  for (int i = 0; i < n; i++) {
    double u[4];
    for (double &v : u) v = uniform();
    if (i % 2) u[3] = 0;
    size_t best = 0;
    double score[3];
    for (size_t c = 0; c < 3; c++) {
      score[c] = 0.2 * uniform();
      for (int j = 0; j < 4; j++) score[c] += rule[c][j] * u[j];
      if (score[c] > score[best]) best = c;
    }
    size_t label = labels.size() == 2 ? (score[0] > 0) : best;
    out << labels[label];
    for (int j = 0; j < 4; j++)
      if (u[j] != 0) out << ' ' << j + 1 << ':' << u[j] * size[j];
    out << '\n';
  }
  return out.str();
}

// The labels and values of prediction lines (sorvex-predict -o's, a header
// line left out; liblinear-predict's; the ONNX script's).
struct Predictions {
  std::vector<double> labels;
  std::vector<std::vector<double>> values;
};

Predictions predictions(const std::string &text) {
  Predictions p;
  for (const std::string &line : lines(text)) {
    std::istringstream in(line);
    std::vector<double> v;
    for (std::string token; in >> token;) {
      char *end;
      double d = std::strtod(token.c_str(), &end);
      if (*end != '\0') break;
      v.push_back(d);
    }
    if (v.empty()) continue;  // a header line
    p.labels.push_back(v[0]);
    p.values.emplace_back(v.begin() + 1, v.end());
  }
  return p;
}

class Export : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }

  void fit(std::vector<std::string> args, const std::string &train, const std::string &model) {
    args.insert(args.end(), {"-q", "-model", model, train});
    RunResult r = run(SORVEX_FIT_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Runs sorvex-predict -export args; returns its stderr.
  std::string exported(std::vector<std::string> args) {
    args.insert(args.begin(), "-export");
    RunResult r = run(SORVEX_PREDICT_BIN, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Model exported to " + args.back()), std::string::npos) << r.out;
    return r.err;
  }

  // sorvex-predict's labels and decision values for data.
  Predictions sorvex_predicts(const std::string &model, const std::string &data,
                              const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-q", "-o", path("sorvex.out"), model, data});
    RunResult r = run(SORVEX_PREDICT_BIN, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return predictions(read_file(path("sorvex.out")));
  }
};

// Models of the two-label and the three-label fixture, scaled, with labels
// other than -1/+1, with --zero-based, of labels that are not whole numbers;
// then a9a (-1/+1, unscaled) and digits (ten labels, scaled). liblinear-predict
// gives every example the label sorvex-predict gives it. The ONNX file passes
// onnx.checker, its scores are sorvex-predict's decision values to float
// rounding (of two labels -s and s), and its label is sorvex-predict's
// wherever the top two decision values are apart by more than that rounding.
TEST_F(Export, OtherToolsPredictAsSorvexPredicts) {
  const bool liblinear = installed("liblinear-predict");
  const bool onnx = std::system("/usr/bin/python3 -c 'import onnx' 2>/dev/null") == 0;
  if (!liblinear && !onnx) GTEST_SKIP() << "neither liblinear-predict nor python3-onnx";
  write_file(path("two.svm"), fixture(60, {"3", "7"}, 1));
  write_file(path("two.test.svm"), fixture(40, {"3", "7"}, 2));
  write_file(path("three.svm"), fixture(60, {"2", "5", "9"}, 3));
  write_file(path("three.test.svm"), fixture(40, {"2", "5", "9"}, 4));
  write_file(path("halves.svm"), fixture(60, {"0.5", "1.5", "-2.25"}, 5));
  struct Row {
    std::string name, train, test;
    std::vector<std::string> fit, options;  // options: of the export and the prediction
    bool liblinear, onnx;                   // the tools that take the model
  };
  const std::vector<std::string> scaled = {"-scale", "-epochs", "20"};
  std::vector<Row> rows = {
      {"two labels, scaled", path("two.svm"), path("two.test.svm"), scaled, {}, true, true},
      {"three labels, scaled", path("three.svm"), path("three.test.svm"), scaled, {}, true, true},
      {"three labels, --zero-based",
       path("three.svm"),
       path("three.test.svm"),
       {"-scale", "-epochs", "20", "--zero-based"},
       {"--zero-based"},
       true,
       false},
      {"labels as strings",
       path("halves.svm"),
       path("halves.svm"),
       {"-epochs", "20"},
       {},
       false,
       true},
  };
  if (use_shared("a9a.train.svm.gz") && use_shared("digits.train.svm.gz")) {
    for (const char *set : {"a9a", "digits"}) {
      std::string test = path(std::string(set) + ".test.svm");
      ASSERT_EQ(std::system(
                    ("gzip -dc '" + shared(std::string(set) + ".test.svm.gz") + "' >'" + test + "'")
                        .c_str()),
                0);
      rows.push_back({set,
                      shared(std::string(set) + ".train.svm.gz"),
                      test,
                      set == std::string("a9a")
                          ? std::vector<std::string>{"-epochs", "2", "-lambda", "1e-4"}
                          : std::vector<std::string>{"-scale", "-epochs", "3", "-lambda", "1e-3"},
                      {},
                      true,
                      true});
    }
  }
  std::string scores_cmd = "/usr/bin/python3 '" SORVEX_ONNX_SCORES "'";
  std::vector<std::pair<size_t, Predictions>> onnx_rows;  // row, sorvex-predict's
  for (size_t k = 0; k < rows.size(); k++) {
    const Row &r = rows[k];
    SCOPED_TRACE(r.name);
    const std::string model = path(std::to_string(k) + ".model");
    fit(r.fit, r.train, model);
    Predictions ours = sorvex_predicts(model, r.test, r.options);
    ASSERT_GT(ours.labels.size(), 0u);
    if (liblinear && r.liblinear) {
      std::vector<std::string> args = r.options;
      args.insert(args.begin(), "liblinear");
      args.insert(args.end(), {model, path("m.liblinear")});
      exported(args);
      std::string cmd = "liblinear-predict '" + r.test + "' '" + path("m.liblinear") + "' '" +
                        path("liblinear.out") + "' >/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      Predictions theirs = predictions(read_file(path("liblinear.out")));
      ASSERT_EQ(theirs.labels.size(), ours.labels.size());
      size_t differ = 0, first = 0;
      for (size_t i = 0; i < ours.labels.size(); i++)
        if (theirs.labels[i] != ours.labels[i] && differ++ == 0) first = i;
      EXPECT_EQ(differ, 0u) << "first at example " << first + 1 << ": " << theirs.labels[first]
                            << " against " << ours.labels[first];
    }
    if (onnx && r.onnx) {
      const std::string file = path(std::to_string(k) + ".onnx");
      exported({"onnx", model, file});
      scores_cmd +=
          " '" + file + "' '" + r.test + "' '" + path(std::to_string(k) + ".scores") + "'";
      onnx_rows.emplace_back(k, std::move(ours));
    }
  }
  if (!onnx_rows.empty()) {
    ASSERT_EQ(std::system(scores_cmd.c_str()), 0) << scores_cmd;
  }
  for (const auto &[k, ours] : onnx_rows) {
    SCOPED_TRACE(rows[k].name + ", ONNX");
    Predictions theirs = predictions(read_file(path(std::to_string(k) + ".scores")));
    ASSERT_EQ(theirs.labels.size(), ours.labels.size());
    size_t near_ties = 0;
    for (size_t i = 0; i < theirs.labels.size(); i++) {
      const std::vector<double> &v = ours.values[i], &s = theirs.values[i];
      const double tol = 1e-5 * s.back();  // the script's scale of the rounding
      std::vector<double> want = v;
      if (v.size() == 1) want = {-v[0], v[0]};
      ASSERT_EQ(s.size(), want.size() + 1) << "example " << i + 1;
      for (size_t c = 0; c < want.size(); c++)
        EXPECT_NEAR(s[c], want[c], tol) << "example " << i + 1 << ", score " << c;
      std::vector<double> sorted = want;
      std::sort(sorted.rbegin(), sorted.rend());
      if (sorted[0] - sorted[1] <= 2 * tol) {
        near_ties++;
        continue;
      }
      EXPECT_EQ(theirs.labels[i], ours.labels[i]) << "example " << i + 1;
    }
    EXPECT_LE(near_ties * 100, theirs.labels.size()) << near_ties << " near ties";
  }
  if (!liblinear) GTEST_SKIP() << "no liblinear-predict (liblinear-tools): ONNX alone checked";
  if (!onnx) GTEST_SKIP() << "no onnx module for /usr/bin/python3 (python3-onnx): LIBLINEAR alone";
}

// Models written by hand, of two labels and of three, in LIBLINEAR's lines:
// the larger of two labels first (its learner's sign), a row per feature
// from index 1 (from 0 with --zero-based) with a column per learner, each
// weight divided by its factor, then the biases, then C = 1/(lambda n). A
// calibrated model's sigmoids are left out, with a warning.
TEST_F(Export, LiblinearLinesOfAModel) {
  const std::string head = "lambda 0.01\nepochs 5\nexamples 40\ndimension 4\n";
  const std::string two = "scale 2\n1 2\n3 0.5\nlearners 1\nclass 7\nstate 0 0 0\nbias -0.25\n";
  const std::string two_weights = "nonzeros 3\n1:3\n2:-1.5\n3:0.125\n";
  const std::string two_lines =
      "solver_type L2R_L1LOSS_SVC_DUAL\nnr_class 2\nlabel 7 3\nnr_feature 3\nbias 1\nw\n"
      "1.5 \n-1.5 \n0.25 \n-0.25 \n"
      "# C = 1/(lambda n) = 2.5 (lambda 0.01, n 40 training examples); the bias is not "
      "regularised\n";
  struct Row {
    const char *name;
    std::string model, option, want, err;
  } rows[] = {
      {"two labels",
       "sorvex-model 2\n" + head + "labels 2 3 7\nclass-weights 1 1\n" + two + two_weights, "",
       two_lines, ""},
      {"two labels, calibrated",
       "sorvex-model 3\n" + head +
           "labels 2 3 7\nclass-weights 1 1\nloss hinge\nsolver sorvex\ncalibration platt\n" + two +
           "platt -1.5 0.25\n" + two_weights,
       "", two_lines,
       "sorvex-predict: warning: the model's Platt sigmoids are not exported: the exported model "
       "gives decision values, not probabilities\n"},
      {"three labels, weighed, --zero-based",
       "sorvex-model 2\n" + head +
           "labels 3 -1 0 4\nclass-weights 1 2 0.5\nscale 1\n0 4\nlearners 3\n"
           "class -1\nstate 0 0 0\nbias 1\nnonzeros 2\n0:1\n3:2\n"
           "class 0\nstate 0 0 0\nbias 0\nnonzeros 0\n"
           "class 4\nstate 0 0 0\nbias -2\nnonzeros 1\n2:-3\n",
       "--zero-based",
       "solver_type L2R_L1LOSS_SVC_DUAL\nnr_class 3\nlabel -1 0 4\nnr_feature 4\nbias 1\nw\n"
       "0.25 0 0 \n0 0 0 \n0 0 -3 \n2 0 0 \n1 0 -2 \n"
       "# C = 1/(lambda n) = 2.5 (lambda 0.01, n 40 training examples; class weights 1 2 0.5); "
       "the bias is not regularised\n",
       ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(path("m.model"), r.model);
    std::vector<std::string> args = {"liblinear", path("m.model"), path("m.liblinear")};
    if (!r.option.empty()) args.insert(args.begin() + 1, r.option);
    EXPECT_EQ(exported(args), r.err);
    EXPECT_EQ(read_file(path("m.liblinear")), r.want);
  }
}

// What -export refuses: each with its status and message, no file written and
// an existing one left as it was.
TEST_F(Export, Refusals) {
  // Models of two labels (the smaller and the larger), a factor of feature 1
  // and a weight there, and one at index 0 or none.
  auto model = [](const std::string &smaller, const std::string &larger, const std::string &factor,
                  const std::string &w1, bool w0) {
    return "sorvex-model 2\nlambda 0.01\nepochs 5\nexamples 40\ndimension 2\nlabels 2 " + smaller +
           " " + larger + "\nclass-weights 1 1\nscale 1\n1 " + factor + "\nlearners 1\nclass " +
           larger + "\nstate 0 0 0\nbias 0\nnonzeros " + (w0 ? "2\n0:0.5\n" : "1\n") + "1:" + w1 +
           "\n";
  };
  write_file(path("m.model"), model("-1", "1", "2", "1", false));
  write_file(path("zero.model"), model("-1", "1", "2", "1", true));
  write_file(path("halves.model"), model("0.5", "1.5", "2", "1", false));
  write_file(path("huge.model"), model("-1", "1", "1e-30", "1e10", false));
  write_file(path("bad.model"), "sorvex-model 2\nlambda 0.01\n");
  const std::string m = path("m.model"), out = path("out");
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {"an unknown format",
       {"-export", "svm", m, out},
       10,
       "bad value 'svm' for -export: expected liblinear or onnx"},
      {"no file to write", {"-export", "onnx", m}, 10, "-export onnx needs a file to write"},
      {"-o",
       {"-export", "liblinear", "-o", path("o"), m, out},
       10,
       "-o does not go with -export liblinear"},
      {"--zero-based for ONNX",
       {"--zero-based", "-export", "onnx", m, out},
       10,
       "--zero-based does not go with -export onnx"},
      {"the model itself",
       {"-export", "liblinear", m, m},
       10,
       "that is read: an output must be another file"},
      {"labels not whole",
       {"-export", "liblinear", path("halves.model"), out},
       10,
       "cannot export the model for LIBLINEAR: its label 0.5 is not a whole number within an "
       "int"},
      {"a weight at index 0",
       {"-export", "liblinear", path("zero.model"), out},
       10,
       "index 0, which LIBLINEAR's features (from 1) cannot hold; give --zero-based"},
      {"a weight beyond a float",
       {"-export", "onnx", path("huge.model"), out},
       10,
       "cannot export the model for ONNX: the weight of feature 1 divided by its factor is "
       "beyond a float's range"},
      {"no model", {"-export", "onnx", path("none.model"), out}, 14, "cannot open"},
      {"a bad model", {"-export", "liblinear", path("bad.model"), out}, 11, "bad.model:3:"},
      {"a folder that is not there",
       {"-export", "onnx", m, path("no/out")},
       12,
       "cannot write " + path("no/out") + ": "},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(out, "old\n");
    RunResult p = run(SORVEX_PREDICT_BIN, r.args);
    EXPECT_EQ(p.status, r.status) << p.err;
    EXPECT_NE(p.err.find(r.err), std::string::npos) << p.err;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(read_file(out), "old\n");
    EXPECT_EQ(read_file(m).rfind("sorvex-model ", 0), 0u);
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"bad.model", "halves.model", "huge.model",
                                                     "m.model", "out", "zero.model"}));
}

}  // namespace
