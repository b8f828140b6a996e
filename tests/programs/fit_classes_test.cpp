// sorvex-fit and sorvex-predict on LIBSVM text and many labels, end to end:
// LIBSVM text trains as its sorvex conversion does, each learner of many
// labels is the binary fit of sorvex-convert --positive's data, the report of
// many labels and its overall figures, class weights, -shuffle against the
// converter's order, the grid of many labels, the predictions of a model of
// many labels, and the bad input that fit refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "data_set.h"
#include "lambda_grid.h"
#include "model_file.h"
#include "model_support.h"
#include "run.h"

using namespace sorvex;

namespace {

namespace fs = std::filesystem;

// n examples over d features, each labelled by the largest of the planted
// scores of the labels given (a tenth of them at random), as LIBSVM text with
// the labels as written and the values as floats read back exactly.
std::string labelled_text(int n, int d, unsigned seed, const std::vector<std::string> &labels) {
  // The planted scores have their own generator with a constant seed, so they depend on d and the
  // number of labels but not on seed, which drives the examples only.
  std::mt19937 rng(seed), rule(99);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<std::vector<double>> planted(labels.size(), std::vector<double>(d));
  for (auto &p : planted)
    for (double &v : p) v = u(rule) * 2 - 1;
  std::string s;
  for (int i = 0; i < n; i++) {
    std::string pairs;
    std::vector<double> score(labels.size(), 0);
    // Index 0 is never written, as LIBSVM text counts from 1, so the largest possible index is d -
    // 1. About 30% of the features are kept. Nine significant digits are enough for any float to
    // read back as the same value.
    for (int j = 1; j < d; j++) {
      if (u(rng) > 0.3) continue;
      float v = static_cast<float>(u(rng) * 3);
      char b[48];
      std::snprintf(b, sizeof b, " %d:%.9g", j, v);
      pairs += b;
      for (size_t c = 0; c < labels.size(); c++) score[c] += planted[c][static_cast<size_t>(j)] * v;
    }
    // On equal scores the earlier label wins. The random replacement below may draw the same label
    // again, so slightly fewer than a tenth of the labels really change.
    size_t best = std::max_element(score.begin(), score.end()) - score.begin();
    if (u(rng) < 0.1) best = rng() % labels.size();
    // Each pair brings its own leading space, so an example without pairs is just its label. Code
    // that cuts the label at the first space still gets the whole line then.
    s += labels[best] + pairs + "\n";
  }
  return s;
}

// The report with the names of the files read replaced by their ending, and
// the training time masked.
std::string unnamed(const std::string &report, const std::string &dir) {
  std::string out;
  for (std::string line : lines(masked(report))) {
    // Repeats until no occurrence is left, since a line may name more than one file. The extra 1
    // removes the slash, which leaves the bare file name.
    size_t at;
    while ((at = line.find(dir + "/")) != std::string::npos) line.erase(at, dir.size() + 1);
    out += line + "\n";
  }
  return out;
}

::testing::AssertionResult same_learner(const ClassLearner &a, const ClassLearner &b) {
  // Compares bias, t, skip and bscale as well as the weights, so equal learners would also carry
  // on training alike. The label is left out on purpose: a learner of label 3 can match a binary
  // fit whose positive label is +1, and callers check the label themselves.
  if (bits(a.bias) != bits(b.bias) || bits(a.t) != bits(b.t) || a.skip != b.skip ||
      bits(a.bscale) != bits(b.bscale))
    return ::testing::AssertionFailure() << "bias or state: " << a.bias << " vs " << b.bias;
  // Runs to the longer of the two sizes, so a tail present in one learner only is compared with
  // what get returns for the other, and is not passed over.
  int n = std::max(a.weights.size(), b.weights.size());
  for (int i = 0; i < n; i++)
    if (bits(float(a.weights.get(i))) != bits(float(b.weights.get(i))))
      return ::testing::AssertionFailure() << "weight " << i;
  return ::testing::AssertionSuccess();
}

ModelFile loaded_model(const std::string &path) {
  ModelFile m;
  Failure f = load_model(path, m);
  EXPECT_FALSE(f) << f.msg;
  return m;
}

class FitClasses : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }

  RunResult fit(std::vector<std::string> args, const std::string &model) {
    args.insert(args.end(), {"-model", path(model)});
    RunResult r = run(SORVEX_FIT_BIN, sorvex_learner(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
  void convert(const std::vector<std::string> &args) {
    RunResult r = run(SORVEX_CONVERT_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Three labels, training and test sets.
  void make_three() {
    write_file(path("train.svm"), labelled_text(1500, 40, 1, {"1", "2", "3"}));
    write_file(path("test.svm"), labelled_text(500, 44, 2, {"1", "2", "3"}));
  }
};

// LIBSVM text (any name but a sorvex form's, plain or gzip, 0- or 1-based)
// trains exactly as its conversion to .bin.gz: the same report, apart from
// the files' names, and the same model file. Labels 1 and 2 add the line that
// says which is +1 and give the same learner.
TEST_F(FitClasses, LibsvmTextTrainsAsItsSorvexConversion) {
  gendata({"--examples", "2000", "--test-examples", "700", "--features", "300", "--nnz", "20",
           "--seed", "4", path("g.dat.gz"), path("gt.dat.gz")});
  convert({path("g.dat.gz"), path("a.svm")});
  convert({path("gt.dat.gz"), path("at.svm.gz")});
  convert({"--zero-based", path("g.dat.gz"), path("a1.txt")});
  convert({path("a.svm"), path("a.bin.gz")});
  convert({path("at.svm.gz"), path("at.bin.gz")});
  std::string text = read_file(path("a.svm")), twelve;
  for (const std::string &line : lines(text))
    twelve += (line[0] == '+' ? "2" : "1") + line.substr(2) + "\n";
  write_gz(path("a12.data"), twelve);
  RunResult want = fit({"-epochs", "3", path("a.bin.gz"), path("at.bin.gz")}, "want.model");
  struct Row {
    const char *name;
    std::vector<std::string> args;
  } rows[] = {
      {"plain and gzip text", {path("a.svm"), path("at.svm.gz")}},
      {"1-based with --zero-based", {"--zero-based", path("a1.txt"), path("at.bin.gz")}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = r.args;
    args.insert(args.begin(), {"-epochs", "3"});
    RunResult got = fit(args, "got.model");
    EXPECT_EQ(without_warnings(got.err), "");
    std::vector<std::string> g = lines(unnamed(got.out, dir)), w = lines(unnamed(want.out, dir));
    ASSERT_EQ(g.size(), w.size()) << got.out;
    for (size_t k = 0; k < g.size(); k++)
      if (g[k].rfind("Loading ", 0) != 0 && g[k].rfind("Model saved", 0) != 0) {
        EXPECT_EQ(g[k], w[k]);
      }
    EXPECT_EQ(read_file(path("got.model")), read_file(path("want.model")));
  }
  RunResult relabelled = fit({"-epochs", "3", path("a12.data"), path("at.bin.gz")}, "12.model");
  std::vector<std::string> out = lines(relabelled.out);
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out[3], "Labels 1 and 2: 2 is +1.") << relabelled.out;
  out.erase(out.begin() + 3);
  std::string joined;
  for (const std::string &l : out) joined += l + "\n";
  std::vector<std::string> g = lines(unnamed(joined, dir)), w = lines(unnamed(want.out, dir));
  ASSERT_EQ(g.size(), w.size());
  EXPECT_EQ(g[2], "Read 2000 examples.");
  for (size_t k = 3; k < g.size(); k++)
    if (g[k].rfind("Loading ", 0) != 0 && g[k].rfind("Model saved", 0) != 0) {
      EXPECT_EQ(g[k], w[k]);
    }
  ModelFile m12 = loaded_model(path("12.model")), m = loaded_model(path("want.model"));
  EXPECT_EQ(m12.labels, (std::vector<double>{1, 2}));
  ASSERT_EQ(m12.learners.size(), 1u);
  EXPECT_EQ(m12.learners[0].label, 2);
  EXPECT_TRUE(same_learner(m12.learners[0], m.learners[0]));
}

// Each learner of three labels is the binary fit of the data that
// sorvex-convert --positive L makes of the same file, to the bit, state
// included; the model holds them in the labels' order.
TEST_F(FitClasses, EachLearnerIsTheBinaryFitOfConvertPositive) {
  make_three();
  fit({"-epochs", "4", "-lambda", "0.001", path("train.svm")}, "three.model");
  ModelFile three = loaded_model(path("three.model"));
  EXPECT_EQ(three.labels, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(three.class_weights, (std::vector<double>{1, 1, 1}));
  ASSERT_EQ(three.learners.size(), 3u);
  for (int k = 0; k < 3; k++) {
    std::string label = std::to_string(k + 1);
    SCOPED_TRACE(label);
    convert({"--positive", label, path("train.svm"), path("p.bin.gz")});
    fit({"-epochs", "4", "-lambda", "0.001", path("p.bin.gz")}, "p.model");
    ModelFile binary = loaded_model(path("p.model"));
    EXPECT_EQ(three.learners[static_cast<size_t>(k)].label, k + 1);
    EXPECT_TRUE(same_learner(three.learners[static_cast<size_t>(k)], binary.learners[0]));
    EXPECT_EQ(three.examples, binary.examples);
  }
}

// The report of many labels: a block per label, the training time, and the
// misclassification of the whole classifier, which sorvex-predict prints
// again from the model; its table and matrix add up to the same errors.
TEST_F(FitClasses, ReportOfManyLabelsAndTheirPrediction) {
  make_three();
  RunResult r = fit({"-epochs", "3", path("train.svm"), path("test.svm")}, "m.model");
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 7u + 3 * 5 + 4) << r.out;
  EXPECT_EQ(out[2], "Read 1500 examples.");
  EXPECT_EQ(out[3], "Labels 1, 2, 3: 3 classes, one learner each against the rest.");
  EXPECT_EQ(out[4], "Number of features 40.");
  EXPECT_EQ(out[6], "Read 500 examples.");
  for (int k = 0; k < 3; k++) {
    std::string prefix = "Class " + std::to_string(k + 1) + ": ";
    const char *after[] = {"Norm: ", "train: Misclassification: ", "train: Cost: ",
                           "test:  Misclassification: ", "test:  Cost: "};
    for (int j = 0; j < 5; j++)
      EXPECT_EQ(out[7 + 5 * k + j].rfind(prefix + after[j], 0), 0u) << out[7 + 5 * k + j];
  }
  EXPECT_EQ(out[22].rfind("Total training time ", 0), 0u);
  EXPECT_EQ(out[23].rfind("train: Misclassification: ", 0), 0u);
  ASSERT_EQ(out[24].rfind("test:  Misclassification: ", 0), 0u);

  for (auto [file, line] :
       {std::pair{path("train.svm"), out[23]}, std::pair{path("test.svm"), out[24]}}) {
    SCOPED_TRACE(file);
    RunResult p = run(SORVEX_PREDICT_BIN, {path("m.model"), file, "-o", path("p.out")});
    ASSERT_EQ(p.status, 0) << p.err;
    std::vector<std::string> pl = lines(p.out);
    ASSERT_EQ(pl.size(), 2u + 4 + 5) << p.out;
    EXPECT_EQ("test:  " + pl[1].substr(0), "test:  " + line.substr(7));
    EXPECT_EQ(pl[2], "Label  Examples    Errors  Precision     Recall");
    // The -o lines: the label of the largest of three decision values, each
    // the model's w.x + b.
    std::vector<std::string> predicted = lines(read_file(path("p.out")));
    std::vector<std::string> data = lines(read_file(file));
    ASSERT_EQ(predicted.size(), data.size() + 1);
    EXPECT_EQ(predicted[0], "label 1 2 3");
    predicted.erase(predicted.begin());
    long long errors = 0;
    std::map<std::pair<std::string, std::string>, long long> confusion;
    for (size_t i = 0; i < data.size(); i++) {
      std::istringstream s(predicted[i]);
      std::string label;
      double v[3];
      s >> label >> v[0] >> v[1] >> v[2];
      ASSERT_TRUE(s) << predicted[i];
      int best = v[1] > v[0] ? 1 : 0;
      if (v[2] > v[best]) best = 2;
      EXPECT_EQ(label, std::to_string(best + 1)) << predicted[i];
      std::string truth = data[i].substr(0, data[i].find(' '));
      errors += truth != label;
      confusion[{truth, label}]++;
    }
    std::ostringstream misc;
    misc << std::setprecision(4) << double(errors) * 100 / double(data.size());
    EXPECT_EQ(pl[1], "Misclassification: " + misc.str() + "%.");
    EXPECT_EQ(pl[6], "Confusion matrix (a row per label of the examples, a column per predicted "
                     "label):");
    for (int row = 0; row < 3; row++) {
      std::istringstream s(pl[8 + static_cast<size_t>(row)]);
      std::string name;
      long long c[3];
      s >> name >> c[0] >> c[1] >> c[2];
      EXPECT_EQ(name, std::to_string(row + 1));
      for (int col = 0; col < 3; col++)
        EXPECT_EQ(c[col], (confusion[{name, std::to_string(col + 1)}])) << row << "," << col;
      std::istringstream t(pl[3 + static_cast<size_t>(row)]);
      long long examples, wrong;
      t >> name >> examples >> wrong;
      EXPECT_EQ(examples, c[0] + c[1] + c[2]);
      EXPECT_EQ(wrong, examples - c[row]);
    }
  }
}

// Weights of 1 give the model without them to the byte; the weights given,
// or -balanced's n / (K n_label), are printed and recorded in the model.
TEST_F(FitClasses, ClassWeightsAreRecordedAndWeightsOfOneChangeNothing) {
  make_three();
  fit({"-epochs", "2", path("train.svm")}, "none.model");
  RunResult ones =
      fit({"-epochs", "2", "-w", "1:1", "-w", "3:1", "-w", "2:1.0", path("train.svm")}, "ones.model");
  EXPECT_NE(ones.out.find("\nClass weights: 1:1, 2:1, 3:1.\n"), std::string::npos) << ones.out;
  EXPECT_EQ(read_file(path("ones.model")), read_file(path("none.model")));

  RunResult w = fit({"-epochs", "2", "-w", "2:2.5", path("train.svm")}, "w.model");
  EXPECT_NE(w.out.find("\nClass weights: 1:1, 2:2.5, 3:1.\n"), std::string::npos) << w.out;
  ModelFile mw = loaded_model(path("w.model")), none = loaded_model(path("none.model"));
  EXPECT_EQ(mw.class_weights, (std::vector<double>{1, 2.5, 1}));
  EXPECT_FALSE(same_learner(mw.learners[1], none.learners[1]));

  fit({"-epochs", "2", "-balanced", path("train.svm")}, "b.model");
  std::map<std::string, long long> counts;
  for (const std::string &line : lines(read_file(path("train.svm"))))
    counts[line.substr(0, line.find(' '))]++;
  ModelFile mb = loaded_model(path("b.model"));
  for (int k = 0; k < 3; k++)
    EXPECT_EQ(mb.class_weights[static_cast<size_t>(k)],
              1500.0 / (3.0 * double(counts[std::to_string(k + 1)])));
}

// -shuffle puts the examples in the order of sorvex-convert --shuffle's
// output for the same seed (1 by default): read in this process, the same
// examples in the same order; trained, the same model and report.
TEST_F(FitClasses, ShuffleIsTheConvertersOrder) {
  make_three();
  gendata({"--examples", "900", "--features", "60", "--nnz", "8", "--seed", "2", path("g.bin.gz")});
  for (const char *seed : {"", "7"}) {
    for (std::string in : {path("train.svm"), path("g.bin.gz")}) {
      SCOPED_TRACE(in + " seed " + seed);
      std::string out = path(std::string("shuffled") + (in == path("g.bin.gz") ? ".bin.gz" : ".svm"));
      std::vector<std::string> args = {"--shuffle", in, out};
      if (*seed) args.insert(args.begin(), {"--seed", seed});
      convert(args);

      std::ostringstream sink;
      DataSet mine, theirs;
      ASSERT_FALSE(load_data_set(in, sink, mine));
      ASSERT_FALSE(load_data_set(out, sink, theirs));
      shuffle_examples(mine, *seed ? 7 : 1);
      ASSERT_EQ(mine.x.size(), theirs.x.size());
      size_t differ = 0;
      std::vector<SVector::Pair> in_buffer, out_buffer;
      for (size_t i = 0; i < mine.x.size(); i++) {
        bool same = mine.y[i] == theirs.y[i] && mine.x.npairs(i) == theirs.x.npairs(i) &&
                    mine.classes[i] == theirs.classes[i];
        const SVector::Pair *p = mine.x.pairs(i, in_buffer), *q = theirs.x.pairs(i, out_buffer);
        for (int j = 0; same && j < mine.x.npairs(i); j++)
          same = p[j].i == q[j].i && bits(p[j].v) == bits(q[j].v);
        differ += !same;
      }
      EXPECT_EQ(differ, 0u);

      std::vector<std::string> fit_args = {"-epochs", "2", "-shuffle", in};
      if (*seed) fit_args.insert(fit_args.begin() + 3, {"-seed", seed});
      RunResult a = fit(fit_args, "a.model");
      RunResult b = fit({"-epochs", "2", out}, "b.model");
      EXPECT_EQ(read_file(path("a.model")), read_file(path("b.model")));
      std::string shuffled = "Shuffled the examples with seed " + std::string(*seed ? seed : "1") + ".";
      std::vector<std::string> la = lines(a.out), lb = lines(b.out);
      auto at = std::find(la.begin(), la.end(), shuffled);
      ASSERT_NE(at, la.end()) << a.out;
      la.erase(at);
      ASSERT_EQ(la.size(), lb.size());
      for (size_t k = 1; k < la.size(); k++)
        if (la[k].rfind("Total training time", 0) != 0 && la[k].rfind("Model saved", 0) != 0 &&
            la[k].rfind("Loading ", 0) != 0) {
          EXPECT_EQ(la[k], lb[k]);
        }
    }
  }
}

// The grid of three labels chooses by the overall validation
// misclassification, which sorvex-predict gives for a separate fit of each
// lambda, and saves that fit's model.
TEST_F(FitClasses, GridOfManyLabels) {
  make_three();
  // The split is made once, and the grid and the separate fits then share the same two files.
  // Otherwise neither the validation figures nor the models could agree exactly.
  convert({"--split", "0.3", path("train.svm"), path("fit.svm"), path("valid.svm")});
  std::vector<std::string> lambdas = {"1e-5", "0.001", "0.1"};
  RunResult g = fit({"-epochs", "2", "-lambdas", "1e-5,0.001,0.1", "-validation", path("valid.svm"),
                     path("fit.svm"), path("test.svm")},
                    "grid.model");
  std::vector<std::string> out = lines(g.out);
  auto first = std::find_if(out.begin(), out.end(),
                            [](const std::string &l) { return l.rfind("Lambda ", 0) == 0; });
  ASSERT_NE(first, out.end()) << g.out;
  std::vector<GridResult> results;
  for (size_t k = 0; k < lambdas.size(); k++) {
    // The grid's lines are expected one after another in the order in which the lambdas were
    // given. The choice comes right after them, at first + 3, and the overall test result at first
    // + 5.
    const std::string &line = *(first + static_cast<long>(k));
    SCOPED_TRACE(line);
    fit({"-epochs", "2", "-lambda", lambdas[k], path("fit.svm")}, lambdas[k] + ".model");
    RunResult p = run(SORVEX_PREDICT_BIN, {path(lambdas[k] + ".model"), path("valid.svm")});
    ASSERT_EQ(p.status, 0) << p.err;
    std::string misc = lines(p.out)[1];  // "Misclassification: X%."
    // Cuts the 19 characters of "Misclassification: " and the closing "%.". For
    // "Misclassification: 12.5%.", 25 characters long, that takes 25 - 21 = 4 characters, "12.5".
    std::string figure = misc.substr(19, misc.size() - 21);
    EXPECT_NE(line.find(", validation misclassification " + figure + "%, cost "),
              std::string::npos)
        << misc;
    // The separator is 8 characters long, so the cost starts at c + 8, and the 9 also leaves out
    // the line's last character.
    size_t c = line.find("%, cost ");
    results.push_back({std::stod(lambdas[k]), 0, std::stod(figure),
                       std::stod(line.substr(c + 8, line.size() - c - 9))});
  }
  size_t chosen = choose(results);
  EXPECT_EQ(*(first + 3), "Chose lambda=" + lambdas[chosen] + ".");
  // Equality with the separate fit shows that the saved model was trained on the fitting part
  // alone, not again with the validation examples added.
  EXPECT_EQ(read_file(path("grid.model")), read_file(path(lambdas[chosen] + ".model")));
  RunResult p = run(SORVEX_PREDICT_BIN, {path("grid.model"), path("test.svm")});
  EXPECT_EQ(*(first + 5), "test:  " + lines(p.out)[1]);
}

// A test label the training set lacks is named once on stderr with its
// count, and its examples are errors of the whole classifier.
TEST_F(FitClasses, UnknownTestLabelsAreErrors) {
  make_three();
  write_file(path("more.svm"), read_file(path("test.svm")) + "9 1:1\n9 2:1\n");
  RunResult known = fit({"-epochs", "2", path("train.svm"), path("test.svm")}, "a.model");
  RunResult more = fit({"-epochs", "2", path("train.svm"), path("more.svm")}, "b.model");
  EXPECT_EQ(known.err, "");
  EXPECT_EQ(more.err, "sorvex-fit: warning: " + path("more.svm") +
                          ": label 9 (2 examples) is not among the training labels: counted as "
                          "errors\n");
  // The test file must have no influence on training, so the two extra examples leave the model
  // file unchanged to the byte.
  EXPECT_EQ(read_file(path("a.model")), read_file(path("b.model")));
  std::string k = lines(known.out)[lines(known.out).size() - 2];
  std::string m = lines(more.out)[lines(more.out).size() - 2];
  ASSERT_EQ(m.rfind("test:  Misclassification: ", 0), 0u) << more.out;
  // 26 is the length of "test:  Misclassification: ", and stod stops at the percent sign. A known
  // rate of 20% means 100 errors of 500; with two more it becomes 102 * 100 / 502 = 20.32. The
  // tolerance covers the rounding of the printed figures.
  double errors = std::stod(k.substr(26)) * 500 / 100;
  EXPECT_NEAR(std::stod(m.substr(26)), (errors + 2) * 100 / 502, 0.01);
}

// Bad input: a clear message, the documented status, and no model left (an
// older one stays as it was).
TEST_F(FitClasses, BadInputIsRefused) {
  make_three();
  write_file(path("one.svm"), "2 1:1\n2 2:1\n");
  write_gz(path("one.dat.gz"), "1 0:1\n1 1:1\n");
  std::string many;
  for (int k = 0; k < 1001; k++) many += std::to_string(k) + " 1:1\n";
  write_file(path("many.svm"), many);
  write_file(path("nan.svm"), "1 1:1\n2 1:2\nnan 1:3\n");
  write_file(path("inf.svm"), "1 1:1\n-inf 1:2\n");
  write_file(path("few.svm"), labelled_text(60, 6, 3, {"1", "2"}) + "3 1:1\n3 2:1\n3 1:2\n3 3:1\n");
  gendata({"--examples", "50", "--features", "5", "--nnz", "3", path("pm.dat.gz")});
  std::string model = path("m.model");
  write_file(model, "older\n");
  std::string see = "\n(see sorvex-fit -help)\n";
  std::string t = path("train.svm");
  struct Row {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {"one label", {path("one.svm")}, 1,
       "sorvex-fit: every example of the training file " + path("one.svm") +
           " has the label 2: a classifier needs two labels\n"},
      {"one label in a sorvex form", {path("one.dat.gz")}, 1,
       "sorvex-fit: every example of the training file " + path("one.dat.gz") +
           " has the label 1: a classifier needs two labels\n"},
      {"more labels than a model holds", {path("many.svm")}, 1,
       "sorvex-fit: the training file " + path("many.svm") +
           " holds 1001 labels, more than the 1000 a model may hold\n"},
      {"a label that is not a number", {path("nan.svm")}, 13,
       "sorvex-fit: " + path("nan.svm") + ":3: bad label 'nan'\n"},
      {"an infinite label", {path("inf.svm")}, 13,
       "sorvex-fit: " + path("inf.svm") + ":2: bad label '-inf'\n"},
      {"a -w label not in the data", {"-w", "4:2", t}, 10,
       "sorvex-fit: -w 4:2: no example of the training file " + t +
           " has the label 4 (its labels: 1, 2, 3)\n"},
      {"weight 0", {"-w", "2:0", t}, 10,
       "sorvex-fit: -w 2:0: the weight must be a finite number above 0" + see},
      {"weight negative", {"-w", "2:-1", t}, 10,
       "sorvex-fit: -w 2:-1: the weight must be a finite number above 0" + see},
      {"weight infinite", {"-w", "2:inf", t}, 10,
       "sorvex-fit: -w 2:inf: the weight must be a finite number above 0" + see},
      {"weight not a number", {"-w", "2:nan", t}, 10,
       "sorvex-fit: -w 2:nan: the weight must be a finite number above 0" + see},
      {"no weight", {"-w", "2", t}, 10,
       "sorvex-fit: -w: '2' is not LABEL:WEIGHT, a finite label and a weight" + see},
      {"label not a number", {"-w", "x:1", t}, 10,
       "sorvex-fit: -w: 'x:1' is not LABEL:WEIGHT, a finite label and a weight" + see},
      {"a label given twice", {"-w", "2:1", "-w", "2.0:3", t}, 10,
       "sorvex-fit: -w: label 2 is given twice" + see},
      {"-w and -balanced", {"-w", "2:1", "-balanced", t}, 10,
       "sorvex-fit: -w and -balanced exclude each other" + see},
      {"-seed without -shuffle", {"-seed", "3", t}, 10,
       "sorvex-fit: -seed needs -shuffle, -v or -probability" + see},
      {"-probability with -stream", {"-probability", "-stream", t}, 10,
       "sorvex-fit: -probability calibrates on the examples held in memory; it excludes -stream" +
           see},
      {"-probability with -resume", {"-probability", "-resume", path("m.model"), t}, 10,
       "sorvex-fit: -probability calibrates a fresh fit; it excludes -resume" + see},
      {"-probability with a label of fewer examples than its folds",
       {"-probability", path("few.svm")}, 10,
       "sorvex-fit: -probability: the calibration's 5 folds: label 3 has 4 examples, fewer than "
       "the folds\n"},
      {"-seed not a number", {"-shuffle", "-seed", "-3", t}, 10,
       "sorvex-fit: -seed: '-3' is not a whole number from 0 to 18446744073709551615" + see},
      {"--zero-based on sorvex forms", {"--zero-based", path("pm.dat.gz")}, 10,
       "sorvex-fit: --zero-based applies to LIBSVM text; every data file named is in a sorvex "
       "form" + see},
      {"a sorvex-form test set of three labels", {t, path("pm.dat.gz")}, 10,
       "sorvex-fit: " + path("pm.dat.gz") +
           " is in a sorvex form, whose labels +1 and -1 cannot name 3 classes: give it as "
           "LIBSVM text with the labels as written\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = r.args;
    args.insert(args.end(), {"-model", model});
    RunResult res = run(SORVEX_FIT_BIN, sorvex_solver(args));
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err, r.err);
    EXPECT_EQ(read_file(model), "older\n");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"few.svm", "inf.svm", "m.model", "many.svm",
                                                       "nan.svm",
                                                       "one.dat.gz", "one.svm", "pm.dat.gz",
                                                       "test.svm", "train.svm"}));
  }
}

// The numbers of a prediction line, after its label.
std::vector<double> line_values(const std::string &line, std::string &label) {
  std::istringstream in(line);
  in >> label;
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// -probability keeps each learner's sigmoid in the model, and sorvex-predict
// -probability writes, in place of the decision values, the larger label's
// sigmoid of two labels and each label's sigmoid over their sum of more, with
// the same predicted label, and their mean log loss over the examples.
// A grid on -v K calibrates on the chosen lambda's folds, which are the
// folds a fit of that lambda draws with the same seed: the same model.
// Under -o's header each probability column is named by its class.
TEST_F(FitClasses, ProbabilitiesNormaliseTheLearnersSigmoids) {
  struct Row {
    const char *name;
    std::vector<std::string> labels;
  } rows[] = {{"two labels", {"1", "2"}}, {"three labels", {"1", "2", "3"}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(path("p.svm"), labelled_text(200, 12, 7, r.labels));
    write_file(path("pt.svm"), labelled_text(60, 12, 8, r.labels));
    RunResult grid = fit({"-probability", "-lambdas", "1e-3,1e-2", "-v", "5", "-epochs", "3",
                          path("p.svm")},
                         "grid.model");
    ASSERT_NE(grid.out.find("Calibrated the probabilities on the decision values of 5 folds.\n"),
              std::string::npos);
    const size_t chose = grid.out.find("Chose lambda=");
    ASSERT_NE(chose, std::string::npos);
    const std::string lambda = grid.out.substr(chose + 13, grid.out.find('.', chose + 15) - chose - 13);
    fit({"-probability", "-lambda", lambda, "-epochs", "3", path("p.svm")}, "p.model");
    EXPECT_EQ(read_file(path("grid.model")), read_file(path("p.model"))) << lambda;
    fit({"-probability", "-seed", "2", "-lambda", lambda, "-epochs", "3", path("p.svm")},
        "seed.model");
    const ModelFile m = loaded_model(path("p.model")), seeded = loaded_model(path("seed.model"));
    ASSERT_TRUE(m.calibrated);
    ASSERT_EQ(m.learners.size(), r.labels.size() == 2 ? 1u : r.labels.size());
    for (size_t k = 0; k < m.learners.size(); k++) {
      EXPECT_TRUE(same_learner(m.learners[k], seeded.learners[k]));  // other folds, same fit
      EXPECT_NE(m.learners[k].platt_b, seeded.learners[k].platt_b);
      EXPECT_LT(m.learners[k].platt_a, 0);  // a larger value, a likelier class
    }

    RunResult plain = run(SORVEX_PREDICT_BIN, {path("p.model"), path("pt.svm"), "-o", path("v")});
    RunResult proba = run(SORVEX_PREDICT_BIN,
                          {"-probability", path("p.model"), path("pt.svm"), "-o", path("pr")});
    ASSERT_EQ(proba.status, 0) << proba.err;
    EXPECT_EQ(proba.out.substr(0, plain.out.size()), plain.out);
    RunResult bare = run(SORVEX_PREDICT_BIN, {"-probability", "-no-header", path("p.model"),
                                              path("pt.svm"), "-o", path("bare")});
    ASSERT_EQ(bare.status, 0) << bare.err;
    std::vector<std::string> values = lines(read_file(path("v"))),
                             probabilities = lines(read_file(path("pr"))),
                             test = lines(read_file(path("pt.svm")));
    // The same header either way: each column named by its learner's class.
    ASSERT_EQ(values.size(), 61u);
    ASSERT_EQ(probabilities.size(), 61u);
    EXPECT_EQ(probabilities[0], r.labels.size() == 2 ? "label 2" : "label 1 2 3");
    EXPECT_EQ(values[0], probabilities[0]);
    values.erase(values.begin());
    probabilities.erase(probabilities.begin());
    const std::string headed = read_file(path("pr"));
    EXPECT_EQ(read_file(path("bare")), headed.substr(headed.find('\n') + 1));  // -no-header
    double loss = 0;
    for (size_t i = 0; i < values.size(); i++) {
      std::string label, same;
      std::vector<double> v = line_values(values[i], label);
      std::vector<double> p = line_values(probabilities[i], same);
      EXPECT_EQ(same, label) << i;
      ASSERT_EQ(p.size(), v.size());
      std::vector<double> sigmoid;
      double sum = 0;
      for (size_t k = 0; k < v.size(); k++) {
        sigmoid.push_back(1 / (1 + std::exp(m.learners[k].platt_a * v[k] + m.learners[k].platt_b)));
        sum += sigmoid.back();
      }
      double total = 0;
      for (size_t k = 0; k < v.size(); k++) {
        EXPECT_NEAR(p[k], v.size() == 1 ? sigmoid[k] : sigmoid[k] / sum, 1e-14) << i;
        total += p[k];
      }
      if (v.size() > 1) {
        EXPECT_NEAR(total, 1, 1e-14) << i;
      }
      const std::string truth = test[i].substr(0, test[i].find(' '));
      const size_t c = std::find(r.labels.begin(), r.labels.end(), truth) - r.labels.begin();
      loss -= std::log(v.size() == 1 ? (c == 1 ? p[0] : 1 - p[0]) : p[c]);
    }
    const std::string said = lines(proba.out).back();
    ASSERT_EQ(said.rfind("Log loss: ", 0), 0u) << said;
    EXPECT_NEAR(std::stod(said.substr(10)), loss / 60, 1e-9);
  }
  // A grid made from the data keeps no fold's classifiers: -v K's count of
  // folds of its own, at the chosen lambda.
  RunResult made = fit({"-probability", "-lambdas", "auto", "-v", "3", "-epochs", "2",
                        path("p.svm")},
                       "auto.model");
  EXPECT_NE(made.out.find("Calibrated the probabilities on the decision values of 3 folds.\n"),
            std::string::npos)
      << made.out;
  EXPECT_TRUE(loaded_model(path("auto.model")).calibrated);
}

// Adds nothing to the fixture; it only gives the prediction tests a suite name of their own.
class PredictClasses : public FitClasses {};

// An unknown label is an error, counted and named once on stderr; a model of
// many labels refuses --positive and a sorvex form; a model of labels 1 and 2
// reads a sorvex form's +1 as 2, and writes the labels as the user does.
TEST_F(PredictClasses, LabelsAreMatchedToTheModels) {
  make_three();
  fit({"-epochs", "2", path("train.svm")}, "three.model");
  std::string test = read_file(path("test.svm"));
  write_file(path("unknown.svm"), test + "9 1:1\n9 2:1\n7.5 3:1\n");
  RunResult known = run(SORVEX_PREDICT_BIN, {path("three.model"), path("test.svm")});
  RunResult p = run(SORVEX_PREDICT_BIN, {path("three.model"), path("unknown.svm"), "-o", path("o")});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err,
            "sorvex-predict: warning: label 7.5 (1 example) is not among the model's labels (1, "
            "2, 3): counted as errors\n"
            "sorvex-predict: warning: label 9 (2 examples) is not among the model's labels (1, 2, "
            "3): counted as errors\n"
            "sorvex-predict: warning: the data's largest index is 43, the model's dimension 40 "
            "(indices below it): 377 of 503 examples hold features the model does not know, "
            "which contribute nothing\n");
  EXPECT_EQ(lines(p.out)[0], "Read 503 examples.");
  double misc = std::stod(lines(known.out)[1].substr(19));
  double with = std::stod(lines(p.out)[1].substr(19));
  EXPECT_NEAR(with, (misc * 500 / 100 + 3) * 100 / 503, 0.01);
  EXPECT_EQ(lines(read_file(path("o"))).size(), 504u);  // the header, a line per example
  EXPECT_EQ(lines(read_file(path("o")))[0], "label 1 2 3");

  RunResult positive =
      run(SORVEX_PREDICT_BIN, {"--positive", "2", path("three.model"), path("test.svm")});
  EXPECT_EQ(positive.status, 10);
  EXPECT_EQ(positive.err, "sorvex-predict: --positive applies to a model of the labels -1 and +1; " +
                              path("three.model") + " holds 3 labels, matched as written\n");
  convert({"--positive", "2", path("test.svm"), path("t.bin.gz")});
  RunResult form = run(SORVEX_PREDICT_BIN, {path("three.model"), path("t.bin.gz")});
  EXPECT_EQ(form.status, 10);
  EXPECT_EQ(form.err, "sorvex-predict: " + path("t.bin.gz") +
                          " is in a sorvex form, whose labels +1 and -1 cannot name the 3 labels "
                          "of " + path("three.model") +
                          ": give it as LIBSVM text with the labels as written\n");

  // Labels 1 and 2: LIBSVM text and its conversion give the same figures.
  write_file(path("12.svm"), labelled_text(1000, 30, 5, {"1", "2"}));
  write_file(path("12t.svm"), labelled_text(300, 30, 6, {"1", "2"}));
  RunResult f = fit({"-epochs", "2", path("12.svm"), path("12t.svm")}, "12.model");
  convert({path("12t.svm"), path("12t.bin.gz")});
  RunResult a = run(SORVEX_PREDICT_BIN, {path("12.model"), path("12t.svm"), "-o", path("a")});
  RunResult b = run(SORVEX_PREDICT_BIN, {path("12.model"), path("12t.bin.gz"), "-o", path("b")});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(read_file(path("a")), read_file(path("b")));
  EXPECT_EQ(lines(a.out)[0], "Read 300 examples.");
  EXPECT_EQ(lines(a.out)[1] + "\n" + lines(a.out)[2] + "\n", last_evaluation(f.out, "test:  "));
  EXPECT_EQ(lines(read_file(path("a")))[0], "label 2");
  std::string first = lines(read_file(path("a")))[1];
  EXPECT_TRUE(first.rfind("1 -", 0) == 0 || first.rfind("2 ", 0) == 0) << first;
}

}  // namespace
