// The model file's text, its round trip on the values that are hard to
// print, and the atomic file that writes it.
#include "model_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "atomic_file.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string text_of(const Model &m) {
  char *buf = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&buf, &size);
  EXPECT_TRUE(write_model(f, m));
  // The stream sets buf and size only when flushed or closed, so the close must come before the
  // copy. The buffer is then the caller's to free.
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

bool read_text(const std::string &text, Model &m, std::string &error) {
  std::istringstream in(text);
  ModelReader r(in, "m");
  // The weights are read only once the header is accepted; a refusal by either step leaves its
  // message in the reader.
  bool ok = r.read_header(m) && r.read_weights(m);
  error = r.error();
  return ok;
}

// Comparing bits tells -0 from +0, which == on floats would take as equal.
uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

float from_bits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

TEST(ModelFile, Text) {
  Model m;
  m.lambda = 1e-4;
  m.epochs = 5;
  m.examples = 32561;
  m.bias = -0.1;
  m.weights = FVector(6);
  // Elements 0, 3 and 5 stay +0 and get no line, while -0 at 2 does: dimension 6, nonzeros 3.
  VFloat *w = m.weights;
  w[1] = 0.1f;
  w[2] = -0.0f;
  w[4] = 3e-42f;  // subnormal
  EXPECT_EQ(text_of(m),
            "sorvex-model 1\nlambda 1e-04\nepochs 5\nexamples 32561\ndimension 6\nbias -0.1\n"
            "nonzeros 3\n1:0.1\n2:-0\n4:3e-42\n");
}

// Every weight and the bias come back with the same bits, whatever their
// magnitude: extremes, subnormals, negative zero and random bit patterns.
TEST(ModelFile, RoundTripIsBitForBit) {
  std::vector<float> special = {std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::denorm_min(),
                                -0.0f,
                                0.1f,
                                1.0f / 3,
                                16777217.0f,
                                from_bits(0x3f7fffff)};
  std::mt19937 rng(11);
  Model m;
  // One step above 1e-4, so a writer that rounded to a few digits would give back 1e-4 and fail
  // the bit comparison.
  m.lambda = std::nextafter(1e-4, 1.0);
  m.epochs = 999999;
  m.examples = 2147483647;
  for (double bias :
       {0.0, -0.0, 0.1, -1.0 / 3, 5e-324, -1.7976931348623157e308, std::nextafter(1.0, 2.0)}) {
    SCOPED_TRACE(bias);
    m.bias = bias;
    const int n = 20000;
    m.weights = FVector(n);
    VFloat *w = m.weights;
    for (int i = 0; i < n; i++) {
      float v = i < static_cast<int>(special.size()) ? special[i] : from_bits(rng());
      // Infinities, NaNs and every index divisible by 7 become +0, so the text has gaps that the
      // reader must leave at zero.
      w[i] = std::isfinite(v) && i % 7 ? v : 0;
    }
    std::string text = text_of(m);
    Model back;
    std::string error;
    ASSERT_TRUE(read_text(text, back, error)) << error;
    EXPECT_EQ(bits(back.lambda), bits(m.lambda));
    EXPECT_EQ(back.epochs, m.epochs);
    EXPECT_EQ(back.examples, m.examples);
    EXPECT_EQ(bits(back.bias), bits(m.bias));
    // The last index, 19999 = 7 * 2857, holds +0 and has no line, so the size must come from the
    // dimension. A wrong size stops the test before the loop below reads past the end.
    ASSERT_EQ(back.weights.size(), n);
    const VFloat *b = back.weights;
    // Counting the differences reports one failure instead of up to 20000.
    int differ = 0;
    for (int i = 0; i < n; i++) differ += bits(b[i]) != bits(w[i]);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(text_of(back), text);
  }
}

TEST(ModelFile, EmptyModelAndNonFiniteValues) {
  Model m;
  m.lambda = 1;
  m.epochs = 1;
  m.examples = 1;
  Model back;
  std::string error;
  ASSERT_TRUE(read_text(text_of(m), back, error)) << error;
  EXPECT_EQ(back.weights.size(), 0);
  EXPECT_TRUE(is_finite(m));
  m.weights = FVector(3);
  static_cast<VFloat *>(m.weights)[2] = NAN;
  EXPECT_FALSE(is_finite(m));
  // The weight is made finite again so that the next refusal can come only from the bias.
  static_cast<VFloat *>(m.weights)[2] = 0;
  m.bias = -INFINITY;
  EXPECT_FALSE(is_finite(m));
}

// The fixture is built anew for each test. dir must stay declared before target, whose initializer
// uses it. Names are sorted because directory iteration has no set order.
class Atomic : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string target = dir + "/out";
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (const auto &e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(Atomic, CommitReplacesTheTargetAndNothingElseRemains) {
  write_file(target, "old\n");
  AtomicFile f;
  std::string error;
  ASSERT_TRUE(f.create(target, error)) << error;
  std::fputs("new\n", f.stream());
  // Until the commit, the new text goes to a temporary beside the target, with the process id in
  // its name.
  EXPECT_EQ(slurp(target), "old\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"out", "out.tmp." + std::to_string(getpid())}));
  ASSERT_TRUE(f.commit(error)) << error;
  EXPECT_EQ(slurp(target), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out"});
}

TEST_F(Atomic, FailuresLeaveTheTargetAsItWas) {
  write_file(target, "old\n");
  std::string error;
  {
    AtomicFile f;
    ASSERT_TRUE(f.create(target, error)) << error;
    std::fputs("new\n", f.stream());
  }  // destroyed without commit
  EXPECT_EQ(slurp(target), "old\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out"});

  AtomicFile g;
  EXPECT_FALSE(g.create(dir + "/none/out", error));
  EXPECT_EQ(error, "cannot create " + dir + "/none/out.tmp." + std::to_string(getpid()) +
                       ": No such file or directory");
  EXPECT_FALSE(g.create(dir, error));
  EXPECT_EQ(error, dir + " is a directory");

  // The target turns into a directory before the rename.
  std::string later = dir + "/later";
  ASSERT_TRUE(g.create(later, error)) << error;
  // A regular file can't be renamed onto a directory, so the commit fails at its last step.
  ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
  EXPECT_FALSE(g.commit(error));
  EXPECT_EQ(error.rfind("cannot rename " + later + ".tmp.", 0), 0u) << error;
  // g is still alive here, so the failed commit itself must have removed the temporary.
  EXPECT_EQ(names(), (std::vector<std::string>{"later", "out"}));
}

// A process that exits or is killed with its file open leaves no temporary.
TEST_F(Atomic, ExitAndFatalSignalsRemoveTheTemporary) {
  struct Row {
    const char *name;
    int how;  // 0: exit(3), else the signal to raise
    int status;
  } rows[] = {
      {"exit", 0, 3}, {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGINT", SIGINT, 128 + SIGINT}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The child must end inside its branch: returning would run the remaining tests a second time.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AtomicFile f;
      std::string error;
      if (!f.create(target, error)) _exit(1);
      std::fputs("partial", f.stream());
      std::fflush(f.stream());
      // std::exit doesn't destroy local objects, so the destructor of f can't be what removes the
      // temporary here.
      if (r.how == 0) std::exit(3);
      std::raise(r.how);
      // Reached only if the signal didn't end the process; 2 matches no row's status.
      _exit(2);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A child killed by a signal and one that exits with 128 plus its number count alike: SIGTERM,
    // 15, gives 143 either way.
    EXPECT_EQ(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws), r.status);
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

}  // namespace
