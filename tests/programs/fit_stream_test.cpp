// sorvex-fit -stream, -cache and -resume end to end: the streamed run's
// report and model are the in-memory run's, in every form and for many
// labels, of each loss, also choosing lambda, stopping on -tol, scaled, quiet
// and shuffled (from the cache); a cache is made, used, and rebuilt when
// stale; five epochs resumed after five are ten; a resume with other data or
// options is refused, and one of another loss even when forced.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <string>
#include <vector>

#include "model_support.h"
#include "run.h"

namespace {

// Builds the data once for the suite and leaves it in one scratch directory that the tests share,
// so a test must not change the contents of a training or test file that another one reads. The
// tests run sorvex-fit as a separate program and compare its exit status, stdout, stderr and model
// file between two ways of doing the same training. Model and cache names are reused from row to
// row, which is why many loops remove the old file before a run whose output they check.
class FitStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the first path(), which dereferences this pointer.
    dir = new std::string(scratch_dir());
    for (const char *form : {".dat.gz", ".bin.gz"})
      gendata({"--examples", "3000", "--test-examples", "1000", "--features", "500", "--nnz", "20",
               "--seed", "5", path(std::string("train") + form), path(std::string("test") + form)});
    // The LIBSVM text is converted from the binary set, so a row can pair a training file of one
    // form with a test file of another.
    RunResult r = run(SORVEX_CONVERT_BIN, {path("train.bin.gz"), path("train.svm")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(SORVEX_CONVERT_BIN, {path("test.bin.gz"), path("test.svm")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Four labels as written, by the first index of each line.
    std::string text, test;
    // For i = 1, a is 319 and b is 329, which gives the line "3 320:1 331:0.5". The label is the
    // hundred of a, moved on by one class, modulo 4, when i is a multiple of 13: at i = 13, a is
    // 147 and the label is 2 instead of 1. The products stay below 2^31, the largest being 2399 *
    // 104729.
    for (int i = 0; i < 2400; i++) {
      int a = (i * 7919) % 400, b = (i * 104729) % 400;
      // Adding 1 to the smaller and 2 to the larger number keeps the two indices strictly
      // increasing even when a equals b: at i = 40 both are 360 and the line reads "3 361:1
      // 362:0.5".
      std::string line = std::to_string((a / 100 + (i % 13 == 0)) % 4) + " " +
                         std::to_string(std::min(a, b) + 1) + ":1 " +
                         std::to_string(std::max(a, b) + 2) + ":0.5\n";
      (i % 4 == 0 ? test : text) += line;
    }
    write_file(path("many.txt"), text);
    write_file(path("many.test.txt"), test);
    // A validation label the training set lacks, on examples a refit trains on.
    write_file(path("unknown.test.txt"), test + "7 3:1 90:0.5\n7 5:1\n" + test);
    // The 1500 validation examples and the 3000 training examples make up the 4500 that the "grid
    // refitted" row looks for. The small second file is not read by the tests.
    gendata({"--examples", "1500", "--test-examples", "10", "--features", "500", "--nnz", "20",
             "--seed", "9", path("val.bin.gz"), path("unused.bin.gz")});
    r = run(SORVEX_CONVERT_BIN, {path("val.bin.gz"), path("val.svm")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Values past the float range once divided by the 1e-45 of features 1..3.
    write_file(path("factors.scale"), "sorvex-scale 1\n1 2\n5 0.5\n40 3\n");
    write_file(path("tiny.scale"), "sorvex-scale 1\n1 1e-45\n2 1e-45\n3 1e-45\n");
    // The first value of huge.svm is -1e38, and dividing it by 0.1 gives -1e39, past the float
    // limit of about 3.4e38. The same factor leaves the ordinary values of train.svm in range, so
    // the failure comes from the validation file.
    write_file(path("big.scale"), "sorvex-scale 1\n1 0.1\n");  // and huge.svm's 1e38
    // Values near the float range, on which a small lambda diverges.
    std::string huge;
    // The lines begin "-1 1:-1e38 2:0.0", "1 1:2e38 2:0.1" and "1 1:3e38 2:0.2". The first feature
    // always has the sign of the label, and its largest size, 3e38, still fits a float.
    for (int i = 0; i < 600; i++)
      huge += std::string(i % 3 ? "1 1:" : "-1 1:-") + std::to_string(1 + i % 3) + "e38 2:0." +
              std::to_string(i % 10) + "\n";
    write_file(path("huge.svm"), huge);
  }
  static std::string path(const std::string &name) { return *dir + "/" + name; }
  static std::string *dir;
};
std::string *FitStream::dir = nullptr;

RunResult fit(const std::vector<std::string> &args) { return run(SORVEX_FIT_BIN, sorvex_learner(args)); }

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
      {"many.txt", "many.test.txt", {"-loss", "logistic", "-epochs", "2"}},
      {"many.txt", "many.test.txt", {"-loss", "squared-hinge", "-epochs", "2"}},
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

// The options that choose lambda, stop, scale and quieten the run: the
// streamed run, with and without a cache, prints and saves what the run in
// memory does, and fails as it does.
TEST_F(FitStream, ChoosingStoppingAndScalingStreamAsInMemory) {
  struct Case {
    const char *name;
    std::vector<std::string> args;  // file names under the scratch directory start with @
    int status;
    const char *said;  // in memory's stdout or stderr: the row does what it names
  };
  const Case cases[] = {
      {"grid on validation",
       {"-lambdas", "1e-4,1e-3,1e-2,0.1", "-validation", "@val.bin.gz", "@train.bin.gz",
        "@test.bin.gz"},
       0, "Chose lambda="},
      {"grid refitted",
       {"-lambdas", "1e-4,1e-2", "-validation", "@val.svm", "-refit", "@train.svm", "@test.svm"},
       0, "on the 4500 training and validation examples."},
      {"grid, 3 folds", {"-lambdas", "1e-4,1e-3,1e-2", "-v", "3", "@train.bin.gz", "@test.bin.gz"},
       0, "3-fold validation misclassification"},
      {"folds of maxtrain, tol",
       {"-lambdas", "1e-4,1e-2", "-v", "4", "-seed", "7", "-maxtrain", "1000", "-tol", "0.02",
        "-epochs", "30", "@train.svm"},
       0, "4-fold validation misclassification"},
      {"a lambda left out", {"-lambdas", "1e-4,1,100", "-validation", "@huge.svm", "@huge.svm"},
       0, "Lambda 0.0001: the trained weights or bias are not finite; left out."},
      {"a lambda left out of a fold", {"-lambdas", "1e-4,1", "-v", "3", "@huge.svm"}, 0,
       "in fold 1 of 3 are not finite; left out."},
      {"tol", {"-tol", "0.01", "-epochs", "20", "@train.dat.gz", "@test.dat.gz"}, 0, "Epoch 2."},
      {"quiet", {"-q", "@train.bin.gz", "@test.bin.gz"}, 0, "test:  Cost:"},
      {"quiet grid", {"-q", "-lambdas", "1e-3,1e-2", "-v", "3", "@train.svm", "@test.svm"}, 0,
       "test:  Cost:"},
      {"scale", {"-scale", "@train.svm", "@test.svm"}, 0, "by their largest absolute value"},
      {"load-scale", {"-load-scale", "@factors.scale", "@train.bin.gz", "@test.svm"}, 0,
       "by the factors of"},
      {"scaled-with", {"-scaled-with", "@factors.scale", "@train.svm", "@test.svm"}, 0,
       "The data was scaled by"},
      {"scale, grid refitted",
       {"-scale", "-lambdas", "1e-4,1e-3", "-validation", "@many.test.txt", "-refit",
        "@many.txt", "@many.test.txt"},
       0, "training and validation examples."},
      {"many labels weighed, folds",
       {"-w", "1:2", "-lambdas", "1e-3,1e-2", "-v", "3", "@many.txt", "@many.test.txt"}, 0,
       "Class 3: test:"},
      {"weighed refit, a validation label unknown",
       {"-w", "1:2", "-lambdas", "1e-3,1e-2", "-validation", "@unknown.test.txt", "-refit",
        "@many.txt"},
       0, "label 7 (2 examples) is not among the training labels"},
      {"many labels, quiet", {"-q", "-balanced", "@many.txt", "@many.test.txt"}, 0,
       "test:  Misclassification:"},
      {"many labels, tol",
       {"-tol", "0.05", "-epochs", "30", "-w", "2:3", "@many.txt", "@many.test.txt"}, 0,
       "Class 0: train:"},
      // Failures: the same status and words.
      {"a quotient out of range", {"-load-scale", "@tiny.scale", "@train.svm", "@test.svm"}, 13,
       "train.svm: example 1: a value divided by its factor lies beyond the float range"},
      {"out of range in validation",
       {"-lambdas", "1e-3,1e-2", "-validation", "@huge.svm", "-load-scale", "@big.scale",
        "@train.svm"},
       13, "huge.svm: example 1: a value divided by its factor lies beyond the float range"},
      {"factors of another dimension", {"-load-scale", "@factors.scale", "@huge.svm"}, 13,
       "the factors file is of another dimension"},
      {"more folds than a label holds", {"-lambdas", "1e-3", "-v", "500", "@many.txt"}, 10,
       "fewer than the folds"},
      // Label 0 holds 447 examples.
      {"one fold more than a label holds", {"-lambdas", "1e-3", "-v", "448", "@many.txt"}, 10,
       "label 0 has 447 examples, fewer than the folds"},
      {"sorvex-form validation of many labels",
       {"-lambdas", "1e-3", "-validation", "@val.bin.gz", "@many.txt"}, 10,
       "cannot name 4 classes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One model name, which the messages carry.
    std::vector<std::string> args = {"-model", path("case.model")};
    for (const std::string &a : c.args) args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
    std::remove(path("case.model").c_str());
    RunResult memory = fit(args);
    EXPECT_EQ(memory.status, c.status) << memory.err;
    EXPECT_NE((memory.out + memory.err).find(c.said), std::string::npos) << memory.out
                                                                          << memory.err;
    std::string model = read_file(path("case.model"));
    EXPECT_EQ(model.empty(), memory.status != 0) << memory.err;
    args.insert(args.begin(), "-stream");
    std::remove(path("stream.cache").c_str());
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE(k == 0 ? "streamed" : k == 1 ? "cache made" : "cache read");
      if (k == 1) args.insert(args.begin(), {"-cache", path("stream.cache")});
      std::remove(path("case.model").c_str());
      RunResult streamed = fit(args);
      EXPECT_EQ(streamed.status, memory.status) << streamed.err;
      EXPECT_EQ(masked(streamed.out), masked(memory.out));
      EXPECT_EQ(streamed.err, memory.err);
      EXPECT_EQ(read_file(path("case.model")), model);
    }
  }
}

// -shuffle with -stream reads the cache's records in the shuffled order: the
// report and the model of the shuffle in memory, with a cache made in the
// run or before it; without -cache it is refused.
// -progress: a line a pass, the refit's passes after the folds'; the report
// the same to the byte as without.
TEST_F(FitStream, ProgressTellsEachPass) {
  std::vector<std::string> args = {"-stream", "-threads", "1", "-lambdas", "1e-3,1e-2", "-v",
                                   "2", "-epochs", "2", "-maxtrain", "200", "-model",
                                   path("p.model"), path("many.txt")};
  RunResult plain = fit(args);
  args.insert(args.begin(), "-progress");
  RunResult told = fit(args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(told.status, 0) << told.err;
  // The report but its training time.
  auto untimed = [](const std::string &out) {
    std::vector<std::string> ls = lines(out);
    ls.erase(std::remove_if(ls.begin(), ls.end(),
                            [](const std::string &l) { return l.rfind("Total training", 0) == 0; }),
             ls.end());
    return ls;
  };
  EXPECT_EQ(untimed(told.out), untimed(plain.out));
  std::vector<std::string> want;
  for (int run = 0; run < 2; run++)
    for (int pass = 1; pass <= 2; pass++)
      want.push_back("sorvex-fit: streamed training: pass " + std::to_string(pass) + " done (" +
                     std::to_string(pass) + " of 2, ");
  // The progress lines in their order; the others are the run's without it,
  // in theirs (a warning may come between two passes).
  std::vector<std::string> got, rest;
  for (const std::string &l : lines(told.err))
    (l.rfind("sorvex-fit: streamed training: ", 0) == 0 ? got : rest).push_back(l);
  ASSERT_EQ(got.size(), want.size()) << told.err;
  for (size_t k = 0; k < want.size(); k++) EXPECT_EQ(got[k].rfind(want[k], 0), 0u) << got[k];
  EXPECT_EQ(rest, lines(plain.err));
}

// -shuffle with -stream reads the cache's records in the shuffled order: the
// report and the model of the shuffle in memory, with a cache made in the
// run or before it; without -cache it is refused.
TEST_F(FitStream, AShuffleReadsTheCacheInTheShuffledOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {"-shuffle", "@train.bin.gz", "@test.bin.gz"},
      {"-shuffle", "-seed", "3", "-lambdas", "1e-4,1e-3", "-v", "3", "@train.svm"},
      {"-shuffle", "-seed", "5", "-lambdas", "1e-4,1e-3", "-validation", "@val.svm", "-refit",
       "@train.svm", "@test.svm"},
      {"-shuffle", "-maxtrain", "900", "-scale", "-tol", "0.01", "-epochs", "15", "@many.txt",
       "@many.test.txt"},
  };
  for (const std::vector<std::string> &c : cases) {
    std::vector<std::string> args = {"-model", path("case.model")};
    for (const std::string &a : c) args.push_back(a[0] == '@' ? path(a.substr(1)) : a);
    // args[3] is the second word of the row: the training file's path in the first row, and an
    // option name in the others.
    SCOPED_TRACE(args[3]);
    RunResult memory = fit(args);
    ASSERT_EQ(memory.status, 0) << memory.err;
    // Makes sure the run in memory did shuffle; two unshuffled runs would agree as well and prove
    // nothing about the order.
    EXPECT_NE(memory.out.find("Shuffled the examples with seed"), std::string::npos);
    std::string model = read_file(path("case.model"));
    args.insert(args.begin(), {"-stream", "-cache", path("shuffle.cache")});
    std::remove(path("shuffle.cache").c_str());
    for (int k = 0; k < 2; k++) {
      SCOPED_TRACE(k ? "cache read" : "cache made");
      std::remove(path("case.model").c_str());
      RunResult streamed = fit(args);
      EXPECT_EQ(streamed.status, 0) << streamed.err;
      EXPECT_EQ(masked(streamed.out), masked(memory.out));
      EXPECT_EQ(streamed.err, memory.err);
      EXPECT_EQ(read_file(path("case.model")), model);
    }
  }
  RunResult r = fit({"-stream", "-shuffle", "-model", path("x.model"), path("train.svm")});
  EXPECT_EQ(r.status, 10);
  EXPECT_NE(r.err.find("-stream -shuffle needs -cache FILE"), std::string::npos) << r.err;
  // The refusal comes before the first line of the report.
  EXPECT_EQ(r.out, "");
}

TEST_F(FitStream, ACacheThatIsTheTrainingFileIsRefused) {
  // A copy is used so that a run which wrongly wrote its cache over the training file would not
  // spoil train.svm for the other tests. The last check compares the copy with the original to
  // show it was left alone.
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
  // Makes the intact cache whose bytes the rows below damage or put back, and the model that each
  // rebuilt run must reproduce.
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
  // Flipping the lowest bit always changes the byte, whatever it was, and keeps the file's length,
  // so the size alone cannot give the damage away.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
  // The touched source has to stay the last row. After it, the saved cache bytes no longer match
  // the source's time, so a damaged cache tried later would be stale for that reason too and the
  // damage would not be tested by itself.
  const Case cases[] = {
      {"a byte changed", damaged, false},
      {"cut short", bytes.substr(0, bytes.size() - 100), false},
      {"the source touched", bytes, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(cache, c.cache_bytes);
    if (c.touch_source) {
      // Sets both the access and the modification time to a fixed value. The contents stay the
      // same, so the model must too, although the cache has to be rebuilt.
      struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
      utimes(path("train.svm").c_str(), tv);
    }
    r = fit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the cache " + cache + " is not used"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("c.model")), good);
    // Only the size is compared; it shows that the shortened cache was written out in full again.
    EXPECT_EQ(read_file(cache).size(), bytes.size());
    // Made anew: the next run uses it without a word.
    r = fit(args);
    // The cache's own path contains the word "cache", so a message naming the file would be
    // caught, while warnings about other things may still appear.
    EXPECT_EQ(r.err.find("cache"), std::string::npos) << r.err;
  }
}

// The training file edited in place (one label flipped, the same size) with
// its times put back: the cache made from it is stale, and the run trains on
// the file as it now is.
TEST_F(FitStream, ACacheOfAFileEditedWithItsTimesPutBackIsMadeAnew) {
  const std::string train = path("edited.svm"), cache = path("edited.cache");
  std::string text = read_file(path("train.svm"));
  write_file(train, text);
  std::vector<std::string> args = {"-stream", "-cache", cache, "-model", path("edited.model"),
                                   train};
  RunResult r = fit(args);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat(train.c_str(), &st), 0);
  usleep(50000);  // past the file system's clock tick
  size_t at = text.find("\n-1 ", text.size() / 2);
  ASSERT_NE(at, std::string::npos);
  text[at + 1] = '+';
  write_file(train, text);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, train.c_str(), times, 0), 0);
  r = fit(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("the cache " + cache + " is not used"), std::string::npos) << r.err;
  std::string cached = read_file(path("edited.model"));
  r = fit({"-stream", "-model", path("edited.model"), train});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cached, read_file(path("edited.model")));
}

// A cache must be a regular file: a FIFO (which would hang the first pass)
// or a device is refused before anything is read or written.
TEST_F(FitStream, ACacheThatIsNoRegularFileIsRefused) {
  const std::string fifo = path("cache.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &cache : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(cache);
    RunResult r = fit({"-stream", "-cache", cache, "-model", path("fifo.model"),
                       path("train.svm")});
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.err.find("the cache " + cache + " is not a regular file"), std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(path("fifo.model")).empty());
  }
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The training file changed once its first pass is over (the "Read" line):
// edited in place with its times put back, grown by an example with an
// index past the dimension, or replaced under its name by a file of as many
// examples with other labels. The run fails on its next pass, reading the
// file or its cache, and saves no model.
TEST_F(FitStream, AFileChangedUnderTheRunFailsIt) {
  const std::string text = read_file(path("train.svm"));
  std::string flipped = text;
  for (size_t at = 0; (at = flipped.find("-1 ", at)) != std::string::npos; at += 3)
    flipped[at] = '+';
  struct Case {
    const char *name;
    std::function<void(const std::string &)> change;
  };
  const Case cases[] = {
      {"edited in place, its times put back",
       [&](const std::string &file) {
         struct stat st;
         stat(file.c_str(), &st);
         write_file(file, flipped);
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, file.c_str(), times, 0);
       }},
      {"grown by an index past the dimension",
       [&](const std::string &file) { write_file(file, text + "+1 9999:1\n"); }},
      {"replaced by another file",
       [&](const std::string &file) {
         write_file(file + ".new", flipped);
         std::rename((file + ".new").c_str(), file.c_str());
       }},
  };
  for (const Case &c : cases)
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (cached ? ", with a cache" : ""));
      const std::string train = path("changing.svm"), model = path("changing.model");
      write_file(train, text);
      std::remove(model.c_str());
      std::vector<std::string> args = {"-stream", "-epochs", "3000", "-model", model, train};
      if (cached) {
        std::remove(path("changing.cache").c_str());
        args.insert(args.begin(), {"-cache", path("changing.cache")});
      }
      RunResult r = run_changing_after(SORVEX_FIT_BIN, args, "Read ", [&] {
        usleep(50000);  // past the file system's clock tick
        c.change(train);
      });
      // Said on the pass after the change, or by the pass it came in.
      EXPECT_EQ(r.status, 13) << r.err;
      EXPECT_EQ(r.err.rfind("sorvex-fit: " + train + ": ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("the file changed since its first pass"), std::string::npos) << r.err;
      EXPECT_TRUE(read_file(model).empty());
    }
}

TEST_F(FitStream, FiveEpochsResumedAfterFiveAreTen) {
  for (const char *train : {"train.bin.gz", "many.txt"}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(train) + (stream ? " streamed" : " in memory"));
      std::vector<std::string> base;
      if (stream) base.push_back("-stream");
      // Puts -stream, when it is under test, in front of the arguments of each of the three runs,
      // so that they differ only in epochs, names and -resume.
      auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
      };
      RunResult ten = fit(with({"-epochs", "10", "-model", path("ten.model"), path(train)}));
      ASSERT_EQ(ten.status, 0) << ten.err;
      RunResult five = fit(with({"-epochs", "5", "-model", path("five.model"), path(train)}));
      ASSERT_EQ(five.status, 0) << five.err;
      // With -resume, -epochs counts the further epochs: 5 here means epochs 6 to 10, not a total
      // of 5.
      RunResult more = fit(with({"-resume", path("five.model"), "-epochs", "5", "-model",
                                 path("resumed.model"), path(train)}));
      ASSERT_EQ(more.status, 0) << more.err;
      // The files must match byte for byte, so the settings saved with the resumed model must be
      // those of the ten-epoch run as well as its weights.
      EXPECT_EQ(read_file(path("resumed.model")), read_file(path("ten.model")));
      // The epoch headings are checked for the two-label set only; for many.txt the equal models
      // are the test.
      if (std::string(train) == "train.bin.gz") {
        std::string t = masked(ten.out), m = masked(more.out);
        EXPECT_NE(m.find("--------- Epoch 6."), std::string::npos) << m;
        EXPECT_EQ(m.find("--------- Epoch 5."), std::string::npos) << m;
        // Cuts out the report from epoch 6 up to the "Model saved" line, whose file name differs
        // between the runs. It gives empty text when there is no epoch 6, and two empty texts
        // would be equal, so the check above that the heading exists is needed.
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
  // The base run uses the default lambda, 1e-04, all 3000 examples, the labels -1 and 1 and class
  // weights of 1. These are the values the refusals below must quote as "in the model".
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
    // The refusal must also name the option that overrides it.
    EXPECT_NE(refused.err.find("-force"), std::string::npos) << refused.err;
    // A refused run must not save anything, not even a copy of the model it was to resume.
    EXPECT_EQ(read_file(path("r.model")), "");
  }
  // -force goes on all the same when the shapes can go together.
  RunResult forced = fit({"-force", "-resume", path("base.model"), "-lambda", "0.001", "-model",
                          path("r.model"), path("train.bin.gz")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The last row removed r.model and its run was refused, so any contents come from the forced
  // run.
  EXPECT_NE(read_file(path("r.model")), "");
}

// A resumed run goes on with the model's loss, in memory and streamed: two
// epochs after two are four; asked for another loss it stops, even forced.
TEST_F(FitStream, AResumeGoesOnWithTheModelsLossAndRefusesAnother) {
  auto logistic = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"-loss", "logistic"});
    return fit(args);
  };
  RunResult r = logistic({"-epochs", "4", "-model", path("four.model"), path("many.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = logistic({"-epochs", "2", "-model", path("two.model"), path("many.txt")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *stream : {"", "-stream"}) {
    SCOPED_TRACE(stream);
    std::vector<std::string> args = {"-resume", path("two.model"), "-epochs", "2", "-model",
                                     path("more.model"), path("many.txt")};
    if (*stream) args.insert(args.begin(), stream);
    r = fit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("more.model")), read_file(path("four.model")));
  }
  r = fit({"-force", "-loss", "hinge", "-resume", path("two.model"), "-model",
           path("refused.model"), path("many.txt")});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, "sorvex-fit: cannot resume from " + path("two.model") +
                       ": the loss: logistic in the model, hinge in this run (the learners "
                       "minimise another loss, even with -force)\n");
  EXPECT_EQ(read_file(path("refused.model")), "");
}

}  // namespace
