// sorvex-fit-mpi under mpirun: one rank is sorvex-fit bit for bit, more ranks
// give the same model on every run and about one process's test error, and a
// job with a failing rank ends with a message and leaves no model.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bits.h"
#include "compressed_samples.h"
#include "data_set.h"
#include "model_file.h"
#include "model_support.h"
#include "run.h"

using namespace sorvex;

namespace {

std::vector<std::string> mpirun_args(int ranks, const std::vector<std::string> &args) {
  std::vector<std::string> a = {"-np", std::to_string(ranks), "--oversubscribe"};
  if (geteuid() == 0) a.push_back("--allow-run-as-root");
  a.push_back(SORVEX_FIT_MPI_BIN);
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

RunResult mpi(int ranks, const std::vector<std::string> &args) {
  return run(SORVEX_MPIEXEC, mpirun_args(ranks, args));
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The last test misclassification of a report, in percent.
double test_error(const std::string &report) {
  std::string e = last_evaluation(report, "test:  ");
  return std::atof(e.c_str() + std::string("Misclassification: ").size());
}

class FitMpi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(scratch_dir());
    for (const char *form : {".dat.gz", ".bin.gz"})
      gendata({"--examples", "6000", "--test-examples", "2000", "--features", "800", "--nnz", "20",
               "--seed", "11", path(std::string("one") + form), path(std::string("test") + form)});
    // Three labels as written, for the learners of many labels.
    std::string text;
    for (int i = 0; i < 3000; i++) {
      int a = (i * 7919) % 300, b = (i * 104729) % 300;
      text += std::to_string((a / 100 + (i % 11 == 0)) % 3) + " " + std::to_string(std::min(a, b) + 1) +
              ":1 " + std::to_string(std::max(a, b) + 2) + ":0.5\n";
    }
    write_file(path("many.txt"), text);
    // The same lines in three text shards, whose concatenation is many.txt.
    std::vector<std::string> rows = lines(text);
    for (int s = 0; s < 3; s++) {
      std::string shard;
      for (int i = s * 1000; i < (s + 1) * 1000; i++) shard += rows[static_cast<size_t>(i)] + "\n";
      write_file(path("many" + std::to_string(s) + ".txt"), shard);
    }
    write_file(path("factors.scale"), "sorvex-scale 1\n3 2\n17 0.25\n400 8\n");
    for (int s = 0; s < 4; s++)
      gendata({"--examples", "1500", "--features", "800", "--nnz", "20", "--seed",
               std::to_string(20 + s), path("shard" + std::to_string(s) + ".bin.gz")});
  }
  static std::string path(const std::string &name) { return *dir + "/" + name; }
  static std::vector<std::string> shards(const std::string &stem, const std::string &form, int n) {
    std::vector<std::string> s;
    for (int k = 0; k < n; k++) s.push_back(path(stem + std::to_string(k) + form));
    return s;
  }
  static ModelFile model_of(const std::string &file) {
    ModelFile m;
    Failure f = load_model(file, m);
    EXPECT_FALSE(f) << f.msg;
    return m;
  }
  static std::string *dir;
};
std::string *FitMpi::dir = nullptr;

TEST_F(FitMpi, OneRankIsSorvexFitBitForBit) {
  for (const char *form : {".dat.gz", ".bin.gz", ".txt"}) {
    SCOPED_TRACE(form);
    bool many = std::string(form) == ".txt";
    std::string train = many ? path("many.txt") : path(std::string("one") + form),
                test = many ? path("many.txt") : path(std::string("test") + form);
    std::string a = path("fit.model"), b = path("mpi.model");
    RunResult f = run(SORVEX_FIT_BIN, sorvex_solver({"-lambda", "0.001", "-epochs", "3", "-model", a, train, test}));
    ASSERT_EQ(f.status, 0) << f.err;
    RunResult m = mpi(1, {"-lambda", "0.001", "-epochs", "3", "-model", b, train, "-test", test});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(read_file(a), read_file(b));
    if (many) continue;  // the report of many labels is a summary of its own
    // The evaluation over all ranks' examples is one process's.
    EXPECT_EQ(last_evaluation(f.out, "train: "), last_evaluation(m.out, "train: "));
    EXPECT_EQ(last_evaluation(f.out, "test:  "), last_evaluation(m.out, "test:  "));
  }
}

// Streamed ranks read their files on every pass and give the model of ranks
// that hold their examples.
TEST_F(FitMpi, StreamedRanksGiveTheModelOfHeldOnes) {
  std::vector<std::string> shards;
  for (int s = 0; s < 4; s++) shards.push_back(path("shard" + std::to_string(s) + ".bin.gz"));
  for (int ranks : {1, 2, 3}) {
    SCOPED_TRACE(ranks);
    std::string models[2];
    std::string reports[2];
    for (int k = 0; k < 2; k++) {
      // A streamed run over MPI scales nothing, a held one decides: neither
      // scales here.
      std::vector<std::string> args = {"-model", path("stream.model"), "-epochs", "3",
                                       "-no-scale", "-test", path("test.dat.gz")};
      if (k == 1) args.push_back("-stream");
      args.insert(args.end(), shards.begin(), shards.end());
      RunResult r = mpi(ranks, args);
      ASSERT_EQ(r.status, 0) << r.err;
      models[k] = read_file(args[1]);
      reports[k] = masked(r.out);
    }
    EXPECT_FALSE(models[0].empty());
    EXPECT_EQ(models[0], models[1]);
    EXPECT_EQ(reports[0], reports[1]);
  }
}

// Two runs of the same job write the same model, for shards and for one file
// split by index.
TEST_F(FitMpi, MoreRanksGiveTheSameModelOnEveryRun) {
  std::vector<std::string> shards;
  for (int s = 0; s < 4; s++) shards.push_back(path("shard" + std::to_string(s) + ".bin.gz"));
  for (int ranks : {2, 4}) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::to_string(ranks) + (split ? " ranks, one file" : " ranks, shards"));
      std::string models[2];
      for (int k = 0; k < 2; k++) {
        std::vector<std::string> args = {"-model", path("again" + std::to_string(k) + ".model")};
        if (split)
          args.push_back(path("one.bin.gz"));
        else
          args.insert(args.end(), shards.begin(), shards.end());
        RunResult r = mpi(ranks, args);
        ASSERT_EQ(r.status, 0) << r.err;
        models[k] = read_file(args[1]);
      }
      EXPECT_FALSE(models[0].empty());
      EXPECT_EQ(models[0], models[1]);
    }
  }
}

// On a set large enough for five epochs to settle: on a small one the
// average of the ranks' learners runs ahead of one process's, by a point or
// more on the sets above.
TEST_F(FitMpi, TestErrorIsCloseToOneProcesss) {
  std::string train = path("large.bin.gz"), test = path("large.test.bin.gz");
  gendata({"--examples", "60000", "--test-examples", "10000", "--features", "1000", "--nnz", "10",
           "--seed", "12", train, test});
  RunResult one = run(SORVEX_FIT_BIN, sorvex_solver({"-model", path("one.model"), train, test}));
  ASSERT_EQ(one.status, 0) << one.err;
  for (int ranks : {2, 4}) {
    SCOPED_TRACE(ranks);
    RunResult r = mpi(ranks, {"-model", path("many.model"), train, "-test", test});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(test_error(r.out), test_error(one.out), 0.3) << r.out;
  }
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The evaluation lines of a report with prefix ("train: "), in order.
std::vector<std::string> evaluations(const std::string &report, const std::string &prefix) {
  std::vector<std::string> found;
  for (const std::string &line : lines(report))
    if (line.rfind(prefix + "Misclassification", 0) == 0 || line.rfind(prefix + "Cost", 0) == 0)
      found.push_back(line);
  return found;
}

// Each of sorvex-fit's options that sorvex-fit-mpi takes gives sorvex-fit's
// model with one rank: on one file, and on shards against sorvex-fit on
// their concatenation (-maxtrain's first examples and -balanced's counts are
// those of all the shards). Of two labels the report's evaluations after
// each epoch are sorvex-fit's too (-tol: as many epochs). With -tol 0.1 the
// learner of two labels stops at epoch 3 of 8, those of three labels at
// epochs 4 and 5.
TEST_F(FitMpi, OneRankIsSorvexFitWithEachOption) {
  const std::vector<std::string> text_shards = shards("many", ".txt", 3);
  struct Row {
    const char *name;
    std::vector<std::string> options;
    std::string fit_train;
    std::vector<std::string> mpi_train;
  } rows[] = {
      {"-w", {"-w", "1:3"}, path("one.bin.gz"), {path("one.bin.gz")}},
      {"-w of two labels of three", {"-w", "2:0.25", "-w", "0:4"}, path("many.txt"),
       {path("many.txt")}},
      {"-balanced", {"-balanced"}, path("one.bin.gz"), {path("one.bin.gz")}},
      {"-balanced, three labels over shards", {"-balanced"}, path("many.txt"), text_shards},
      {"-maxtrain", {"-maxtrain", "2500"}, path("one.bin.gz"), {path("one.bin.gz")}},
      {"-maxtrain within the second shard", {"-maxtrain", "1700"}, path("many.txt"), text_shards},
      {"-maxtrain with -balanced", {"-maxtrain", "1200", "-balanced"}, path("many.txt"),
       text_shards},
      {"-scale", {"-scale"}, path("one.bin.gz"), {path("one.bin.gz")}},
      {"-scale over shards", {"-scale"}, path("many.txt"), text_shards},
      {"-load-scale", {"-load-scale", path("factors.scale")}, path("one.bin.gz"),
       {path("one.bin.gz")}},
      {"-scaled-with", {"-scaled-with", path("factors.scale")}, path("one.bin.gz"),
       {path("one.bin.gz")}},
      {"-tol", {"-tol", "0.1", "-epochs", "8"}, path("one.bin.gz"), {path("one.bin.gz")}},
      {"-tol, three labels stopping at different epochs, over shards",
       {"-tol", "0.1", "-epochs", "8"}, path("many.txt"), text_shards},
      {"-tol with -balanced and -scale", {"-tol", "0.1", "-epochs", "8", "-balanced", "-scale"},
       path("many.txt"), {path("many.txt")}},
      {"-loss logistic", {"-loss", "logistic"}, path("one.bin.gz"), {path("one.bin.gz")}},
      {"-loss squared-hinge, streamed shards", {"-loss", "squared-hinge", "-stream"},
       path("many.txt"), text_shards},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string a = path("fit.model"), b = path("mpi.model");
    RunResult f = run(SORVEX_FIT_BIN, sorvex_solver(joined({"-epochs", "3", "-model", a, r.fit_train}, r.options)));
    ASSERT_EQ(f.status, 0) << f.err;
    RunResult m = mpi(1, joined(joined({"-epochs", "3", "-model", b}, r.options), r.mpi_train));
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(read_file(a), read_file(b));
    if (r.fit_train != path("many.txt")) {
      std::vector<std::string> expected = evaluations(f.out, "train: ");
      EXPECT_FALSE(expected.empty()) << f.out;
      EXPECT_EQ(evaluations(m.out, "train: "), expected);
    }
  }
}

// Five epochs and five more resumed are ten epochs, bit for bit: with one
// rank against sorvex-fit, with more against the job of ten; the averaged
// learners, class weights and factors the model holds are all the resumed
// run needs.
TEST_F(FitMpi, FiveEpochsAndFiveResumedAreTen) {
  const std::vector<std::string> options = {"-balanced", "-scale", "-lambda", "0.001"};
  for (int ranks : {1, 2, 4}) {
    SCOPED_TRACE(ranks);
    std::vector<std::string> train =
        ranks == 1 ? std::vector<std::string>{path("one.bin.gz")} : shards("shard", ".bin.gz", 4);
    std::string ten = path("ten.model"), five = path("five.model"), more = path("more.model");
    RunResult r = ranks == 1
                      ? run(SORVEX_FIT_BIN, sorvex_solver(joined({"-epochs", "10", "-model", ten, train[0]}, options)))
                      : mpi(ranks, joined(joined({"-epochs", "10", "-model", ten}, options), train));
    ASSERT_EQ(r.status, 0) << r.err;
    r = mpi(ranks, joined(joined({"-epochs", "5", "-model", five}, options), train));
    ASSERT_EQ(r.status, 0) << r.err;
    // Lambda and the class weights come from the model; -scale is measured again.
    r = mpi(ranks, joined({"-epochs", "5", "-scale", "-resume", five, "-model", more}, train));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--------- Epoch 10."), std::string::npos) << r.out;
    EXPECT_EQ(read_file(ten), read_file(more));
  }
  // Another run's data: refused, unless -force, which says what differs.
  std::string five = path("five.model");
  RunResult refused = mpi(2, {"-resume", five, "-scale", "-model", path("other.model"),
                              path("shard0.bin.gz"), path("shard1.bin.gz")});
  EXPECT_EQ(refused.status, 10);
  EXPECT_NE(refused.err.find("sorvex-fit-mpi: cannot resume from " + five +
                             ": the training examples: 6000 in the model, 3000 in this run"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(exists(path("other.model")));
  RunResult forced = mpi(2, {"-resume", five, "-scale", "-force", "-model", path("other.model"),
                             path("shard0.bin.gz"), path("shard1.bin.gz")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("sorvex-fit-mpi: warning: resuming from " + five + " all the same"),
            std::string::npos)
      << forced.err;
}

// With 2 and 4 ranks each option gives the same model on every run, and the
// model records what one process over all the examples records: the class
// weights of all ranks' counts, the factors of all ranks' maxima, the
// examples of -maxtrain.
// Text shards compressed by bzip2, xz and zstd, held or streamed, give the
// model of the plain shards.
TEST_F(FitMpi, CompressedShardsGiveThePlainShardsModel) {
  const std::vector<std::string> plain = shards("many", ".txt", 3);
  std::vector<std::string> packed = {path("many0.txt.bz2"), path("many1.txt.xz"),
                                     path("many2.txt.zst")};
  write_file(packed[0], bzip2_stream(read_file(plain[0]), 9));
  write_file(packed[1], xz_stream(read_file(plain[1]), 4096));
  write_file(packed[2], zstd_frame(read_file(plain[2])));
  for (const char *stream : {"", "-stream"}) {
    SCOPED_TRACE(stream);
    std::string models[2];
    for (int k = 0; k < 2; k++) {
      std::vector<std::string> args = {"-epochs", "2", "-model", path("packed.model")};
      if (*stream) args.push_back(stream);
      args = joined(args, k == 0 ? plain : packed);
      RunResult r = mpi(3, args);
      ASSERT_EQ(r.status, 0) << r.err;
      models[k] = read_file(path("packed.model"));
    }
    EXPECT_FALSE(models[0].empty());
    EXPECT_EQ(models[0], models[1]);
  }
}

TEST_F(FitMpi, MoreRanksWithEachOptionRecordTheWholeTrainingSet) {
  const std::vector<std::string> train = shards("shard", ".bin.gz", 4);
  const std::vector<std::vector<std::string>> rows = {
      {"-w", "1:3"}, {"-balanced"}, {"-maxtrain", "5000"}, {"-scale"},
      {"-load-scale", path("factors.scale")}, {"-tol", "0.1", "-epochs", "8"}};
  for (const std::vector<std::string> &options : rows) {
    SCOPED_TRACE(options[0]);
    RunResult one = mpi(1, joined(joined({"-epochs", "2", "-model", path("p1.model")}, options), train));
    ASSERT_EQ(one.status, 0) << one.err;
    ModelFile whole = model_of(path("p1.model"));
    for (int ranks : {2, 4}) {
      SCOPED_TRACE(ranks);
      std::string models[2];
      for (int k = 0; k < 2; k++) {
        std::string file = path("again" + std::to_string(k) + ".model");
        RunResult r = mpi(ranks, joined(joined({"-epochs", "2", "-model", file}, options), train));
        ASSERT_EQ(r.status, 0) << r.err;
        models[k] = read_file(file);
      }
      EXPECT_EQ(models[0], models[1]);
      ModelFile m = model_of(path("again0.model"));
      EXPECT_EQ(m.class_weights, whole.class_weights);
      EXPECT_EQ(m.examples, whole.examples);
      EXPECT_EQ(m.dimension, whole.dimension);
      ASSERT_EQ(m.scale.size(), whole.scale.size());
      for (size_t k = 0; k < m.scale.size(); k++) {
        EXPECT_EQ(m.scale[k].i, whole.scale[k].i);
        EXPECT_EQ(m.scale[k].v, whole.scale[k].v);
      }
    }
  }
}

std::vector<uint64_t> weight_bits(const FVector &w) {
  std::vector<uint64_t> b;
  for (int i = 0; i < w.size(); i++) b.push_back(bits(w.get(i)));
  return b;
}

// A learner that -tol stops after epoch N neither trains nor mixes after it:
// it is the learner of the same job run for N epochs. Two labels end the job
// there; of three labels the others go on (the epochs of each learner read
// from the report), on shards and on one file split by index.
TEST_F(FitMpi, ALearnerStoppedByTolKeepsItsLastEpochsState) {
  struct Row {
    const char *name;
    std::vector<std::string> train;
  } rows[] = {
      {"two labels, shards", shards("shard", ".bin.gz", 4)},
      {"three labels, one file", {path("many.txt")}},
  };
  for (const Row &r : rows) {
    for (int ranks : {2, 4}) {
      SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(ranks) + " ranks");
      RunResult t = mpi(ranks, joined({"-tol", "0.1", "-epochs", "8", "-model", path("tol.model")},
                                      r.train));
      ASSERT_EQ(t.status, 0) << t.err;
      ModelFile stopped = model_of(path("tol.model"));
      // The epoch each learner stopped at, by place.
      std::vector<int> at(stopped.learners.size(), 0);
      int epoch = 0;
      for (const std::string &line : lines(t.out)) {
        if (line.rfind("--------- Epoch ", 0) == 0) epoch = std::atoi(line.c_str() + 16);
        for (size_t k = 0; k < at.size(); k++)
          if (line.rfind("Class " + label_text(stopped.labels[k]) + " stops", 0) == 0)
            at[k] = epoch;
      }
      if (at.size() == 1) at[0] = epoch;
      ASSERT_EQ(stopped.epochs, *std::max_element(at.begin(), at.end())) << t.out;
      ASSERT_LT(*std::min_element(at.begin(), at.end()), 8) << t.out;
      if (at.size() > 1) {
        ASSERT_NE(*std::min_element(at.begin(), at.end()), stopped.epochs) << t.out;
      }
      for (size_t k = 0; k < at.size(); k++) {
        SCOPED_TRACE("learner " + std::to_string(k) + ", stopped at epoch " + std::to_string(at[k]));
        RunResult n = mpi(ranks, joined({"-epochs", std::to_string(at[k]), "-model",
                                         path("epochs.model")},
                                        r.train));
        ASSERT_EQ(n.status, 0) << n.err;
        ModelFile shorter = model_of(path("epochs.model"));
        const ClassLearner &a = stopped.learners[k], &b = shorter.learners[k];
        EXPECT_EQ(a.t, b.t);
        EXPECT_EQ(a.bias, b.bias);
        EXPECT_EQ(weight_bits(a.weights), weight_bits(b.weights));
      }
    }
  }
}

// -maxtrain N trains on the first N examples of the shards in the order
// given, before they are dealt to the ranks: the job of the shards that hold
// them. Of one file split by index, on its first N.
TEST_F(FitMpi, MaxtrainTakesTheFirstExamplesOfTheShardsInOrder) {
  const std::vector<std::string> four = shards("shard", ".bin.gz", 4);
  // The first 2000 lines of many.txt, split by index as a run on many.txt is.
  write_file(path("first.txt"), read_file(path("many0.txt")) + read_file(path("many1.txt")));
  struct Row {
    const char *name;
    std::vector<std::string> limited, whole;
  } rows[] = {
      {"the first two of four shards", joined({"-maxtrain", "3000"}, four),
       {four[0], four[1]}},
      {"one file", {"-maxtrain", "2000", path("many.txt")}, {path("first.txt")}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult a = mpi(2, joined({"-epochs", "2", "-model", path("limited.model")}, r.limited));
    ASSERT_EQ(a.status, 0) << a.err;
    RunResult b = mpi(2, joined({"-epochs", "2", "-model", path("whole.model")}, r.whole));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_file(path("limited.model")), read_file(path("whole.model")));
  }
}

// The command lines and data it refuses: sorvex-fit's options it does not
// take, named; -w of a label no rank holds; -maxtrain that leaves a rank
// without examples; a resumed model of other labels, even with -force.
TEST_F(FitMpi, RefusedRunsSayWhyAndWriteNoModel) {
  std::string many_model = path("many.model");
  ASSERT_EQ(mpi(1, {"-epochs", "1", "-model", many_model, path("many.txt")}).status, 0);
  const std::string not_taken =
      "is not taken here (sorvex-fit's options that sorvex-fit-mpi does not take: -lambdas, -v, "
      "-validation, -refit, -shuffle, -seed, -threads, -cache, -q, -quiet, -c, -progress, "
      "-probability)\n"
      "(see sorvex-fit-mpi -help)";
  struct Row {
    const char *name;
    int ranks;
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {"-lambdas", 2, {"-lambdas", "0.1,0.01", "-v", "3"}, 10, "sorvex-fit-mpi: -lambdas " + not_taken},
      {"-threads", 1, {"-threads", "2"}, 10, "sorvex-fit-mpi: -threads " + not_taken},
      {"--shuffle", 1, {"--shuffle"}, 10, "sorvex-fit-mpi: --shuffle " + not_taken},
      {"-probability", 1, {"-probability"}, 10, "sorvex-fit-mpi: -probability " + not_taken},
      {"-c", 1, {"-c", "1"}, 10, "sorvex-fit-mpi: -c " + not_taken},
      {"-tol of 0", 1, {"-tol", "0"}, 10,
       "sorvex-fit-mpi: -tol: '0' is not a finite number above 0"},
      {"-w and -balanced", 1, {"-w", "1:2", "-balanced"}, 10,
       "sorvex-fit-mpi: -w and -balanced exclude each other\n(see sorvex-fit-mpi -help)"},
      {"-force without -resume", 1, {"-force"}, 10, "sorvex-fit-mpi: -force needs -resume"},
      {"-stream with -scale", 2, {"-stream", "-scale"}, 10,
       "sorvex-fit-mpi: -stream takes no scaling"},
      {"-w of a label no rank holds", 2, {"-w", "7:2"}, 10,
       "sorvex-fit-mpi: -w 7:2: no training example has the label 7 (their labels: -1, 1)"},
      {"-maxtrain within the first shard", 2, {"-maxtrain", "100"}, 1,
       "sorvex-fit-mpi: rank 1: none of the first 100 training examples (-maxtrain) is in its "
       "shards"},
      {"-load-scale of no file", 2, {"-load-scale", path("none.scale")}, 14,
       "sorvex-fit-mpi: cannot open " + path("none.scale")},
      {"-resume of other labels", 2, {"-resume", many_model, "-force"}, 10,
       "(the learners are those of other labels, even with -force)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string model = path("refused.model");
    RunResult m = mpi(r.ranks, joined(joined({"-model", model}, r.args),
                                      {path("shard0.bin.gz"), path("shard1.bin.gz")}));
    EXPECT_EQ(m.status, r.status) << m.err;
    EXPECT_NE(m.err.find(r.message), std::string::npos) << m.err;
    EXPECT_FALSE(exists(model));
  }
}

// -stream holds each shard open: a shard that changes once the passes have
// begun (edited in place to a label above all the others, or grown by one)
// fails the job with the shard named, and no model; -balanced's weights are
// never looked up for a label that is not there.
TEST_F(FitMpi, AShardChangedUnderAStreamedRunFailsIt) {
  const std::string text0 = read_file(path("many0.txt")), text1 = read_file(path("many1.txt"));
  std::string raised = text1;
  raised[raised.find("\n2 ") + 1] = '9';
  struct Case {
    const char *name;
    std::string changed;
  };
  const Case cases[] = {
      {"a label above the others, in place", raised},
      {"grown by a label above the others", text1 + "9 3:1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s0 = path("changing0.txt"), s1 = path("changing1.txt");
    const std::string model = path("changing.model");
    write_file(s0, text0);
    write_file(s1, text1);
    std::remove(model.c_str());
    RunResult r = run_changing_after(
        SORVEX_MPIEXEC,
        mpirun_args(2, {"-stream", "-balanced", "-epochs", "3000", "-model", model, s0, s1}),
        "--------- Epoch 1.", [&] {
          usleep(50000);  // past the file system's clock tick
          write_file(s1, c.changed);
        });
    // Said on the pass after the change, or by the pass it came in.
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_NE(r.err.find("rank 1: shard " + s1 + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the file changed since its first pass"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(model));
  }
}

// A job that cannot run says which rank and shard failed, and writes no model.
TEST_F(FitMpi, AFailingRankEndsTheJobWithoutAModel) {
  write_gz(path("bad.dat.gz"), "1 3:1\n-1 4:oops\n");
  write_file(path("libsvm.txt"), "1 3:1\n-1 4:2\n");
  struct Case {
    const char *name;
    int ranks;
    std::vector<std::string> train;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"missing shard", 2, {path("shard0.bin.gz"), path("none.bin.gz")}, 14,
       "rank 1: shard " + path("none.bin.gz") + ": "},
      {"bad shard", 2, {path("bad.dat.gz"), path("one.dat.gz")}, 13,
       "rank 0: shard " + path("bad.dat.gz") + ": "},
      {"shards of different forms", 2, {path("shard0.bin.gz"), path("one.dat.gz")}, 10,
       "the shards are of different forms"},
      {"forms differ: text", 2, {path("libsvm.txt"), path("one.dat.gz")}, 10,
       "the shards are of different forms"},
      {"fewer examples than ranks", 4, {path("libsvm.txt")}, 1,
       "rank 2: no training example"},
      {"fewer shards than ranks", 4, {path("shard0.bin.gz"), path("shard1.bin.gz")}, 1,
       "rank 3: no training example in its shards (none: fewer shards than ranks)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string model = path("failed.model");
    std::vector<std::string> args = {"-model", model};
    args.insert(args.end(), c.train.begin(), c.train.end());
    RunResult r = mpi(c.ranks, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(model));
    EXPECT_EQ(r.out.find("Model saved"), std::string::npos);
  }
}

// The ranks mpirun started, as children of pid.
std::vector<pid_t> children(pid_t pid) {
  std::vector<pid_t> found;
  DIR *d = opendir("/proc");
  while (dirent *e = readdir(d)) {
    pid_t p = std::atoi(e->d_name);
    if (p <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state;
    if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
      found.push_back(p);
  }
  closedir(d);
  return found;
}

// A model that is a shard or the test file, under any name, is refused
// before anything is read or written, where rank 0 used to replace that file
// with the model. A report that cannot be written (run as a single process,
// whose standard output is its own) is told, with the model saved.
TEST_F(FitMpi, TheOutputsAreChecked) {
  std::string shard = path("shard0.bin.gz"), copy = path("shard_copy.bin.gz");
  write_file(copy, read_file(shard));
  struct Row {
    const char *name;
    std::vector<std::string> args;
  } rows[] = {
      {"a shard", {"-model", copy, copy, path("shard1.bin.gz")}},
      {"the test file by another path",
       {"-model", *dir + "/./shard_copy.bin.gz", shard, "-test", copy}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult m = mpi(2, r.args);
    EXPECT_EQ(m.status, 10);
    EXPECT_NE(m.err.find("' that is read: an output must be another file"), std::string::npos)
        << m.err;
    EXPECT_EQ(read_file(copy), read_file(shard));
  }
  std::string model = path("full.model");
  RunResult full = run("/bin/sh", {"-c", "exec \"$0\" \"$@\" >/dev/full", SORVEX_FIT_MPI_BIN,
                                   "-epochs", "1", "-model", model, shard});
  EXPECT_EQ(full.status, 12);
  EXPECT_NE(full.err.find("ERROR: cannot write the report.\n"), std::string::npos) << full.err;
  EXPECT_TRUE(exists(model));
}

TEST_F(FitMpi, ARankKilledMidEpochEndsTheJobWithoutAModel) {
  std::string model = path("killed.model"), out = path("killed.out");
  std::vector<std::string> a =
      mpirun_args(2, {"-epochs", "100000", "-model", model, path("one.bin.gz")});
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::string program = SORVEX_MPIEXEC;
    std::vector<char *> argv = {&program[0]};
    for (std::string &s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    execvp(SORVEX_MPIEXEC, argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Wait for the passes to run, then kill one rank.
  bool started = false;
  for (int k = 0; k < 600 && !started; k++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    started = read_file(out).find("--------- Epoch 3.") != std::string::npos;
  }
  std::vector<pid_t> ranks = children(pid);
  ASSERT_TRUE(started) << read_file(out);
  ASSERT_EQ(ranks.size(), 2u);
  kill(ranks.back(), SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_FALSE(exists(model));
  std::string said = read_file(out);
  EXPECT_NE(said.find("signal 9"), std::string::npos) << said;
  EXPECT_EQ(said.find("Model saved"), std::string::npos);
}

}  // namespace
