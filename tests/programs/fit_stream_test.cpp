// sorvex-fit -stream, -cache and -resume end to end: the streamed run's
// report and model are the in-memory run's, in every form and for many
// labels; a cache is made, used, and rebuilt when stale; five epochs resumed
// after five are ten; a resume with other data or options is refused.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "model_support.h"
#include "run.h"

namespace {

class FitStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(scratch_dir());
    for (const char *form : {".dat.gz", ".bin.gz"})
      gendata({"--examples", "3000", "--test-examples", "1000", "--features", "500", "--nnz", "20",
               "--seed", "5", path(std::string("train") + form), path(std::string("test") + form)});
    RunResult r = run(SORVEX_CONVERT_BIN, {path("train.bin.gz"), path("train.svm")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(SORVEX_CONVERT_BIN, {path("test.bin.gz"), path("test.svm")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Four labels as written, by the first index of each line.
    std::string text, test;
    for (int i = 0; i < 2400; i++) {
      int a = (i * 7919) % 400, b = (i * 104729) % 400;
      std::string line = std::to_string((a / 100 + (i % 13 == 0)) % 4) + " " +
                         std::to_string(std::min(a, b) + 1) + ":1 " +
                         std::to_string(std::max(a, b) + 2) + ":0.5\n";
      (i % 4 == 0 ? test : text) += line;
    }
    write_file(path("many.txt"), text);
    write_file(path("many.test.txt"), test);
  }
  static std::string path(const std::string &name) { return *dir + "/" + name; }
  static std::string *dir;
};
std::string *FitStream::dir = nullptr;

RunResult fit(const std::vector<std::string> &args) { return run(SORVEX_FIT_BIN, args); }

TEST_F(FitStream, StreamedRunsAreTheRunsInMemory) {
  struct Case {
    const char *train, *test;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"train.dat.gz", "test.dat.gz", {}},
      {"train.bin.gz", "test.bin.gz", {"-lambda", "0.001", "-epochs", "3"}},
      {"train.svm", "test.svm", {"-maxtrain", "1700"}},
      {"train.svm", "test.bin.gz", {"-w", "1:2"}},
      {"many.txt", "many.test.txt", {"-epochs", "4"}},
      {"many.txt", "many.test.txt", {"-balanced"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.train) + " " + c.test);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-model", path("memory.model"), path(c.train), path(c.test)});
    RunResult memory = fit(args);
    ASSERT_EQ(memory.status, 0) << memory.err;
    args[args.size() - 3] = path("stream.model");
    args.insert(args.begin(), "-stream");
    RunResult streamed = fit(args);
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    std::string a = masked(memory.out), b = masked(streamed.out);
    EXPECT_EQ(a.substr(0, a.rfind("Model saved")), b.substr(0, b.rfind("Model saved")));
    EXPECT_EQ(read_file(path("memory.model")), read_file(path("stream.model")));
    EXPECT_EQ(streamed.err, memory.err);  // the schedule's warnings
    // Through a cache made in the run, then one made before it.
    std::remove(path("train.cache").c_str());
    args.insert(args.begin(), {"-cache", path("train.cache")});
    for (int k = 0; k < 2; k++) {
      SCOPED_TRACE(k ? "cache read" : "cache made");
      RunResult cached = fit(args);
      ASSERT_EQ(cached.status, 0) << cached.err;
      EXPECT_EQ(cached.err, memory.err);
      EXPECT_EQ(read_file(path("memory.model")), read_file(path("stream.model")));
    }
  }
}

TEST_F(FitStream, ACacheThatIsTheTrainingFileIsRefused) {
  write_file(path("copy.svm"), read_file(path("train.svm")));
  RunResult r = fit({"-stream", "-cache", path("copy.svm"), "-model", path("x.model"),
                     path("copy.svm")});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.err.find("is the training file"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(path("copy.svm")), read_file(path("train.svm")));
}

TEST_F(FitStream, AStaleOrDamagedCacheIsMadeAnew) {
  std::string cache = path("stale.cache");
  std::vector<std::string> args = {"-stream", "-cache", cache, "-model", path("c.model"),
                                   path("train.svm")};
  RunResult r = fit(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string good = read_file(path("c.model"));
  std::string bytes = read_file(cache);
  struct Case {
    const char *name;
    std::string cache_bytes;
    bool touch_source;
  };
  std::string damaged = bytes;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  const Case cases[] = {
      {"a byte changed", damaged, false},
      {"cut short", bytes.substr(0, bytes.size() - 100), false},
      {"the source touched", bytes, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(cache, c.cache_bytes);
    if (c.touch_source) {
      struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
      utimes(path("train.svm").c_str(), tv);
    }
    r = fit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the cache " + cache + " is not used"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("c.model")), good);
    EXPECT_EQ(read_file(cache).size(), bytes.size());
    // Made anew: the next run uses it without a word.
    r = fit(args);
    EXPECT_EQ(r.err.find("cache"), std::string::npos) << r.err;
  }
}

TEST_F(FitStream, FiveEpochsResumedAfterFiveAreTen) {
  for (const char *train : {"train.bin.gz", "many.txt"}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(train) + (stream ? " streamed" : " in memory"));
      std::vector<std::string> base;
      if (stream) base.push_back("-stream");
      auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
      };
      RunResult ten = fit(with({"-epochs", "10", "-model", path("ten.model"), path(train)}));
      ASSERT_EQ(ten.status, 0) << ten.err;
      RunResult five = fit(with({"-epochs", "5", "-model", path("five.model"), path(train)}));
      ASSERT_EQ(five.status, 0) << five.err;
      RunResult more = fit(with({"-resume", path("five.model"), "-epochs", "5", "-model",
                                 path("resumed.model"), path(train)}));
      ASSERT_EQ(more.status, 0) << more.err;
      EXPECT_EQ(read_file(path("resumed.model")), read_file(path("ten.model")));
      if (std::string(train) == "train.bin.gz") {
        std::string t = masked(ten.out), m = masked(more.out);
        EXPECT_NE(m.find("--------- Epoch 6."), std::string::npos) << m;
        EXPECT_EQ(m.find("--------- Epoch 5."), std::string::npos) << m;
        auto tail = [](const std::string &r) {
          size_t from = r.find("--------- Epoch 6.");
          return from == std::string::npos ? "" : r.substr(from, r.rfind("Model saved") - from);
        };
        EXPECT_EQ(tail(m), tail(t));
      }
    }
  }
}

TEST_F(FitStream, AResumeWithOtherDataOrOptionsIsRefused) {
  RunResult r = fit({"-epochs", "2", "-model", path("base.model"), path("train.bin.gz")});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *said;
  };
  const Case cases[] = {
      {"lambda", {"-lambda", "0.001", path("train.bin.gz")}, "lambda: 1e-04 in the model, 0.001"},
      {"other data", {path("many.txt")}, "the labels: -1 1 in the model, 0 1 2 3 in this run"},
      {"fewer examples", {"-maxtrain", "100", path("train.bin.gz")},
       "the training examples: 3000 in the model, 100 in this run"},
      {"class weights", {"-w", "1:2", path("train.bin.gz")}, "the class weights: 1 1 in the model"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-resume", path("base.model"), "-model", path("r.model")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::remove(path("r.model").c_str());
    RunResult refused = fit(args);
    EXPECT_EQ(refused.status, 10);
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("-force"), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(path("r.model")), "");
  }
  // -force goes on all the same when the shapes can go together.
  RunResult forced = fit({"-force", "-resume", path("base.model"), "-lambda", "0.001", "-model",
                          path("r.model"), path("train.bin.gz")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(read_file(path("r.model")), "");
}

}  // namespace
