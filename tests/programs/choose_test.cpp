// sorvex-fit's choosing: the scale factors that travel with the model (fit
// -scale on raw data as fit on the converter's scaled file, predict on raw
// data as on the scaled file), k-fold cross-validation whose refit is a plain
// fit of the chosen lambda, -tol, the bad input of these options, and the
// dialect of fit and predict, -q among it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

class Choose : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Two labels (3 and 7) over features of very different magnitudes, so that
  // scaling changes the model; the test set holds a feature the training set
  // lacks (index 9), which keeps its values.
  void SetUp() override {
    std::string train, test;
    for (int i = 0; i < 60; i++) {
      bool pos = (i * 37) % 5 < 2;
      double a = (i % 7) * 250.0 + (pos ? 900 : 0), b = ((i * 13) % 11) * 0.01;
      train += std::string(pos ? "7" : "3") + " 1:" + std::to_string(a) +
               " 2:" + std::to_string(b) + " 4:" + std::to_string(-(i % 3) * 0.5 - 0.1) + "\n";
      if (i % 3 == 0)
        test += std::string(pos ? "7" : "3") + " 1:" + std::to_string(a * 1.1) +
                " 2:" + std::to_string(b) + " 9:4\n";
    }
    write_file(path("train.svm"), train);
    write_file(path("test.svm"), test);
  }

  RunResult fit(std::vector<std::string> args) const { return run(SORVEX_FIT_BIN, sorvex_solver(args)); }
};

// The model file without its scale section.
std::string without_scale(const std::string &model) {
  std::string kept;
  std::vector<std::string> ls = lines(model);
  for (size_t k = 0; k < ls.size(); k++) {
    if (ls[k].rfind("scale ", 0) == 0) {
      k += static_cast<size_t>(std::stoi(ls[k].substr(6)));
      continue;
    }
    kept += ls[k] + "\n";
  }
  return kept;
}

TEST_F(Choose, ScaleTravelsWithTheModel) {
  RunResult c = run(SORVEX_CONVERT_BIN, {"--scale", "--save-scale", path("f.scale"),
                                         path("train.svm"), path("train.scaled.svm")});
  ASSERT_EQ(c.status, 0) << c.err;
  c = run(SORVEX_CONVERT_BIN,
          {"--load-scale", path("f.scale"), path("test.svm"), path("test.scaled.svm")});
  ASSERT_EQ(c.status, 0) << c.err;

  // The converter writes labels +1/-1 for 7/3; the model of the scaled file
  // names them so. Its learner is that of fit -scale on the raw file.
  struct Row {
    const char *name;
    std::vector<std::string> args;
    bool raw;  // trained on the raw file, labels 3 and 7
  } rows[] = {
      {"-scale", {"-scale", path("train.svm")}, true},
      {"-load-scale", {"-load-scale", path("f.scale"), path("train.svm")}, true},
      {"--scaled-with", {"--scaled-with", path("f.scale"), path("train.scaled.svm")}, false},
  };
  RunResult plain = fit({"-epochs", "20", "-model", path("plain.model"), path("train.scaled.svm")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::string want = read_file(path("plain.model"));
  ASSERT_NE(want.find("\nscale 0\n"), std::string::npos);
  std::string first;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = r.args;
    std::string model = path(std::string(r.name + 1) + ".model");
    args.insert(args.begin(), {"-epochs", "20", "-model", model});
    RunResult res = fit(args);
    ASSERT_EQ(res.status, 0) << res.err;
    std::string got = read_file(model);
    EXPECT_NE(got.find("\nscale 3\n1 "), std::string::npos) << got;
    if (first.empty()) first = got;
    std::string scale_section =
        got.substr(got.find("\nscale "), got.find("\nlearners") - got.find("\nscale "));
    EXPECT_NE(first.find(scale_section), std::string::npos);
    if (!r.raw) {
      EXPECT_EQ(without_scale(got), without_scale(want));
      continue;
    }
    EXPECT_EQ(got, first);
    std::string labels_named = without_scale(got);
    size_t at = labels_named.find("labels 2 3 7\n");
    ASSERT_NE(at, std::string::npos);
    labels_named.replace(at, 13, "labels 2 -1 1\n");
    size_t cls = labels_named.find("class 7\n");
    ASSERT_NE(cls, std::string::npos);
    labels_named.replace(cls, 8, "class 1\n");
    EXPECT_EQ(labels_named, without_scale(want));
  }

  // Predict applies the model's factors to raw data: the same predictions
  // and figures as the factor-free model on the scaled file.
  RunResult raw =
      run(SORVEX_PREDICT_BIN, {"-o", path("raw.pred"), path("scale.model"), path("test.svm")});
  RunResult scaled = run(SORVEX_PREDICT_BIN,
                         {"-o", path("scaled.pred"), path("plain.model"), path("test.scaled.svm")});
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_EQ(scaled.status, 0) << scaled.err;
  // Read lines differ: "Read 20 examples." of labels 3 and 7, "Read 8+12=20".
  std::vector<std::string> raw_lines = lines(raw.out), scaled_lines = lines(scaled.out);
  ASSERT_EQ(raw_lines.size(), scaled_lines.size() + 1) << raw.out;
  EXPECT_EQ(raw_lines[0], "Scaling features by the model's 3 factors.");
  EXPECT_EQ(std::vector<std::string>(raw_lines.begin() + 2, raw_lines.end()),
            std::vector<std::string>(scaled_lines.begin() + 1, scaled_lines.end()));
  std::string raw_pred = read_file(path("raw.pred")), scaled_pred = read_file(path("scaled.pred"));
  std::vector<std::string> a = lines(raw_pred), b = lines(scaled_pred);
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); k++) {
    // Labels 7/3 against +1/-1; the decision values alike.
    EXPECT_EQ(a[k].substr(a[k].find(' ')), b[k].substr(b[k].find(' ')));
    EXPECT_EQ(a[k][0] == '7', b[k][0] == '+');
  }
}

// The lambda chosen by -v K is refitted on the whole set: its model is that
// of a plain fit with -lambda, and the choice does not vary between runs.
TEST_F(Choose, CrossValidationRefitsAsAPlainFit) {
  std::vector<std::string> args = {
      "-lambdas",       "0.3,0.03,0.003,0.0003", "-v", "4", "-seed", "5", "-epochs", "10", "-model",
      path("cv.model"), path("train.svm")};
  RunResult cv = fit(args);
  ASSERT_EQ(cv.status, 0) << cv.err;
  std::vector<std::string> chosen;
  for (const std::string &l : lines(cv.out))
    if (l.rfind("Lambda ", 0) == 0 || l.rfind("Chose ", 0) == 0) chosen.push_back(l);
  ASSERT_EQ(chosen.size(), 5u) << cv.out;
  EXPECT_NE(chosen[0].find(": 4-fold validation misclassification "), std::string::npos);
  std::string lambda = chosen.back().substr(13, chosen.back().size() - 14);
  RunResult again = fit(args);
  std::vector<std::string> again_chosen;
  for (const std::string &l : lines(again.out))
    if (l.rfind("Lambda ", 0) == 0 || l.rfind("Chose ", 0) == 0) again_chosen.push_back(l);
  EXPECT_EQ(again_chosen, chosen);
  RunResult plain =
      fit({"-lambda", lambda, "-epochs", "10", "-model", path("plain.model"), path("train.svm")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(read_file(path("cv.model")), read_file(path("plain.model")));

  // -validation -refit: the chosen lambda on training and validation together.
  RunResult refit = fit({"-lambdas", "0.3,0.003", "-validation", path("test.svm"), "-refit",
                         "-model", path("r.model"), path("train.svm")});
  ASSERT_EQ(refit.status, 0) << refit.err;
  EXPECT_NE(refit.out.find("training and validation examples."), std::string::npos);
  EXPECT_NE(read_file(path("r.model")).find("\nexamples 80\n"), std::string::npos);
}

TEST_F(Choose, TolStopsAndTheScheduleWarns) {
  RunResult r = fit({"-epochs", "1000", "-tol", "0.01", "-lambda", "0.01", "-scale", "-model",
                     path("m.model"), path("train.svm")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string m = read_file(path("m.model"));
  size_t at = m.find("\nepochs ");
  ASSERT_NE(at, std::string::npos);
  int epochs = std::stoi(m.substr(at + 8));
  EXPECT_LT(epochs, 1000);
  EXPECT_NE(r.out.find("--------- Epoch " + std::to_string(epochs) + ".\n"), std::string::npos);
  EXPECT_EQ(r.out.find("--------- Epoch " + std::to_string(epochs + 1) + ".\n"), std::string::npos);
  // A decay step that never comes: skip above the examples of a pass.
  write_file(path("two.svm"), "1 1:1\n-1 2:1\n");
  RunResult two = fit({"-model", path("two.model"), path("two.svm")});
  EXPECT_EQ(two.status, 0);
  EXPECT_NE(two.err.find(" exceeds the 2 examples of a pass, so the regulariser never acted"),
            std::string::npos)
      << two.err;
  RunResult many = fit({"-model", path("m.model"), "-lambda", "0.01", "-scale", path("train.svm")});
  EXPECT_EQ(many.err.find("exceeds the"), std::string::npos) << many.err;
  // Without -tol five epochs still lower the cost, and say so.
  RunResult five = fit({"-model", path("m.model"), path("train.svm")});
  EXPECT_NE(five.err.find("sorvex-fit: warning: the last epoch still lowered the training cost"),
            std::string::npos)
      << five.err;
}

TEST_F(Choose, BadInputIsRefusedAndWritesNothing) {
  write_file(path("wide.scale"), "sorvex-scale 1\n1 2\n400 3\n");
  write_file(path("cut.scale"), "sorvex-scale 1\n1 2");
  std::string t = path("train.svm"), m = path("out.model");
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of stderr
  } rows[] = {
      {"one fold",
       {"-lambdas", "1", "-v", "1", "-model", m, t},
       10,
       "sorvex-fit: -v 1: cross-validation needs 2 folds or more"},
      {"folds past the examples",
       {"-lambdas", "1", "-v", "61", "-model", m, t},
       10,
       "sorvex-fit: -v 61: more folds than the 60 examples"},
      {"folds past a label's count",
       {"-lambdas", "1", "-v", "30", "-model", m, t},
       10,
       "sorvex-fit: -v 30: label 7 has 24 examples, fewer than the folds"},
      {"one fold more than a label's count",
       {"-lambdas", "1", "-v", "25", "-model", m, t},
       10,
       "sorvex-fit: -v 25: label 7 has 24 examples, fewer than the folds"},
      {"-v without -lambdas", {"-v", "3", "-model", m, t}, 10, "sorvex-fit: -v needs -lambdas"},
      {"tol 0",
       {"-tol", "0", "-model", m, t},
       10,
       "sorvex-fit: -tol: '0' is not a finite number above 0"},
      {"tol nan",
       {"-tol", "nan", "-model", m, t},
       10,
       "sorvex-fit: -tol: 'nan' is not a finite number above 0"},
      {"-scale with -load-scale",
       {"-scale", "-load-scale", path("wide.scale"), "-model", m, t},
       10,
       "sorvex-fit: -scale measures the factors; it excludes -load-scale"},
      {"factors of another dimension",
       {"-load-scale", path("wide.scale"), "-model", m, t},
       13,
       "sorvex-fit: " + path("wide.scale") + ": the factors file is of another dimension"},
      {"corrupt factors",
       {"-scaled-with", path("cut.scale"), "-model", m, t},
       13,
       "sorvex-fit: " + path("cut.scale") + ":2: the line has no line end"},
      {"missing factors",
       {"-load-scale", path("none.scale"), "-model", m, t},
       10,
       "sorvex-fit: cannot open " + path("none.scale")},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = fit(r.args);
    EXPECT_EQ(res.status, r.status) << res.err;
    EXPECT_EQ(res.err.substr(0, r.err.size()), r.err) << res.err;
    EXPECT_EQ(read_file(m), "");
  }
}

// As many folds as the smaller label holds examples (24 of label 7): one
// of them in each fold, which cross-validates.
TEST_F(Choose, AsManyFoldsAsALabelHoldsValidate) {
  RunResult r = fit({"-lambdas", "1e-2,1", "-v", "24", "-model", path("m.model"), path("train.svm")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Lambda 1: 24-fold validation misclassification "), std::string::npos)
      << r.out;
  EXPECT_NE(read_file(path("m.model")), "");
}

TEST_F(Choose, FitAndPredictSpeakTheDialect) {
  for (const char *bin : {SORVEX_FIT_BIN, SORVEX_PREDICT_BIN}) {
    SCOPED_TRACE(bin);
    RunResult help = run(bin, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("C = 1 /\n(lambda * n)"), std::string::npos) << help.out;
    for (const char *asked : {"-h", "-help", "---help"}) {
      RunResult r = run(bin, {asked});
      EXPECT_EQ(r.status, 0) << asked;
      EXPECT_EQ(r.out, help.out) << asked;
    }
    EXPECT_EQ(run(bin, {"-version"}).out, run(bin, {"--version"}).out);
  }
  // -q: fit's last lines alone, predict's misclassification line alone.
  RunResult q = fit({"-q", "-scale", "-lambdas", "0.1,0.01", "-v", "3", "-model", path("q.model"),
                     path("train.svm"), path("test.svm")});
  ASSERT_EQ(q.status, 0) << q.err;
  std::vector<std::string> ql = lines(q.out);
  ASSERT_EQ(ql.size(), 6u) << q.out;
  EXPECT_EQ(ql[0].rfind("Norm: ", 0), 0u);
  EXPECT_EQ(ql[1].rfind("train: Misclassification: ", 0), 0u);
  EXPECT_EQ(ql[3].rfind("test:  Misclassification: ", 0), 0u);
  EXPECT_EQ(ql[5], "Model saved to " + path("q.model") + ".");
  RunResult pq = run(SORVEX_PREDICT_BIN, {"--quiet", path("q.model"), path("test.svm")});
  EXPECT_EQ(pq.out, ql[3].substr(7) + "\n");
  RunResult c = fit({"-c", "1", "-model", path("m.model"), path("train.svm")});
  EXPECT_EQ(c.status, 10);
  EXPECT_EQ(c.err.rfind("sorvex-fit: unknown option -c\n", 0), 0u) << c.err;
  RunResult one =
      fit({"-lambda", "0.01", "-shuffle", "-model", path("a.model"), path("train.svm")});
  RunResult two =
      fit({"--lambda", "0.01", "--shuffle", "--model", path("b.model"), path("train.svm")});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(path("a.model")), read_file(path("b.model")));
}

}  // namespace
