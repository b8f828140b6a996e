// The library trains, from arrays, the model sorvex-fit saves from the same
// examples in a file, to the byte: binary, one label against the rest, a grid
// chosen on folds, class weights, scaling and a shuffle, from copied and from
// viewed rows; and it refuses bad rows and parameters by name.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "run.h"
#include "sorvex/sorvex.h"

using namespace sorvex;

namespace {

// Examples in compressed sparse rows, and the same as LIBSVM text.
struct Rows {
  // Row k holds the pairs from offsets[k] up to but not including offsets[k + 1], so there is one
  // more offset than rows and the first is 0 before any row is added.
  std::vector<uint64_t> offsets{0};
  std::vector<int> indices;
  std::vector<float> values;
  std::vector<double> labels;
  std::string text;
};

// Writes x in the fewest characters that read back to the same value, so two finite numbers of one
// type have equal text only if they are equal. That lets the tests below compare text and still
// compare to the bit. to_chars writes no terminating zero, so the string is cut at the end pointer
// it returns.
template <class T>
std::string shortest(T x) {
  char b[64];
  return std::string(b, std::to_chars(b, b + sizeof b, x).ptr);
}

// n examples of a few sparse features each, their label drawn from labels
// and leaning on the features, made by a fixed linear congruence.
Rows make_rows(size_t n, const std::vector<double> &labels) {
  Rows r;
  uint64_t s = 12345;
  // The state wraps modulo 2^64, and only its upper 31 bits are handed out, since the low bits of
  // such a generator repeat after short periods. The start value is fixed, so every run of the
  // test sees the same rows.
  auto next = [&s] { return (s = s * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; };
  for (size_t k = 0; k < n; k++) {
    // c is the label's place in labels, not its value; the lean given to the features below
    // depends on it.
    size_t c = next() % labels.size();
    r.labels.push_back(labels[c]);
    r.text += shortest(labels[c]);
    int index = static_cast<int>(next() % 3);
    for (int j = 0; j < 6; j++) {
      // The index starts from 0 to 2 and grows by 1 to 7 each time, so a row's indices strictly
      // increase, as both formats need. The first is at least 1, where LIBSVM text starts
      // counting, and the last at most 2 + 6 * 7 = 44.
      index += 1 + static_cast<int>(next() % 7);
      // A draw of 500 gives 500 / 250 - 1 = 1. Where the index modulo 5 equals c the value gains
      // 1.5, so for the second label (c = 1) index 6 would get 2.5. This is what gives training
      // something to learn.
      float v = static_cast<float>((next() % 1000) / 250.0 - 1.0 + (index % 5 == static_cast<int>(c) ? 1.5 : 0));
      // A draw of 250 without the lean gives exactly 0. The pair is left out of the arrays and the
      // text alike, so that the two keep describing the same row; the index has already moved on
      // and still increases.
      if (v == 0) continue;
      r.indices.push_back(index);
      r.values.push_back(v);
      r.text += " " + shortest(index) + ":" + shortest(v);
    }
    r.text += "\n";
    r.offsets.push_back(r.indices.size());
  }
  return r;
}

// The same rows with each row's pairs ended by index -1, to be viewed.
std::vector<sorvex::Feature> ended_rows(const Rows &r, std::vector<uint64_t> &offsets) {
  std::vector<sorvex::Feature> pairs;
  // These offsets count the end pairs too, so they differ from r.offsets: rows of 6 and 5 pairs
  // have offsets 0, 6, 11 there and 0, 7, 13 here.
  offsets.assign(1, 0);
  for (size_t k = 0; k + 1 < r.offsets.size(); k++) {
    for (uint64_t j = r.offsets[k]; j < r.offsets[k + 1]; j++)
      pairs.push_back(sorvex::Feature{r.indices[j], r.values[j]});
    pairs.push_back(sorvex::Feature{-1, 0});
    offsets.push_back(pairs.size());
  }
  return pairs;
}

// args and set must describe the same run, one to the program and one to the library, since the
// saved models are compared byte for byte. An option added to one side needs its counterpart on
// the other.
struct Case {
  const char *name;
  std::vector<double> labels;
  std::vector<std::string> args;  // sorvex-fit's options
  std::function<void(sorvex::Parameters &)> set;
  bool viewed = false;  // the rows viewed in place rather than copied
};

class SameModel : public ::testing::TestWithParam<Case> {};

// Trains on the same rows by the program and then by the library, and compares the model files.
// The library's model is then loaded back, and its labels, decision values and, where calibrated,
// probabilities are held against what sorvex-predict writes with the program's model.
TEST_P(SameModel, AsSorvexFitSavesIt) {
  const Case &c = GetParam();
  std::string dir = scratch_dir();
  Rows rows = make_rows(240, c.labels);
  write_file(dir + "/train.txt", rows.text);
  std::vector<std::string> args = {"-q"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The empty string and "train.txt" only hold places: the next two lines put the full paths
  // there, so the arguments end in -model, the model's path and the training file.
  for (const char *a : {"-model", "", "train.txt"}) args.push_back(a);
  args[args.size() - 2] = dir + "/fit.model";
  args.back() = dir + "/train.txt";
  RunResult fit = run(SORVEX_FIT_BIN, sorvex_learner(args));
  ASSERT_EQ(fit.status, 0) << fit.err;

  sorvex::Parameters p;
  c.set(p);
  // A Failure converts to true when something went wrong, so success is asserted with ASSERT_FALSE
  // throughout.
  ASSERT_FALSE(p.check()) << sorvex::described(p.check());
  sorvex::Problem problem;
  std::vector<uint64_t> offsets;
  // Built for copied rows as well, because the predictions further down take their rows from here.
  // When the problem views them, pairs must not grow or be reassigned while it is in use, as that
  // could move the storage it reads.
  std::vector<sorvex::Feature> pairs = ended_rows(rows, offsets);
  // Kept to check at the end that neither training nor prediction changed a pair.
  const std::vector<sorvex::Feature> before = pairs;
  if (c.viewed)
    ASSERT_FALSE(sorvex::Problem::view(rows.labels.size(), offsets.data(), pairs.data(),
                                       rows.labels.data(), problem));
  else
    ASSERT_FALSE(sorvex::Problem::from_csr(rows.labels.size(), rows.offsets.data(),
                                           rows.indices.data(), rows.values.data(),
                                           rows.labels.data(), problem));
  // The problem lists each distinct label once. The comparison also relies on the 240 drawn rows
  // using every label of the case.
  EXPECT_EQ(problem.labels().size(), std::set<double>(c.labels.begin(), c.labels.end()).size());
  sorvex::Model model;
  // A case with a grid has to go through cross_validate, as train refuses parameters that hold
  // lambdas.
  Failure f = p.lambdas.empty() ? sorvex::train(problem, p, model)
                                : sorvex::cross_validate(problem, p, model);
  ASSERT_FALSE(f) << sorvex::described(f);
  ASSERT_FALSE(model.save(dir + "/library.model"));
  EXPECT_EQ(read_file(dir + "/library.model"), read_file(dir + "/fit.model"));
  // The loaded model predicts each example as sorvex-predict does: the
  // label and every decision value, to the bit.
  sorvex::Model loaded;
  ASSERT_FALSE(sorvex::Model::load(dir + "/library.model", loaded));
  EXPECT_EQ(loaded.labels(), problem.labels());
  EXPECT_EQ(loaded.scale_factors().empty(), p.scaling == sorvex::Scaling::none);
  RunResult predicted = run(SORVEX_PREDICT_BIN, {"-q", "-o", dir + "/predictions",
                                                 dir + "/fit.model", dir + "/train.txt"});
  ASSERT_EQ(predicted.status, 0) << predicted.err;
  std::vector<std::string> expected = lines(read_file(dir + "/predictions"));
  // The header line first, then a line per example.
  ASSERT_EQ(expected.size(), rows.labels.size() + 1);
  EXPECT_EQ(expected[0].rfind("label ", 0), 0u) << expected[0];
  const std::string header = expected[0];
  expected.erase(expected.begin());
  // decision_values gets only a bare pointer, so the buffer must already have room for one value
  // per learner.
  std::vector<double> values(loaded.learners());
  for (size_t k = 0; k < expected.size(); k++) {
    // The last pair of each row is its end mark and is dropped, since the row's length is passed
    // on its own: offsets 0 and 7 give the six pairs 0 to 5.
    std::vector<sorvex::Feature> row(pairs.begin() + static_cast<long>(offsets[k]),
                                  pairs.begin() + static_cast<long>(offsets[k + 1] - 1));
    loaded.decision_values(row.data(), row.size(), values.data());
    double label = loaded.predict(row.data(), row.size());
    // Label 1 is written "+1" only when the labels are exactly -1 and 1. With labels 1, 2, 3 and 5
    // the same label is written "1".
    std::string line = label == 1 && loaded.labels() == std::vector<double>{-1, 1} ? "+1"
                                                                                   : shortest(label);
    for (double v : values) line += " " + shortest(v);
    ASSERT_EQ(line, expected[k]) << "example " << k;
  }
  // The library's pass over the file writes the same lines and counts the
  // same errors.
  sorvex::Scores scores;
  ASSERT_FALSE(sorvex::score_file(loaded, sorvex::Problem::file(dir + "/train.txt"),
                                  dir + "/library.predictions", 3, scores));
  EXPECT_EQ(read_file(dir + "/library.predictions"), read_file(dir + "/predictions"));
  std::ostringstream misclassification;
  // Four significant digits, not four decimals: one error in 240 examples is 0.41666...% and
  // prints as 0.4167. With -q this line is all that the program prints, so its whole output is
  // compared.
  misclassification << std::setprecision(4) << "Misclassification: " << scores.misclassification()
                    << "%.\n";
  EXPECT_EQ(misclassification.str(), predicted.out);
  EXPECT_EQ(loaded.calibrated(), p.probability);
  if (p.probability) {
    // The sigmoids read back to the bit: the loaded model's probabilities
    // are the trained one's, and sorvex-predict -probability writes them.
    ASSERT_FALSE(sorvex::score_file(loaded, sorvex::Problem::file(dir + "/train.txt"),
                                    dir + "/library.probabilities", 2, scores, true));
    RunResult probabilities =
        run(SORVEX_PREDICT_BIN, {"-probability", "-o", dir + "/probabilities", dir + "/fit.model",
                                 dir + "/train.txt"});
    ASSERT_EQ(probabilities.status, 0) << probabilities.err;
    EXPECT_EQ(read_file(dir + "/library.probabilities"), read_file(dir + "/probabilities"));
    std::vector<std::string> written = lines(read_file(dir + "/probabilities"));
    // A probability column is named by its class, as the decision value's is.
    ASSERT_EQ(written.size(), rows.labels.size() + 1);
    EXPECT_EQ(written[0], header);
    written.erase(written.begin());
    std::vector<double> trained(model.learners());
    for (size_t k = 0; k < written.size(); k++) {
      std::vector<sorvex::Feature> row(pairs.begin() + static_cast<long>(offsets[k]),
                                       pairs.begin() + static_cast<long>(offsets[k + 1] - 1));
      model.probabilities(row.data(), row.size(), trained.data());
      loaded.probabilities(row.data(), row.size(), values.data());
      // The label is taken from the line of decision values, so the check also requires that
      // asking for probabilities leaves the predicted label as it was.
      std::string line = expected[k].substr(0, expected[k].find(' '));
      for (size_t j = 0; j < values.size(); j++) {
        ASSERT_EQ(shortest(trained[j]), shortest(values[j])) << "example " << k;
        line += " " + shortest(values[j]);
      }
      ASSERT_EQ(line, written[k]) << "example " << k;
    }
  } else {
    // Asking an uncalibrated model for probabilities must be refused, hence ASSERT_TRUE on the
    // returned failure.
    ASSERT_TRUE(sorvex::score_file(loaded, sorvex::Problem::file(dir + "/train.txt"), "", 1,
                                   scores, true));
  }
  // A viewed row is never written, not even by the scaling.
  for (size_t k = 0; k < pairs.size(); k++) {
    ASSERT_EQ(pairs[k].index, before[k].index) << k;
    ASSERT_EQ(pairs[k].value, before[k].value) << k;
  }
}

// The last argument turns each case's name into part of its test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Library, SameModel,
    ::testing::Values(
        Case{"binary", {-1, 1}, {}, [](sorvex::Parameters &) {}},
        Case{"binary_labels_as_written", {0, 7}, {"-epochs", "3", "-lambda", "0.001"},
             [](sorvex::Parameters &p) {
               p.epochs = 3;
               p.lambda = 0.001;
             }},
        Case{"one_vs_rest", {1, 2, 3, 5}, {}, [](sorvex::Parameters &) {}},
        Case{"grid_on_folds", {1, 2, 3}, {"-lambdas", "0.0001,0.01,0.1", "-v", "3"},
             [](sorvex::Parameters &p) {
               p.lambdas = {0.0001, 0.01, 0.1};
               p.folds = 3;
             }},
        Case{"class_weights", {-1, 1}, {"-w", "1:3"},
             [](sorvex::Parameters &p) { p.class_weights = {{1, 3}}; }},
        Case{"balanced_classes", {1, 2, 3}, {"-balanced"},
             [](sorvex::Parameters &p) { p.balanced = true; }},
        Case{"scaled", {-1, 1}, {"-scale"},
             [](sorvex::Parameters &p) { p.scaling = sorvex::Scaling::measured; }},
        Case{"scaled_in_view", {1, 2, 3}, {"-scale", "-shuffle", "-seed", "9"},
             [](sorvex::Parameters &p) {
               p.scaling = sorvex::Scaling::measured;
               p.shuffle = true;
               p.seed = 9;
             },
             true},
        Case{"shuffled_with_tol", {-1, 1}, {"-shuffle", "-tol", "0.01", "-epochs", "20"},
             [](sorvex::Parameters &p) {
               p.shuffle = true;
               p.tol = 0.01;
               p.epochs = 20;
             }},
        Case{"calibrated", {0, 7}, {"-probability", "-seed", "4"},
             [](sorvex::Parameters &p) {
               p.probability = true;
               p.seed = 4;
             }},
        Case{"calibrated_on_the_grids_folds", {1, 2, 3},
             {"-probability", "-scale", "-lambdas", "0.001,0.01", "-v", "3"},
             [](sorvex::Parameters &p) {
               p.probability = true;
               p.scaling = sorvex::Scaling::measured;
               p.lambdas = {0.001, 0.01};
               p.folds = 3;
             },
             true}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Rows the arrays cannot make, and parameters out of range, are refused
// with the row or the parameter named.
TEST(LibraryRefuses, BadRowsAndParametersByName) {
  sorvex::Problem problem;
  // Row 0 has the indices 1 and 4, row 1 has 5 twice. A repeated index is refused like a falling
  // one, and the message counts rows from 0.
  const uint64_t offsets[] = {0, 2, 4};
  const int indices[] = {1, 4, 5, 5};
  const float values[] = {1, 2, 3, 4};
  const double labels[] = {1, -1};
  Failure f = sorvex::Problem::from_csr(2, offsets, indices, values, labels, problem);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.msg, "row 1: its indices do not increase from 0");
  const sorvex::Feature unended[] = {{1, 1}, {2, 1}};
  // The row covers both pairs, and the last of them has index 2 where the end mark -1 is due.
  const uint64_t one[] = {0, 2};
  EXPECT_EQ(sorvex::Problem::view(1, one, unended, labels, problem).msg,
            "row 0: its pairs do not end with an index of -1");
  // A row of no pairs still has its label checked.
  const sorvex::Feature ended[] = {{-1, 0}, {3, 1}, {-1, 0}};
  // Row 0 is the end mark alone and row 1 is one pair and its end mark.
  const uint64_t two[] = {0, 1, 3};
  const double unknown[] = {-1, std::nan("")};
  EXPECT_FALSE(sorvex::Problem::view(2, two, ended, labels, problem));
  EXPECT_EQ(sorvex::Problem::view(2, two, ended, unknown, problem).msg,
            "row 1: its label is not a finite number");
  const double first_unknown[] = {std::nan(""), 1};
  EXPECT_EQ(sorvex::Problem::view(2, two, ended, first_unknown, problem).msg,
            "row 0: its label is not a finite number");

  // Each function refuses the run it does not make.
  ASSERT_FALSE(sorvex::Problem::view(2, two, ended, labels, problem));
  sorvex::Model model;
  // Lambdas without folds suit neither function: train refuses the lambdas, cross_validate misses
  // the folds. Default parameters in turn give cross_validate no lambdas to choose from.
  sorvex::Parameters grid;
  grid.lambdas = {0.1, 0.01};
  EXPECT_EQ(sorvex::train(problem, grid, model).parameter, "lambdas");
  EXPECT_EQ(sorvex::cross_validate(problem, grid, model).parameter, "folds");
  EXPECT_EQ(sorvex::cross_validate(problem, sorvex::Parameters(), model).parameter, "lambdas");
  EXPECT_EQ(sorvex::train_streamed(problem, sorvex::Parameters(), model).msg,
            "a streamed run reads a file: the problem names none");
  std::string dir = scratch_dir();
  write_file(dir + "/two.txt", "1 1:1\n-1 2:1\n");
  sorvex::Parameters shuffled;
  shuffled.shuffle = true;
  Failure uncached = sorvex::train_streamed(sorvex::Problem::file(dir + "/two.txt"), shuffled, model);
  EXPECT_EQ(sorvex::described(uncached),
            "cache: a shuffle of " + dir + "/two.txt read pass by pass needs a cache");

  struct Row {
    const char *parameter;
    std::function<void(sorvex::Parameters &)> set;
  };
  // Each row spoils one setting of otherwise valid defaults. Two names come twice for different
  // reasons: class_weights for a weight of 0 and for label 1 given two weights, folds for a count
  // of 1 and for folds without any lambdas to choose among.
  for (const Row &r : std::vector<Row>{
           {"lambda", [](sorvex::Parameters &p) { p.lambda = 0; }},
           {"lambdas", [](sorvex::Parameters &p) { p.lambdas = {0.1, 10000}; }},
           {"epochs", [](sorvex::Parameters &p) { p.epochs = 0; }},
           {"tol", [](sorvex::Parameters &p) { p.tol = -1; }},
           {"class_weights", [](sorvex::Parameters &p) { p.class_weights = {{1, 0}}; }},
           {"class_weights", [](sorvex::Parameters &p) { p.class_weights = {{1, 2}, {1, 3}}; }},
           {"folds", [](sorvex::Parameters &p) { p.folds = 1; }},
           {"folds", [](sorvex::Parameters &p) { p.folds = 3; }},
           {"scale_file", [](sorvex::Parameters &p) { p.scaling = sorvex::Scaling::from_file; }},
           {"threads", [](sorvex::Parameters &p) { p.threads = 0; }}}) {
    SCOPED_TRACE(r.parameter);
    sorvex::Parameters p;
    r.set(p);
    Failure g = p.check();
    EXPECT_TRUE(g);
    EXPECT_EQ(g.parameter, r.parameter);
  }
}

// A file read with LibsvmOptions (zero-based indices, a positive label) is
// scored as sorvex-predict --zero-based --positive scores it, and the
// evaluation's lines are the ones it prints.
TEST(LibraryScores, LibsvmOptionsAndEvaluationLinesAsSorvexPredict) {
  std::string dir = scratch_dir();
  Rows rows = make_rows(120, {-1, 1});
  write_file(dir + "/train.txt", rows.text);
  RunResult fit = run(SORVEX_FIT_BIN, sorvex_learner({"-q", "-model", dir + "/m", dir + "/train.txt"}));
  ASSERT_EQ(fit.status, 0) << fit.err;
  // Labels 3 and 5, indices shifted down by one: 5 is the positive one.
  write_file(dir + "/data.txt", "5 1:1 2:0.5\n3 2:2\n5 3:-1\n3 1:0.25 4:1\n");
  RunResult predicted = run(SORVEX_PREDICT_BIN, {"--zero-based", "--positive", "5", dir + "/m",
                                                 dir + "/data.txt"});
  ASSERT_EQ(predicted.status, 0) << predicted.err;
  sorvex::Model model;
  ASSERT_FALSE(sorvex::Model::load(dir + "/m", model));
  // These options must match the flags given to sorvex-predict above. Label 5 counts as positive
  // and 3 as negative, which makes two of each in the four lines.
  sorvex::LibsvmOptions text;
  text.zero_based = true;
  text.has_positive = true;
  text.positive = 5;
  sorvex::Scores scores;
  ASSERT_FALSE(
      sorvex::score_file(model, sorvex::Problem::file(dir + "/data.txt", text), "", 1, scores));
  EXPECT_EQ(scores.positives, 2);
  EXPECT_EQ(scores.negatives, 2);
  // evaluation_lines does not include the count of examples that the program prints first, so that
  // line is added here.
  EXPECT_EQ("Read 2+2=4 examples.\n" + sorvex::evaluation_lines(scores), predicted.out);
}

// The library names its parameters where sorvex-fit names its options: the
// schedule's warning and a refused resume, each as both word it.
TEST(LibraryWords, ParametersWhereTheProgramNamesOptions) {
  std::string dir = scratch_dir();
  // Labels that no weights separate: the cost still falls after two epochs.
  std::string text;
  // Every third example, from the first, is labelled -1, while the features follow unrelated
  // remainders in [0, 1). Example 1 is written "1 1:0.366337 2:0.595506".
  for (int k = 0; k < 240; k++)
    text += std::string(k * 7 % 3 ? "1" : "-1") + " 1:" + std::to_string(k * 37 % 101 / 101.0) +
            " 2:" + std::to_string(k * 53 % 89 / 89.0) + "\n";
  write_file(dir + "/train.txt", text);
  RunResult fit = run(SORVEX_FIT_BIN, sorvex_solver({"-epochs", "2", "-model", dir + "/m", dir + "/train.txt"}));
  ASSERT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.err.find(": raise -epochs (2 done) or give -tol T to stop on convergence\n"),
            std::string::npos)
      << fit.err;
  RunResult refused = run(SORVEX_FIT_BIN, sorvex_solver({"-resume", dir + "/m", "-lambda", "0.001", "-model",
                                           dir + "/r", dir + "/train.txt"}));
  EXPECT_EQ(refused.status, 10);
  EXPECT_NE(refused.err.find(" (-force goes on all the same)\n"), std::string::npos) << refused.err;

  std::string warnings;
  // The function is set for the library as a whole, not for one problem or model, so it receives
  // what the calls below print. Only warnings are kept.
  sorvex::set_print_function([&](sorvex::Channel c, const std::string &text) {
    if (c == sorvex::Channel::warning) warnings += text + "\n";
    return true;
  });
  sorvex::Problem problem = sorvex::Problem::file(dir + "/train.txt");
  sorvex::Parameters p;
  p.epochs = 2;
  sorvex::Model model;
  ASSERT_FALSE(sorvex::train(problem, p, model));
  EXPECT_NE(warnings.find(": raise epochs (2 done) or set tol to stop on convergence\n"),
            std::string::npos)
      << warnings;
  sorvex::Model prior, resumed;
  // The prior model is the one the program saved above, so both refusals concern the same file,
  // data and lambda.
  ASSERT_FALSE(sorvex::load_resumable(dir + "/m", prior));
  p.lambda = 0.001;
  sorvex::Problem again = sorvex::Problem::file(dir + "/train.txt");
  Failure f = sorvex::resume(prior, again, p, resumed);
  // The function refers to the local string warnings, so it must not stay set after this test,
  // when a later print would write to a string that is gone.
  sorvex::set_print_function({});
  // The library's status is the same number as the program's exit status for this refusal.
  EXPECT_EQ(f.status, 10);
  EXPECT_NE(f.msg.find(" (force goes on all the same)"), std::string::npos) << f.msg;
}

}  // namespace

