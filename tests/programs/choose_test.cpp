// sorvex-fit's choosing: the scale factors that travel with the model (fit
// -scale on raw data as fit on the converter's scaled file, predict on raw
// data as on the scaled file), the scaling the training set decides, k-fold
// cross-validation whose refit is a plain fit of the chosen lambda, the
// balanced choice of -balanced and the warning at a grid's edge, -tol, the
// bad input of these options, and the dialect of fit and predict, -q among it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "model_support.h"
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

  RunResult fit(std::vector<std::string> args) const {
    return run(SORVEX_FIT_BIN, sorvex_learner(args));
  }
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
  ASSERT_FALSE(a.empty());
  // The headers name the one learner's class: 7, and +1.
  EXPECT_EQ(a[0], "label 7");
  EXPECT_EQ(b[0], "label +1");
  for (size_t k = 1; k < a.size(); k++) {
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
      {"-c with -lambda",
       {"-c", "1", "-lambda", "0.1", "-model", m, t},
       10,
       "sorvex-fit: -c gives lambda = 1/(C n); it excludes -lambda\n"},
      {"-c with -lambdas",
       {"-c", "1", "-lambdas", "0.1", "-v", "3", "-model", m, t},
       10,
       "sorvex-fit: -c gives lambda = 1/(C n); it excludes -lambdas\n"},
      {"-c streamed", {"-c", "1", "-stream", "-model", m, t}, 10, "sorvex-fit: -c needs the"},
      {"-c 0", {"-c", "0", "-model", m, t}, 10, "sorvex-fit: -c: '0' is not a finite number"},
      {"-c giving a lambda too large",
       {"-c", "1e-9", "-model", m, t},
       1,
       "sorvex-fit: -c 1e-09: lambda=1/(C n) is not in 0 < lambda < 10000"},
      {"-e 0", {"-e", "0", "-model", m, t}, 10, "sorvex-fit: -e: '0' is not a finite number"},
      {"-v of a resumed run",
       {"-resume", path("none.model"), "-v", "3", "-model", m, t},
       10,
       "sorvex-fit: -resume and -v exclude each other\n"},
      {"-w1 without its weight", {"-model", m, t, "-w1"}, 10, "sorvex-fit: option -w1 needs a value"},
      {"-w7 of no number",
       {"-w7", "x", "-model", m, t},
       10,
       "sorvex-fit: -w: '7:x' is not LABEL:WEIGHT"},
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
       14,
       "sorvex-fit: cannot open " + path("none.scale")},
      {"-no-scale with -scale",
       {"-no-scale", "-scale", "-model", m, t},
       10,
       "sorvex-fit: -no-scale excludes -scale, -load-scale and -scaled-with"},
      {"-lambdas auto streamed",
       {"-lambdas", "auto", "-v", "3", "-stream", "-model", m, t},
       10,
       "sorvex-fit: -lambdas auto is made on examples held in memory: give -stream a list"},
      {"-lambdas auto without folds or validation",
       {"-lambdas", "auto", "-model", m, t},
       10,
       "sorvex-fit: -lambdas needs -v K or -validation"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = fit(r.args);
    EXPECT_EQ(res.status, r.status) << res.err;
    EXPECT_EQ(res.err.substr(0, r.err.size()), r.err) << res.err;
    EXPECT_EQ(read_file(m), "");
  }
}

// LIBLINEAR's options: -c C trains lambda = 1/(C n) of the examples trained
// on, -e is -tol, -wLABEL W is -w LABEL:W, -v K alone cross-validates the one
// lambda; each a model to the byte of sorvex-fit's own options.
TEST_F(Choose, LiblinearOptionsTrainAsTheirEquivalents) {
  auto text = [](double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", x);
    return std::string(b);
  };
  struct Row {
    const char *name;
    std::vector<std::string> habit, own;
    // A line of the habit's report; "accuracy": the folds' accuracy, 100 %
    // less the misclassification of the lambda's line.
    std::string line;
    std::string not_in_model = "";  // a line the model must not hold
  } rows[] = {
      {"-c", {"-c", "2"}, {"-lambda", text(1 / (2.0 * 60))},
       "C=2 gives lambda=1/(C n)=0.00833333 for the n=60 training examples."},
      {"-c of -maxtrain examples", {"-maxtrain", "40", "-c", "0.5"},
       {"-maxtrain", "40", "-lambda", text(1 / (0.5 * 40))},
       "C=0.5 gives lambda=1/(C n)=0.05 for the n=40 training examples."},
      // -tol stops it before the 40th epoch, which the model's epochs line
      // tells; the weights change the model.
      {"-e and -w7", {"-lambda", "0.01", "-scale", "-epochs", "40", "-e", "0.01", "-w7", "3",
                      "-w3", "0.5"},
       {"-lambda", "0.01", "-scale", "-epochs", "40", "-tol", "0.01", "-w", "7:3", "-w", "3:0.5"},
       "", "\nepochs 40\n"},
      {"-c and -v alone", {"-c", "2", "-v", "3"}, {"-lambdas", text(1 / (2.0 * 60)), "-v", "3"},
       "accuracy"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> a = r.habit, b = r.own;
    for (auto *args : {&a, &b}) args->insert(args->end(), {"-model", "", path("train.svm")});
    a[a.size() - 2] = path("habit.model");
    b[b.size() - 2] = path("own.model");
    RunResult habit = fit(a), own = fit(b);
    ASSERT_EQ(habit.status, 0) << habit.err;
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(read_file(path("habit.model")), read_file(path("own.model")));
    if (!r.not_in_model.empty()) {
      EXPECT_EQ(read_file(path("habit.model")).find(r.not_in_model), std::string::npos);
    }
    std::string line = r.line;
    if (line == "accuracy") {
      const std::string lead = "-fold validation misclassification ";
      size_t at = habit.out.find(lead);
      ASSERT_NE(at, std::string::npos) << habit.out;
      char b[64];
      std::snprintf(b, sizeof b, "Cross-validation accuracy %.4g%% over 3 folds.",
                    100 - std::stod(habit.out.substr(at + lead.size())));
      line = b;
    }
    if (!line.empty()) {
      std::vector<std::string> ls = lines(habit.out);
      EXPECT_NE(std::find(ls.begin(), ls.end(), line), ls.end()) << line << "\n" << habit.out;
    }
  }
}

// LIBLINEAR's options that have no like here are refused, each named with
// what to give instead.
TEST_F(Choose, LiblinearOptionsWithoutALikeAreNamed) {
  const std::pair<const char *, const char *> rows[] = {
      {"-s", "-s 0 is -loss logistic"},         {"-B", "the bias is always trained"},
      {"-R", "the bias is never regularised"},  {"-C", "-lambdas L1,L2,... -v K"},
      {"-n", "give -threads N"},                {"-p", "support vector regression"},
      {"-b", "give -probability"},             {"-W", "-w LABEL:WEIGHT or -balanced"},
  };
  for (const auto &[option, instead] : rows) {
    SCOPED_TRACE(option);
    RunResult r = fit({option, "1", "-model", path("m.model"), path("train.svm")});
    EXPECT_EQ(r.status, 10);
    std::string head = std::string("sorvex-fit: unknown option ") + option + " (LIBLINEAR's): ";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(instead), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("m.model")), "");
  }
}

// The report without its training times, which vary from run to run.
std::string untimed(const std::string &report) {
  std::string kept;
  for (const std::string &l : lines(report))
    if (l.rfind("Total training time ", 0) != 0) kept += l + "\n";
  return kept;
}

// Progress: on a terminal a line kept up to date and blanked before other
// text, so that the screen shows what it shows without; elsewhere with
// -progress a line a fold (or the refit) done; none with -q. The report on
// stdout is the same to the byte in every case.
TEST_F(Choose, ProgressShowsOnATerminalAndAsLinesElsewhere) {
  std::vector<std::string> args = {"-threads", "1", "-lambdas", "0.1,0.01", "-v", "3",
                                   "-model", path("m.model"), path("train.svm")};
  auto with = [&args](std::vector<std::string> more) {
    more.insert(more.end(), args.begin(), args.end());
    return more;
  };
  RunResult plain = fit(args), quiet = fit(with({"-q"}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  ASSERT_NE(plain.err, "");  // the schedule's warning, which progress must not hide

  RunResult term = run_on_terminal(SORVEX_FIT_BIN, sorvex_learner(args));
  EXPECT_EQ(term.status, 0);
  EXPECT_EQ(untimed(term.out), untimed(plain.out));
  EXPECT_NE(term.err.find("\rcross-validation: 6 of 6 done (lambda 0.01, fold 3 of 3), "),
            std::string::npos)
      << term.err;
  EXPECT_NE(term.err.find("\rtraining: 1 of 1 done (lambda "), std::string::npos) << term.err;
  EXPECT_EQ(terminal_screen(term.err), lines(plain.err)) << term.err;

  RunResult asked = fit(with({"-progress"}));
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(untimed(asked.out), untimed(plain.out));
  const std::vector<std::string> told = {
      "cross-validation: lambda 0.1, fold 1 of 3 done (1 of 6, ",
      "cross-validation: lambda 0.1, fold 2 of 3 done (2 of 6, ",
      "cross-validation: lambda 0.1, fold 3 of 3 done (3 of 6, ",
      "cross-validation: lambda 0.01, fold 1 of 3 done (4 of 6, ",
      "cross-validation: lambda 0.01, fold 2 of 3 done (5 of 6, ",
      "cross-validation: lambda 0.01, fold 3 of 3 done (6 of 6, ",
  };
  // The progress lines in their order; the others are the run's without it,
  // in theirs (a warning may come between two parts).
  std::vector<std::string> err, rest;
  for (const std::string &l : lines(asked.err))
    (l.rfind("sorvex-fit: cross-validation: ", 0) == 0 || l.rfind("sorvex-fit: training: ", 0) == 0
         ? err
         : rest)
        .push_back(l);
  ASSERT_EQ(err.size(), told.size() + 1) << asked.err;
  for (size_t k = 0; k < told.size(); k++)
    EXPECT_EQ(err[k].rfind("sorvex-fit: " + told[k], 0), 0u) << err[k];
  std::string chose = "Chose lambda=";
  size_t at = plain.out.find(chose);
  ASSERT_NE(at, std::string::npos);
  std::string lambda = plain.out.substr(at + chose.size(), plain.out.find(".\n", at) - at - chose.size());
  EXPECT_EQ(err[told.size()].rfind("sorvex-fit: training: lambda " + lambda + " done (1 of 1, ", 0), 0u)
      << err[told.size()];
  EXPECT_EQ(rest, lines(plain.err));

  // -q: no progress, on a terminal or asked for.
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "-q on a terminal" : "-q -progress");
    RunResult q = terminal ? run_on_terminal(SORVEX_FIT_BIN, sorvex_learner(with({"-q"})))
                           : fit(with({"-q", "-progress"}));
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, quiet.out);
    EXPECT_EQ(q.err, quiet.err);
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
  RunResult c = fit({"-cc", "1", "-model", path("m.model"), path("train.svm")});
  EXPECT_EQ(c.status, 10);
  EXPECT_EQ(c.err.rfind("sorvex-fit: unknown option -cc\n", 0), 0u) << c.err;
  RunResult one =
      fit({"-lambda", "0.01", "-shuffle", "-model", path("a.model"), path("train.svm")});
  RunResult two =
      fit({"--lambda", "0.01", "--shuffle", "--model", path("b.model"), path("train.svm")});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(path("a.model")), read_file(path("b.model")));
}

// Without a scaling option the training set decides, in one line: rows of
// unit norm or values within [-1, 1] are left as they are, others are scaled
// to the byte as -scale scales them; -scale and -no-scale force either way.
TEST_F(Choose, TheTrainingSetDecidesTheScaling) {
  write_file(path("unit.svm"), "1 1:0.6 2:0.8\n-1 1:0.8 3:0.6\n1 2:1\n-1 3:-1\n\n1 1:0.28 2:0.96\n");
  write_file(path("within.svm"), "1 1:0.5 2:-0.25\n-1 3:1\n1 2:0.125\n-1 1:-1 3:0.5\n");
  const std::string unit = "Leaving the features as they are: every example has unit norm.\n",
                    within = "Leaving the features as they are: every value lies within [-1, 1].\n",
                    scaled = "Scaling 3 features by their largest absolute value in the training "
                             "set: some values lie outside [-1, 1].\n",
                    forced = "Scaling 3 features by their largest absolute value in the training "
                             "set.\n";
  struct Row {
    const char *model;
    std::vector<std::string> args;
    std::string line;   // the scaling line, "" for none
    const char *scale;  // the model's scale section
  } rows[] = {
      {"unit.model", {path("unit.svm")}, unit, "\nscale 0\n"},
      {"within.model", {path("within.svm")}, within, "\nscale 0\n"},
      {"decided.model", {path("train.svm")}, scaled, "\nscale 3\n"},
      {"refused.model", {"-no-scale", path("train.svm")}, "", "\nscale 0\n"},
      {"forced.model", {"-scale", path("within.svm")}, forced, "\nscale 3\n"},
      {"scaled.model", {"-scale", path("train.svm")}, forced, "\nscale 3\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.model);
    std::vector<std::string> args = r.args;
    args.insert(args.begin(), {"-epochs", "2", "-model", path(r.model)});
    // sorvex's learner, which a streamed run below trains too.
    RunResult res = run(SORVEX_FIT_BIN, sorvex_solver(args));
    ASSERT_EQ(res.status, 0) << res.err;
    if (r.line.empty()) {
      EXPECT_EQ(res.out.find("features by their largest"), std::string::npos) << res.out;
      EXPECT_EQ(res.out.find("Leaving the"), std::string::npos) << res.out;
    } else {
      EXPECT_NE(res.out.find("examples.\n" + r.line), std::string::npos) << res.out;
    }
    EXPECT_NE(read_file(path(r.model)).find(r.scale), std::string::npos);
  }
  // The decided scaling is -scale's, to the byte.
  EXPECT_EQ(read_file(path("decided.model")), read_file(path("scaled.model")));
  // A resumed run scales as its model was scaled, unless told otherwise.
  for (const char *model : {"decided.model", "refused.model"}) {
    SCOPED_TRACE(model);
    RunResult resumed = run(SORVEX_FIT_BIN, {"-resume", path(model), "-epochs", "1", "-model",
                                             path("r.model"), path("train.svm")});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out.find("Scaling 3 features") != std::string::npos,
              std::string(model) == "decided.model")
        << resumed.out;
  }
  // A streamed run decides alike, on its first pass.
  for (const char *data : {"train.svm", "unit.svm"}) {
    SCOPED_TRACE(data);
    RunResult streamed =
        run(SORVEX_FIT_BIN, {"-stream", "-threads", "1", "-epochs", "2", "-model", path("t.model"),
                             path(data)});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(read_file(path("t.model")),
              read_file(path(std::string(data) == "unit.svm" ? "unit.model" : "decided.model")));
    EXPECT_EQ(lines(streamed.out)[3], std::string(data) == "unit.svm" ? lines(unit)[0]
                                                                        : lines(scaled)[0]);
  }
}

// 45 examples of -1 below 1 and 5 of +1 from 0.3 on, overlapping: a grid
// by plain misclassification keeps the strong lambda (every example -1),
// -balanced's by the balanced misclassification a weak one that finds the
// +1s; each choice at an edge of the grid says so.
TEST_F(Choose, BalancedGridsChooseByBalancedError) {
  std::string data;
  for (int i = 0; i < 45; i++) data += "-1 1:" + std::to_string((i + 0.5) / 45) + "\n";
  for (int i = 0; i < 5; i++) data += "+1 1:" + std::to_string(0.3 + (i + 0.5) / 5) + "\n";
  write_file(path("rare.svm"), data);
  struct Row {
    const char *name;
    std::vector<std::string> args;
    const char *figure;  // as the lines name it
    std::string chosen, warning;
  } rows[] = {
      {"plain", {}, "misclassification", "Chose lambda=1.\n",
       "sorvex-fit: warning: the chosen lambda 1 is the largest of the grid: a larger one may do "
       "better\n"},
      {"balanced", {"-balanced"}, "balanced misclassification", "Chose lambda=0.01.\n",
       "sorvex-fit: warning: the chosen lambda 0.01 is the smallest of the grid: a smaller one may "
       "do better\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = {"-epochs", "20", "-lambdas", "1,0.01", "-v", "3", "-model",
                                     path("b.model"), path("rare.svm")};
    args.insert(args.end(), r.args.begin(), r.args.end());
    RunResult res = fit(args);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(res.out.find(std::string("Lambda 1: 3-fold validation ") + r.figure + " "),
              std::string::npos)
        << res.out;
    EXPECT_NE(res.out.find(r.chosen), std::string::npos) << res.out;
    EXPECT_NE(res.err.find(r.warning), std::string::npos) << res.err;
    // Streamed, the same choice, lines and warning.
    args.insert(args.end(), {"-stream", "-threads", "1"});
    RunResult streamed = fit(args);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_EQ(masked(streamed.out), masked(res.out));
    EXPECT_EQ(streamed.err, res.err);
  }
  // The grid made from the data, on folds and on a validation set, chooses
  // and refits alike; no edge warning, as it walks past its edges.
  for (const std::vector<std::string> &on :
       {std::vector<std::string>{"-v", "3"}, {"-validation", path("rare.svm"), "-refit"}}) {
    SCOPED_TRACE(on[0]);
    std::vector<std::string> args = {"-epochs", "5", "-balanced", "-lambdas", "auto", "-model",
                                     path("auto.model"), path("rare.svm")};
    args.insert(args.end(), on.begin(), on.end());
    RunResult res = fit(args);
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(res.out.find("(the largest useful lambda) down by a factor of 3.16228"),
              std::string::npos)
        << res.out;
    EXPECT_NE(res.out.find("validation balanced misclassification"), std::string::npos);
    EXPECT_NE(res.out.find("\nChose lambda="), std::string::npos);
    EXPECT_NE(res.out.find("\nRefitting lambda="), std::string::npos);
    EXPECT_EQ(res.err.find("of the grid"), std::string::npos) << res.err;
  }
}

}  // namespace
