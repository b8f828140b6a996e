// The streamed learner against the learner on the same examples held in
// memory: the report (training time masked), the bits of every weight and of
// the bias, in every form, with a cache, with -maxtrain, and resumed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "example_source.h"
#include "example_stream.h"
#include "learner.h"
#include "run.h"
#include "streamed_learner.h"

namespace {

std::string masked(const std::string &report) {
  const std::string time = "Total training time ";
  std::string out;
  for (const std::string &line : lines(report))
    out += (line.rfind(time, 0) == 0 ? time + "* secs." : line) + "\n";
  return out;
}

// n examples over d features, about k nonzeros each, values up to scale,
// written in the form path's name calls for.
void write_set(const std::string &path, int n, int d, int k, double scale, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::string text, binary;
  for (int i = 0; i < n; i++) {
    double score = 0;
    std::vector<std::pair<int, float>> row;
    for (int j = 0; j < d; j++) {
      if (u(rng) * d >= k) continue;
      float v = static_cast<float>(scale * u(rng));
      row.emplace_back(j, v);
      score += (j % 3 == 0 ? 1 : -0.5) * v;
    }
    bool plus = (score > 0) != (u(rng) < 0.1);
    text += plus ? "1" : "-1";
    binary += static_cast<char>(plus ? 1 : 0);
    int32_t m = static_cast<int32_t>(row.size());
    binary.append(reinterpret_cast<const char *>(&m), 4);
    for (auto &[j, v] : row) {
      std::ostringstream pair;
      pair.precision(9);
      pair << " " << j << ":" << v;
      text += pair.str();
      int32_t jj = j;
      binary.append(reinterpret_cast<const char *>(&jj), 4);
      binary.append(reinterpret_cast<const char *>(&v), 4);
    }
    text += "\n";
  }
  if (path.size() > 7 && path.compare(path.size() - 7, 7, ".bin.gz") == 0)
    write_gz(path, binary);
  else if (path.size() > 7 && path.compare(path.size() - 7, 7, ".dat.gz") == 0)
    write_gz(path, text);
  else
    write_file(path, text);
}

// The file held in memory as the streams give it.
DataSet held(const std::string &path) {
  DataSet d;
  d.source = path;
  std::string error;
  std::unique_ptr<ExampleStream> s = open_examples(path, LibsvmSyntax(), error);
  EXPECT_TRUE(s) << error;
  if (!s) return d;
  double y;
  for (;;) {
    SVector x;
    if (!s->next(y, x)) break;
    d.x.push_back(x);
    d.y.push_back(y);
    d.dim = std::max(d.dim, x.size());
  }
  EXPECT_EQ(s->error(), "");
  return d;
}

struct Outcome {
  std::string report;
  FVector w;
  double bias = 0;
  StreamedResult result;
};

Outcome streamed(const LearnerSettings &settings, const std::string &train, const std::string &test,
                 const std::string &cache = "", const LearnerStart *start = nullptr) {
  Outcome o;
  ExampleSource tr(train, LibsvmSyntax(), cache), te(test, LibsvmSyntax());
  SourceCounts tc, sc;
  std::string note;
  EXPECT_FALSE(tr.count(tc, note));
  EXPECT_FALSE(te.count(sc, note));
  StreamedJob job;
  job.settings = settings;
  job.train = &tr;
  job.train_counts = &tc;
  job.test = &te;
  job.test_counts = &sc;
  job.start = start;
  std::ostringstream out;
  Failure f = learn_streamed(job, &out, o.result);
  EXPECT_FALSE(f) << f.msg;
  o.report = out.str();
  o.w = o.result.model.weights;
  o.bias = o.result.model.bias;
  return o;
}

Outcome in_memory(const LearnerSettings &settings, const std::string &train,
                  const std::string &test) {
  Outcome o;
  DataSet tr = held(train), te = held(test);
  std::ostringstream out;
  Learned l;
  Failure f = learn(settings, tr, te, &out, l);
  EXPECT_FALSE(f) << f.msg;
  o.report = out.str();
  o.w = l.weights;
  o.bias = l.bias;
  return o;
}

void expect_same(const Outcome &a, const Outcome &b) {
  EXPECT_EQ(masked(a.report), masked(b.report));
  EXPECT_EQ(bits(a.bias), bits(b.bias));
  ASSERT_EQ(a.w.size(), b.w.size());
  for (int j = 0; j < a.w.size(); j++)
    if (bits(a.w.get(j)) != bits(b.w.get(j))) {
      ADD_FAILURE() << "weight " << j << " differs";
      break;
    }
}

class StreamedLearner : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &n) { return dir + "/" + n; }
};

// Small values: the calibration looks at every example; large ones on few
// features: it stops after a few thousand, past the first block it holds.
TEST_F(StreamedLearner, EqualsTheLearnerInMemoryInEveryForm) {
  struct Case {
    const char *name;
    int n, d, k;
    double scale;
    int maxtrain;
  };
  const Case cases[] = {
      {"sparse, small values", 3000, 2000, 15, 0.05, -1},
      {"dense on few features, large values", 6000, 40, 12, 2.0, -1},
      {"maxtrain", 3000, 300, 20, 1.0, 1700},
  };
  for (const Case &c : cases) {
    for (const char *form : {".dat.gz", ".bin.gz", ".txt"}) {
      SCOPED_TRACE(std::string(c.name) + " " + form);
      std::string train = path(std::string("train") + form), test = path(std::string("test") + form);
      write_set(train, c.n, c.d, c.k, c.scale, 1);
      write_set(test, c.n / 3, c.d, c.k, c.scale, 2);
      LearnerSettings s;
      s.lambda = 1e-3;
      s.epochs = 3;
      s.maxtrain = c.maxtrain;
      Outcome mem = in_memory(s, train, test);
      expect_same(streamed(s, train, test), mem);
      // Through a cache: made on the first run, read on the second.
      std::string cache = path("train.cache");
      std::remove(cache.c_str());
      expect_same(streamed(s, train, test, cache), mem);
      EXPECT_FALSE(read_file(cache).empty());
      expect_same(streamed(s, train, test, cache), mem);
    }
  }
}

// Five epochs, then five from the state they end with, are ten epochs.
TEST_F(StreamedLearner, ResumedEpochsGoOnBitForBit) {
  std::string train = path("train.bin.gz"), test = path("test.bin.gz");
  write_set(train, 4000, 500, 20, 1.0, 3);
  write_set(test, 1000, 500, 20, 1.0, 4);
  LearnerSettings s;
  s.epochs = 10;
  Outcome ten = streamed(s, train, test);
  s.epochs = 5;
  Outcome five = streamed(s, train, test);
  LearnerStart start;
  start.t = five.result.t;
  start.skip = five.result.skip;
  start.bscale = five.result.bscale;
  start.w = five.w;
  start.bias = five.bias;
  start.epochs_done = 5;
  Outcome more = streamed(s, train, test, "", &start);
  EXPECT_EQ(bits(more.bias), bits(ten.bias));
  for (int j = 0; j < ten.w.size(); j++) ASSERT_EQ(bits(more.w.get(j)), bits(ten.w.get(j)));
  // The resumed report is the tail of the ten epochs', numbered on from 6.
  std::string tail = masked(ten.report);
  tail = tail.substr(tail.find("--------- Epoch 6."));
  EXPECT_EQ(masked(more.report), tail);
  EXPECT_EQ(more.result.t, ten.result.t);
}

}  // namespace
