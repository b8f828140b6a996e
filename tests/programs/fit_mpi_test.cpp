// sorvex-fit-mpi under mpirun: one rank is sorvex-fit bit for bit, more ranks
// give the same model on every run and about one process's test error, and a
// job with a failing rank ends with a message and leaves no model.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "model_support.h"
#include "run.h"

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
    for (int s = 0; s < 4; s++)
      gendata({"--examples", "1500", "--features", "800", "--nnz", "20", "--seed",
               std::to_string(20 + s), path("shard" + std::to_string(s) + ".bin.gz")});
  }
  static std::string path(const std::string &name) { return *dir + "/" + name; }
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
    RunResult f = run(SORVEX_FIT_BIN, {"-lambda", "0.001", "-epochs", "3", "-model", a, train, test});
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
      std::vector<std::string> args = {"-model", path("stream.model"),
                                       "-epochs", "3", "-test", path("test.dat.gz")};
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
  RunResult one = run(SORVEX_FIT_BIN, {"-model", path("one.model"), train, test});
  ASSERT_EQ(one.status, 0) << one.err;
  for (int ranks : {2, 4}) {
    SCOPED_TRACE(ranks);
    RunResult r = mpi(ranks, {"-model", path("many.model"), train, "-test", test});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(test_error(r.out), test_error(one.out), 0.3) << r.out;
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
      {"missing shard", 2, {path("shard0.bin.gz"), path("none.bin.gz")}, 10,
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
  EXPECT_EQ(full.status, 1);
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
