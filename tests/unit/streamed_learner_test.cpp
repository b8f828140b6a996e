// The streamed learners against the learners on the same examples held in
// memory: each one's report (training time masked), the bits of every weight,
// of the bias and of the schedule's state, in every form, of two labels and of
// more, with class weights, with a cache, with -maxtrain, and resumed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"
#include "example_batches.h"
#include "example_source.h"
#include "example_stream.h"
#include "data_set.h"
#include "learner.h"
#include "model_file.h"
#include "one_vs_rest.h"
#include "run.h"
#include "cross_validation.h"
#include "lambda_grid.h"
#include "scaled_examples.h"
#include "stratified_folds.h"
#include "streamed_learner.h"
#include "streamed_scores.h"

using namespace sorvex;

namespace {

std::string masked(const std::string &report) {
  const std::string time = "Total training time ";
  std::string out;
  for (const std::string &line : lines(report))
    out += (line.rfind(time, 0) == 0 ? time + "* secs." : line) + "\n";
  return out;
}

// n examples over d features, about k nonzeros each, values up to scale,
// written in the form path's name calls for; with classes > 2 (LIBSVM text
// only) labels 0..classes-1 by the example's largest feature block.
void write_set(const std::string &path, int n, int d, int k, double scale, unsigned seed,
               int classes = 2) {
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
    if (classes > 2)
      text += std::to_string(row.empty() ? 0 : (row[0].first * classes / d + (u(rng) < 0.1)) % classes);
    else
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

bool sorvex_named(const std::string &p) {
  return p.size() > 7 && (p.compare(p.size() - 7, 7, ".bin.gz") == 0 ||
                          p.compare(p.size() - 7, 7, ".dat.gz") == 0);
}

struct FitRun {
  LearnerSettings settings;
  std::string train, test, cache;
  const std::vector<double> *weights = nullptr;
  const ModelFile *start = nullptr;
  // The passes read ahead and the evaluations score on threads past 1, in
  // batches of batch examples.
  unsigned threads = 1;
  size_t batch = 4096;
};

LearnerJob::Report form_of(size_t labels) {
  return labels <= 2 ? LearnerJob::Report::lines : LearnerJob::Report::summary;
}

std::vector<LearnerResult> in_memory(const FitRun &r, DataSet &tr, DataSet &te) {
  std::ostringstream sink;
  EXPECT_FALSE(load_data_set(r.train, sink, tr));
  EXPECT_FALSE(load_data_set(r.test, sink, te));
  EXPECT_FALSE(match_classes(tr.labels, te));
  return train_all(classifier_jobs(r.settings, tr, &te, r.weights, form_of(tr.labels.size())));
}

std::vector<LearnerResult> streamed(const FitRun &r, SourceCounts &tc) {
  ExampleSource tr(r.train, LibsvmSyntax(), LabelReading::as_written, r.cache),
      te(r.test, LibsvmSyntax(), LabelReading::as_written);
  SourceCounts sc;
  std::string note;
  EXPECT_FALSE(tr.count(tc, note));
  EXPECT_FALSE(te.count(sc, note));
  StreamedJob job;
  job.settings = r.settings;
  job.labels = &tc.labels;
  job.dim = tc.dim;
  job.train = {{&tr, tc.examples, ClassMap{&tc.labels, sorvex_named(r.train)}}};
  job.test = {&te, sc.examples, ClassMap{&tc.labels, sorvex_named(r.test)}};
  job.class_weights = r.weights;
  job.report = form_of(tc.labels.size());
  job.start = r.start;
  job.threads = r.threads;
  job.batch_examples = r.batch;
  return train_streamed(job);
}

void expect_same(const std::vector<LearnerResult> &a, const std::vector<LearnerResult> &b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); k++) {
    SCOPED_TRACE("learner " + std::to_string(k));
    EXPECT_FALSE(a[k].failure) << a[k].failure.msg;
    EXPECT_EQ(masked(a[k].report), masked(b[k].report));
    const Learned &p = a[k].model, &q = b[k].model;
    EXPECT_EQ(bits(p.bias), bits(q.bias));
    EXPECT_EQ(bits(p.t), bits(q.t));
    EXPECT_EQ(p.skip, q.skip);
    EXPECT_EQ(bits(p.bscale), bits(q.bscale));
    EXPECT_EQ(p.examples, q.examples);
    EXPECT_EQ(p.epochs, q.epochs);
    EXPECT_EQ(bits(p.last_fall), bits(q.last_fall));
    ASSERT_EQ(p.weights.size(), q.weights.size());
    for (int j = 0; j < p.weights.size(); j++)
      if (bits(p.weights.get(j)) != bits(q.weights.get(j))) {
        ADD_FAILURE() << "weight " << j << " differs";
        break;
      }
  }
}

class StreamedLearner : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &n) { return dir + "/" + n; }
};

// Small values: the calibration looks at every example; large ones on few
// features: it stops after a few thousand, past the first block it holds.
TEST_F(StreamedLearner, EqualsTheLearnersInMemory) {
  struct Case {
    const char *name;
    int n, d, k;
    double scale;
    int maxtrain;
    int classes;
    std::vector<const char *> forms;
  };
  const Case cases[] = {
      {"sparse, small values", 3000, 2000, 15, 0.05, -1, 2, {".dat.gz", ".bin.gz", ".txt"}},
      {"dense on few features, large values", 6000, 40, 12, 2.0, -1, 2, {".bin.gz", ".txt"}},
      {"maxtrain", 3000, 300, 20, 1.0, 1700, 2, {".dat.gz", ".txt"}},
      {"four labels", 3000, 400, 20, 1.0, -1, 4, {".txt"}},
  };
  const std::vector<double> weights = {2, 0.5, 1, 3};
  for (const Case &c : cases) {
    for (const char *form : c.forms) {
      for (bool weighted : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " " + form + (weighted ? " weighted" : ""));
        FitRun r;
        r.train = path(std::string("train") + form);
        r.test = path(std::string("test") + form);
        write_set(r.train, c.n, c.d, c.k, c.scale, 1, c.classes);
        write_set(r.test, c.n / 3, c.d, c.k, c.scale, 2, c.classes);
        r.settings.lambda = 1e-3;
        r.settings.epochs = 3;
        r.settings.maxtrain = c.maxtrain;
        std::vector<double> w(weights.begin(), weights.begin() + c.classes);
        if (weighted) r.weights = &w;
        DataSet tr, te;
        std::vector<LearnerResult> mem = in_memory(r, tr, te);
        SourceCounts counts;
        expect_same(streamed(r, counts), mem);
        EXPECT_EQ(counts.labels, tr.labels);
        EXPECT_EQ(counts.dim, tr.dim);
        // Read ahead, scored on threads, in batches that end anywhere.
        // Batches of 2345 are scored in blocks of 1173 and 1172 examples.
        for (size_t batch : {size_t{1}, size_t{777}, size_t{2345}}) {
          SCOPED_TRACE("3 threads, batches of " + std::to_string(batch));
          FitRun t = r;
          t.threads = 3;
          t.batch = batch;
          expect_same(streamed(t, counts), mem);
        }
        // Through a cache: made on the first run, read on the second.
        r.cache = path("train.cache");
        std::remove(r.cache.c_str());
        expect_same(streamed(r, counts), mem);
        EXPECT_FALSE(read_file(r.cache).empty());
        expect_same(streamed(r, counts), mem);
      }
    }
  }
}

// A grid's learners, and each fold's with folds, trained side by side on one
// read per epoch, are the jobs of each (lambda, fold) trained in memory on
// the fold's training part: calibrated on their own part, each stopping on
// -tol by itself, each -maxtrain counted in its own part.
TEST_F(StreamedLearner, GridAndFoldLearnersEqualTheHeldOnes) {
  struct Case {
    const char *name;
    int classes;
    int folds;
    double tol;
    int maxtrain;
    bool weighted;
  };
  const Case cases[] = {
      {"grid", 2, 0, 0, -1, false},
      {"grid, tol", 2, 0, 0.02, -1, false},
      {"grid of three labels, weighted", 3, 0, 0, -1, true},
      {"three folds", 2, 3, 0, -1, false},
      {"four folds, tol, maxtrain", 2, 4, 0.02, 1200, false},
      {"three folds of three labels, tol, weighted", 3, 3, 0.01, -1, true},
  };
  const std::vector<double> lambdas = {1e-4, 1e-3, 1e-2};
  const std::vector<double> weights = {2, 0.5, 3};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string train = path("train.txt");
    // Large values on few features: the calibration stops early, on
    // examples that differ from fold to fold.
    write_set(train, 3000, 40, 12, 2.0, 7, c.classes);
    LearnerSettings settings;
    settings.epochs = 12;
    settings.tol = c.tol;
    settings.maxtrain = c.maxtrain;
    std::vector<double> w(weights.begin(), weights.begin() + c.classes);
    const std::vector<double> *cw = c.weighted ? &w : nullptr;
    DataSet tr;
    std::ostringstream sink;
    ASSERT_FALSE(load_data_set(train, sink, tr));
    std::vector<int> folds;
    std::vector<FoldParts> parts;
    if (c.folds) {
      folds = stratified_folds(tr.classes, c.classes, c.folds, 11);
      parts = fold_parts(tr, folds, c.folds);
    }
    std::vector<LearnerJob> jobs;
    for (double l : lambdas) {
      LearnerSettings one = settings;
      one.lambda = l;
      for (int f = 0; f < std::max(c.folds, 1); f++) {
        const DataSet &d = c.folds ? parts[static_cast<size_t>(f)].train : tr;
        std::vector<LearnerJob> own =
            classifier_jobs(one, d, nullptr, cw, LearnerJob::Report::none);
        jobs.insert(jobs.end(), own.begin(), own.end());
      }
    }
    std::vector<LearnerResult> held = train_all(jobs);

    ExampleSource source(train, LibsvmSyntax(), LabelReading::as_written);
    SourceCounts counts;
    std::string note;
    ASSERT_FALSE(source.count(counts, note));
    StreamedJob job;
    job.settings = settings;
    job.lambdas = lambdas;
    job.labels = &counts.labels;
    job.dim = counts.dim;
    job.train = {{&source, counts.examples, ClassMap{&counts.labels, false}}};
    job.class_weights = cw;
    job.report = LearnerJob::Report::none;
    if (c.folds) {
      job.folds = &folds;
      job.fold_count = c.folds;
    }
    std::vector<LearnerResult> streamed_results = train_streamed(job);
    expect_same(streamed_results, held);
    {
      SCOPED_TRACE("4 threads, batches of 2222");
      StreamedJob threaded = job;
      threaded.threads = 4;
      threaded.batch_examples = 2222;
      expect_same(train_streamed(threaded), held);
    }
    if (c.tol > 0) {
      // -tol stopped some learner before the last epoch.
      bool stopped = false;
      for (const LearnerResult &r : held) stopped = stopped || r.model.epochs < settings.epochs;
      EXPECT_TRUE(stopped);
    }
  }
}

// A training file that holds fewer examples than its first pass counted
// fails the run with the reason, however the passes read it; so does one
// cut before the last example the evaluation reads.
TEST_F(StreamedLearner, AFileThatShrankUnderTheRunFailsIt) {
  for (const char *form : {".txt", ".bin.gz"})
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(form) + " " + std::to_string(threads) + " threads");
      FitRun r;
      r.train = path(std::string("shrinking") + form);
      r.test = path(std::string("test") + form);
      // Large values on few features: the calibration reads only the first
      // examples, and the training pass meets the end.
      write_set(r.train, 4000, 40, 12, 2.0, 3);
      write_set(r.test, 500, 40, 12, 2.0, 4);
      ExampleSource tr(r.train, LibsvmSyntax(), LabelReading::as_written),
          te(r.test, LibsvmSyntax(), LabelReading::as_written);
      SourceCounts tc, sc;
      std::string note;
      ASSERT_FALSE(tr.count(tc, note));
      ASSERT_FALSE(te.count(sc, note));
      write_set(r.train, 3000, 40, 12, 2.0, 3);
      StreamedJob job;
      job.settings.epochs = 2;
      job.labels = &tc.labels;
      job.dim = tc.dim;
      job.train = {{&tr, tc.examples, ClassMap{&tc.labels, sorvex_named(r.train)}}};
      job.test = {&te, sc.examples, ClassMap{&tc.labels, sorvex_named(r.test)}};
      job.threads = threads;
      job.batch_examples = 128;
      std::vector<LearnerResult> got = train_streamed(job);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0].failure.msg, r.train + ": the file changed since its first pass (its "
                                              "size or its change time is not what it was)");
    }
}

// A file's count past the range of int (as a first pass of 2^32 + 10
// examples finds it; here 10 examples that claim it) is counted whole: the
// range lines, the model's examples and the pass that meets the file's end.
TEST_F(StreamedLearner, ACountPastTheIntRangeIsCountedWhole) {
  const std::string train = path("claimed.txt");
  std::string text;
  // Values large enough that the calibration looks at the first example only.
  for (int i = 0; i < 10; i++) text += i % 2 ? "-1 2:2000 3:1\n" : "1 1:2000\n";
  write_file(train, text);
  ExampleSource source(train, LibsvmSyntax(), LabelReading::as_written);
  SourceCounts counts;
  std::string note;
  ASSERT_FALSE(source.count(counts, note));
  const long long claimed = (1LL << 32) + 10;
  for (int epochs : {0, 1}) {
    SCOPED_TRACE(std::to_string(epochs) + " epochs");
    StreamedJob job;
    job.settings.epochs = epochs;
    job.labels = &counts.labels;
    job.dim = counts.dim;
    job.train = {{&source, claimed, ClassMap{&counts.labels, false}}};
    std::vector<LearnerResult> got = train_streamed(job);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].model.examples, claimed);
    EXPECT_NE(got[0].report.find("using 1 examples."), std::string::npos) << got[0].report;
    if (epochs == 0) {
      EXPECT_FALSE(got[0].failure) << got[0].failure.msg;
      continue;
    }
    EXPECT_NE(got[0].report.find("\nTraining on [0, 4294967305].\n"), std::string::npos)
        << got[0].report;
    EXPECT_EQ(got[0].failure.msg, train + ": the file changed since its first pass: it holds "
                                          "fewer examples than that pass counted");
  }
}

// The batches hold the examples of the parts in order, cut anywhere, with
// each one's class; the reading's failure comes with the batch of the
// examples before it, and nothing after that batch.
TEST_F(StreamedLearner, BatchesHoldTheExamplesInOrderThenTheFailure) {
  std::string train = path("batches.txt");
  write_set(train, 1000, 300, 20, 1.0, 5);
  ExampleSource source(train, LibsvmSyntax(), LabelReading::as_written);
  SourceCounts counts;
  std::string note;
  ASSERT_FALSE(source.count(counts, note));
  DataSet want;
  std::ostringstream sink;
  ASSERT_FALSE(load_data_set(train, sink, want));
  ASSERT_FALSE(match_classes(want.labels, want));
  for (bool short_of_count : {false, true}) {
    // A pass that ends before the count it is given.
    const long long count = counts.examples + (short_of_count ? 300 : 0);
    std::vector<StreamedPart> parts = {{&source, count, ClassMap{&counts.labels, false}}};
    for (bool ahead : {false, true})
      for (size_t batch : {size_t{1}, size_t{64}, size_t{5000}}) {
        SCOPED_TRACE(std::string(short_of_count ? "short of its count, " : "") +
                     (ahead ? "ahead, " : "") + "batches of " + std::to_string(batch));
        ExampleBatches batches(parts, count, ahead, batch);
        size_t k = 0;
        Failure failure;
        std::vector<SVector::Pair> buffer;
        while (const ExampleBatch *b = batches.next()) {
          ASSERT_FALSE(failure) << "a batch after the failure";
          ASSERT_LE(b->x.size(), batch);
          for (size_t e = 0; e < b->x.size(); e++, k++) {
            ASSERT_LT(k, want.x.size());
            EXPECT_EQ(bits(b->x.label(e)), bits(want.y[k]));
            EXPECT_EQ(b->c[e], want.classes[k]);
            ASSERT_EQ(b->x.npairs(e), want.x.npairs(k)) << "example " << k;
            const SVector::Pair *wanted = want.x.pairs(k, buffer);
            for (int j = 0; j < want.x.npairs(k); j++) {
              EXPECT_EQ(b->x.pairs(e)[j].i, wanted[j].i);
              EXPECT_EQ(bits(b->x.pairs(e)[j].v), bits(wanted[j].v));
            }
          }
          failure = b->failure;
        }
        EXPECT_EQ(k, 1000u);
        EXPECT_EQ(failure.msg,
                  short_of_count ? train + ": the file changed since its first pass: it holds "
                                           "fewer examples than that pass counted"
                                 : "");
      }
  }
}

// The classes a first pass records are the places of the labels in the
// sorted labels, in the examples' order, the ones match_classes() gives, read
// from the file or its cache.
TEST_F(StreamedLearner, TheFirstPassRecordsEachExamplesClass) {
  // Labels that first come out of order, -0 the label 0.
  const char *labels[] = {"5", "2.5", "-1", "0", "-0", "7"};
  std::string text;
  for (int i = 0; i < 900; i++)
    text += std::string(labels[(i * 7 + i / 6) % 6]) + " " + std::to_string(i % 300 + 1) + ":" +
            std::to_string(i % 17 - 8) + " 400:0.5\n";
  std::string train = path("train.txt");
  write_file(train, text);
  DataSet tr;
  std::ostringstream sink;
  ASSERT_FALSE(load_data_set(train, sink, tr));
  for (const char *cache : {"", "made", "read"}) {
    SCOPED_TRACE(cache);
    if (std::string(cache) == "made") std::remove(path("train.cache").c_str());
    ExampleSource source(train, LibsvmSyntax(), LabelReading::as_written,
                         *cache ? path("train.cache") : "");
    SourceCounts counts;
    std::string note;
    std::vector<int> classes = {7};
    FeatureScale::Measure measure;
    FirstPassExtras extras;
    extras.classes = &classes;
    extras.scale = &measure;
    ASSERT_FALSE(source.count(counts, note, extras));
    EXPECT_EQ(classes, tr.classes);
    // And the factors measured on the way are those measured on the held set.
    std::vector<Pair> got = measure.finish().factors(), want = measure_scale(tr).factors();
    ASSERT_EQ(got.size(), want.size());
    ASSERT_GT(got.size(), 100u);
    for (size_t k = 0; k < got.size(); k++) {
      EXPECT_EQ(got[k].i, want[k].i);
      EXPECT_EQ(bits(got[k].v), bits(want[k].v));
    }
  }
}

// The figures of models scored on one read of the file are those counted on
// it in memory: on all of it, on its first examples, and on one fold, for
// labels the training set has and one it has not, of two labels and more.
TEST_F(StreamedLearner, ScoresOfTheStreamedFileAreTheHeldOnes) {
  for (int classes : {2, 3}) {
    SCOPED_TRACE(classes);
    FitRun r;
    r.train = path("train.txt");
    r.test = path("test.txt");
    write_set(r.train, 2000, 300, 20, 1.0, 5, classes);
    write_set(r.test, 700, 300, 20, 1.0, 6, classes + 1);
    DataSet tr, te;
    std::vector<LearnerResult> results = in_memory(r, tr, te);
    ModelFile m = classifier_model(r.settings, tr, nullptr, results);
    ExampleSource source(r.test, LibsvmSyntax(), LabelReading::as_written);
    SourceCounts c;
    std::string note;
    ASSERT_FALSE(source.count(c, note));
    std::vector<int> folds(te.x.size());
    for (size_t i = 0; i < folds.size(); i++) folds[i] = static_cast<int>(i * 7 % 3);
    std::vector<StreamedScore> scores(3);
    for (StreamedScore &s : scores) s.model = &m;
    scores[1].most = 300;
    scores[2].fold = 1;
    std::vector<StreamedPart> parts = {{&source, c.examples, ClassMap{&tr.labels, false}}};
    ASSERT_FALSE(score_streamed(parts, &folds, scores));
    DataSet first = te, fold = te;
    std::vector<uint32_t> head, in_fold;
    for (uint32_t i = 0; i < 300; i++) head.push_back(i);
    first.x = te.x.chosen(head);
    first.classes.resize(300);
    fold.classes.clear();
    for (size_t i = 0; i < folds.size(); i++)
      if (folds[i] == 1) {
        in_fold.push_back(static_cast<uint32_t>(i));
        fold.classes.push_back(te.classes[i]);
      }
    fold.x = te.x.chosen(in_fold);
    const DataSet *held[] = {&te, &first, &fold};
    for (size_t j = 0; j < scores.size(); j++) {
      SCOPED_TRACE(j);
      const DataSet &d = *held[j];
      int imax = static_cast<int>(d.x.size()) - 1;
      EXPECT_EQ(scores[j].examples, imax + 1);
      EXPECT_EQ(bits(scores[j].misclassification()), bits(misclassification(m, d, imax)));
      EXPECT_EQ(bits(scores[j].choice_misclassification()),
                bits(choice_misclassification(m, d, imax)));
      EXPECT_EQ(bits(scores[j].summed_cost()), bits(summed_cost(m, d, imax)));
      EXPECT_GT(scores[j].errors, 0);
    }
  }
}

// Five epochs, then five from the state they end with, are ten epochs.
TEST_F(StreamedLearner, ResumedEpochsGoOnBitForBit) {
  for (int classes : {2, 3}) {
    SCOPED_TRACE(classes);
    FitRun r;
    r.train = path("train.txt");
    r.test = path("test.txt");
    write_set(r.train, 4000, 500, 20, 1.0, 3, classes);
    write_set(r.test, 1000, 500, 20, 1.0, 4, classes);
    r.settings.epochs = 10;
    SourceCounts counts;
    std::vector<LearnerResult> ten = streamed(r, counts);
    r.settings.epochs = 5;
    std::vector<LearnerResult> five = streamed(r, counts);
    ModelFile start;
    start.epochs = 5;
    for (const LearnerResult &l : five) {
      ClassLearner c;
      c.state() = l.model.state();
      start.learners.push_back(c);
    }
    r.start = &start;
    std::vector<LearnerResult> more = streamed(r, counts);
    ASSERT_EQ(more.size(), ten.size());
    for (size_t k = 0; k < ten.size(); k++) {
      EXPECT_EQ(bits(more[k].model.bias), bits(ten[k].model.bias));
      EXPECT_EQ(bits(more[k].model.t), bits(ten[k].model.t));
      for (int j = 0; j < ten[k].model.weights.size(); j++)
        ASSERT_EQ(bits(more[k].model.weights.get(j)), bits(ten[k].model.weights.get(j)));
    }
    if (classes == 2) {
      // The resumed report is the tail of the ten epochs', numbered on from 6.
      std::string tail = masked(ten[0].report);
      tail = tail.substr(tail.find("--------- Epoch 6."));
      EXPECT_EQ(masked(more[0].report), tail);
    }
  }
}

}  // namespace
