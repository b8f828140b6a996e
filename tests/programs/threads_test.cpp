// The model tools on any number of threads: sorvex-fit's report and model
// (one learner, a lambda grid, one learner per class, cross-validation, each
// loss) and sorvex-predict's
// report, prediction lines and bad-data messages are the same bytes for
// -threads 1, 2 and 8, the same when no thread can start at all, and
// -threads takes only a whole number in range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "gzip_damage.h"
#include "model_support.h"
#include "run.h"

namespace {

class Threads : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Five classes whose examples differ in their features, as LIBSVM text.
  std::string classes_file(const std::string &name, int n, unsigned seed) const {
    std::mt19937 g(seed);
    std::string s;
    for (int k = 0; k < n; k++) {
      int c = static_cast<int>(g() % 5);
      s += std::to_string(c);
      auto value = [&g] { return std::to_string(static_cast<int>(g() % 1000) / 250.0 - 1.5); };
      int i = 1 + static_cast<int>(g() % 7);
      for (int j = 0; j < 9; j++, i += 1 + static_cast<int>(g() % 9))
        s += " " + std::to_string(i) + ":" + value();
      for (int j = 0; j < 3; j++) s += " " + std::to_string(100 + 10 * c + j) + ":" + value();
      s += "\n";
    }
    std::string p = path(name);
    write_file(p, s);
    return p;
  }
};

// n lines of LIBSVM text of the labels -1 and +1, about 100 bytes each, the
// label told by feature 1's sign; feature 3's values stay below 0.002.
std::vector<std::string> two_label_lines(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<std::string> v;
  for (int k = 0; k < n; k++) {
    double first = static_cast<int>(g() % 2001) / 1000.0 - 1;
    std::string s = first > 0 ? "+1" : "-1";
    s += " 1:" + std::to_string(first);
    s += " 3:" + std::to_string(static_cast<int>(g() % 2000) / 1e6);
    for (int j = 0, i = 5; j < 9; j++, i += 1 + static_cast<int>(g() % 20))
      s += " " + std::to_string(i) + ":" + std::to_string(static_cast<int>(g() % 1000) / 500.0 - 1);
    v.push_back(s);
  }
  return v;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

struct Fitted {
  std::string report, model;
};

// Runs sorvex-fit with args on each thread count and expects the same report
// (training time masked) and the same model bytes from all.
void expect_same_fits(const std::vector<std::string> &args, const std::string &model) {
  std::vector<Fitted> fits;
  for (const char *threads : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("-threads ") + threads);
    std::vector<std::string> a = {"-threads", threads};
    a.insert(a.end(), args.begin(), args.end());
    RunResult r = run(SORVEX_FIT_BIN, a);
    ASSERT_EQ(r.status, 0) << r.err;
    fits.push_back({masked(r.out), read_file(model)});
    ASSERT_FALSE(fits.back().model.empty());
  }
  for (size_t k = 1; k < fits.size(); k++) {
    EXPECT_EQ(fits[k].report, fits[0].report);
    EXPECT_TRUE(fits[k].model == fits[0].model) << "the models differ";
  }
}

TEST_F(Threads, FitIsTheSameOnAnyNumberOfThreads) {
  gendata({"--examples", "3000", "--test-examples", "800", "--features", "200", "--nnz", "15",
           path("t.dat.gz"), path("v.dat.gz")});
  std::string m = path("m.model");
  {
    SCOPED_TRACE("one learner");
    expect_same_fits({"-epochs", "3", "-model", m, path("t.dat.gz"), path("v.dat.gz")}, m);
  }
  {
    SCOPED_TRACE("a grid of five lambdas");
    expect_same_fits({"-lambdas", "1e-2,1e-3,1e-4,3e-5,1e-5", "-validation", path("v.dat.gz"),
                      "-model", m, path("t.dat.gz"), path("v.dat.gz")},
                     m);
  }
  std::string train = classes_file("c.svm", 2500, 1), test = classes_file("ct.svm", 600, 2);
  {
    SCOPED_TRACE("five classes");
    expect_same_fits({"-epochs", "2", "-model", m, train, test}, m);
  }
  {
    SCOPED_TRACE("five classes, a grid of three lambdas, class weights");
    expect_same_fits({"-lambdas", "1e-3,1e-4,1e-5", "-validation", test, "-balanced", "-model",
                      m, train, test},
                     m);
  }
  {
    SCOPED_TRACE("five classes, three lambdas cross-validated on three folds");
    expect_same_fits({"-v", "3", "-lambdas", "1e-3,1e-4,1e-5", "-model", m, train, test}, m);
  }
  {
    SCOPED_TRACE("the logistic loss, five classes, two lambdas on two folds");
    expect_same_fits({"-loss", "logistic", "-v", "2", "-lambdas", "1e-3,1e-4", "-epochs", "2",
                      "-model", m, train, test},
                     m);
  }
  {
    SCOPED_TRACE("the squared hinge, five classes");
    expect_same_fits({"-loss", "squared-hinge", "-epochs", "2", "-model", m, train, test}, m);
  }
  {
    SCOPED_TRACE("five classes, the grid made from the data, warm-started, on three folds");
    expect_same_fits({"-v", "3", "-lambdas", "auto", "-epochs", "2", "-model", m, train, test}, m);
  }
}

// Runs sorvex-predict of model on data on each thread count, with -o, and
// expects the same report and the same lines from all.
void expect_same_predictions(const std::string &model, const std::string &data,
                             const std::string &out) {
  std::vector<std::string> reports, outs;
  for (const char *threads : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("-threads ") + threads);
    RunResult r = run(SORVEX_PREDICT_BIN, {"-threads", threads, "-o", out, model, data});
    ASSERT_EQ(r.status, 0) << r.err;
    reports.push_back(r.out);
    outs.push_back(read_file(out));
    ASSERT_FALSE(outs.back().empty());
  }
  for (size_t k = 1; k < reports.size(); k++) {
    EXPECT_EQ(reports[k], reports[0]);
    EXPECT_TRUE(outs[k] == outs[0]) << "the -o lines differ";
  }
}

// The data files hold a few MB: sorvex-predict reads pieces of 512 KiB, so
// that each spans several, more than 2 but fewer than 8 threads' worth of
// pieces in flight.
TEST_F(Threads, PredictIsTheSameOnAnyNumberOfThreads) {
  gendata({"--examples", "3000", "--test-examples", "30000", "--features", "300", "--nnz", "12",
           path("t.bin.gz"), path("v.dat.gz")});
  gendata({"--examples", "60000", "--features", "300", "--nnz", "12", "--seed", "5",
           path("v.bin.gz")});
  std::string m = path("m.model");
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-epochs", "2", "-model", m, path("t.bin.gz")}).status, 0);
  for (const char *data : {"v.dat.gz", "v.bin.gz"}) {
    SCOPED_TRACE(std::string("one learner on ") + data);
    EXPECT_GT(read_gz(path(data)).size(), size_t{3} << 20);
    expect_same_predictions(m, path(data), path("p.txt"));
  }
  std::string train = classes_file("c.svm", 2000, 3), test = classes_file("ct.svm", 30000, 4);
  EXPECT_GT(read_file(test).size(), size_t{3} << 20);
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-epochs", "2", "-model", m, train}).status, 0);
  {
    SCOPED_TRACE("five classes");
    expect_same_predictions(m, test, path("p.txt"));
  }
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-scale", "-epochs", "2", "-model", m, train}).status, 0);
  {
    SCOPED_TRACE("five classes, the model's factors");
    expect_same_predictions(m, test, path("p.txt"));
  }
}

// A bad example is reported at its place in the file, the first in file
// order, whichever piece a thread finds bad first; OUT is not made.
TEST_F(Threads, PredictReportsTheFirstBadPlaceOnAnyNumberOfThreads) {
  const int n = 40000;  // about 4 MB: the last lines lie in the eighth piece or later
  std::vector<std::string> good = two_label_lines(n, 7);
  write_file(path("train.svm"), joined({good.begin(), good.begin() + 2000}));
  std::string plain = path("plain.model"), scaled = path("scaled.model");
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-epochs", "1", "-model", plain, path("train.svm")}).status, 0);
  ASSERT_EQ(
      run(SORVEX_FIT_BIN, {"-scale", "-epochs", "1", "-model", scaled, path("train.svm")}).status,
      0);
  // Lines 7000 and 39000 lie in the second and in the last pieces.
  auto with = [&](std::vector<std::pair<int, std::string>> changes) {
    std::vector<std::string> v = good;
    for (auto &c : changes) v[static_cast<size_t>(c.first - 1)] = c.second;
    return joined(v);
  };
  std::string cut = [&] {
    std::string gz = path("whole.gz");
    write_gz(gz, joined(good));
    std::string bytes = read_file(gz);
    return bytes.substr(0, bytes.size() - bytes.size() / 10);
  }();
  const std::string bad_pair = "+1 1:0.5 4:x", bad_label = "5 1:0.5";
  std::string d = path("");
  struct Row {
    const char *name, *file, *model;
    std::string bytes;
    std::string message;  // the start of stderr; the rest is the same for every -threads
  };
  std::vector<Row> rows = {
      {"a label without --positive in the last piece", "a.svm", "plain",
       with({{39000, bad_label}}), d + "a.svm:39000: label 5 is not -1, 0 or +1"},
      {"bad lines in the second and the last pieces", "b.svm", "plain",
       with({{7000, bad_pair}, {39000, bad_label}}), d + "b.svm:7000: "},
      {"a bad line in the piece before damaged gzip data", "c.svm.gz", "plain", "",
       d + "c.svm.gz:38900: "},
      {"gzip data cut short", "d.svm.gz", "plain", cut, d + "d.svm.gz: gzip data is cut short ("},
      {"a sorvex text form damaged after 38999 lines", "e.dat.gz", "plain", "",
       d + "e.dat.gz:39000: corrupt compressed data ("},
      {"a bad record in the last piece of a sorvex text form", "g.dat.gz", "plain", "",
       d + "g.dat.gz:39000: "},
      {"a value beyond the float range once scaled", "f.svm", "scaled",
       with({{39000, "+1 1:0.5 3:1e38"}}),
       d + "f.svm: example 39000: a value divided by its factor lies beyond the float range"},
  };
  {
    // The reading thread meets the damage while a worker still parses the
    // piece before it.
    std::vector<std::string> v = good;
    v.resize(39000);
    v[38899] = bad_pair;
    rows[2].bytes = gzip_broken_after(joined(v));
    // sorvex text: the label and pairs of LIBSVM text's lines as they stand.
    v = good;
    v.resize(38999);
    rows[4].bytes = gzip_broken_after(joined(v));
    write_gz(path("g.gz"), with({{39000, bad_pair}}));
    rows[5].bytes = read_file(path("g.gz"));
  }
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string data = path(row.file), model = path(std::string(row.model) + ".model");
    write_file(data, row.bytes);
    std::string first;
    for (const char *threads : {"1", "2", "8"}) {
      SCOPED_TRACE(std::string("-threads ") + threads);
      RunResult r = run(SORVEX_PREDICT_BIN, {"-threads", threads, "-o", path("p.txt"), model, data});
      EXPECT_EQ(r.status, 13) << r.err;
      EXPECT_EQ(r.err.rfind("sorvex-predict: " + row.message, 0), 0u) << r.err;
      if (first.empty()) first = r.err;
      EXPECT_EQ(r.err, first);
      EXPECT_EQ(read_file(path("p.txt")), "");
    }
  }
}

// A program that cannot start a single thread of its own works on the one
// it has: as nobody, held to one task of that user, each run gives the
// bytes of its run on one thread (or, for sorvex-convert, which has no
// -threads, of an ordinary run).
TEST_F(Threads, ProgramsGoOnWhenNoThreadCanStart) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hold another user to one task";
  chmod(dir.c_str(), 0777);
  gendata({"--examples", "20000", "--test-examples", "20000", "--features", "200", "--nnz", "10",
           path("t.dat.gz"), path("v.dat.gz")});
  write_file(path("c.svm"), joined(two_label_lines(20000, 9)));
  struct Row {
    const char *name;
    std::string program;
    std::vector<std::string> args;  // after -threads N
    std::string out;                // the file written
  };
  std::vector<Row> rows = {
      {"sorvex-fit, a grid of three lambdas", SORVEX_FIT_BIN,
       {"-lambdas", "1e-3,1e-4,1e-5", "-validation", path("v.dat.gz"), "-model", path("m"),
        path("t.dat.gz")},
       path("m")},
      {"sorvex-predict", SORVEX_PREDICT_BIN,
       {"-o", path("p.txt"), path("m.reference"), path("v.dat.gz")}, path("p.txt")},
      {"sorvex-convert", SORVEX_CONVERT_BIN, {path("c.svm"), path("c.dat.gz")},
       path("c.dat.gz")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    bool convert = row.program == SORVEX_CONVERT_BIN;
    std::vector<std::string> one = row.args, eight = row.args;
    if (!convert) {
      one.insert(one.begin(), {"-threads", "1"});
      eight.insert(eight.begin(), {"-threads", "8"});
    }
    RunResult r = run(row.program, one);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = read_file(row.out);
    ASSERT_FALSE(expected.empty());
    if (row.out == path("m")) write_file(path("m.reference"), expected);
    unlink(row.out.c_str());
    RunResult lone = run_without_threads(row.program, eight);
    EXPECT_EQ(lone.status, 0) << lone.err;
    EXPECT_EQ(masked(lone.out), masked(r.out));
    EXPECT_TRUE(read_file(row.out) == expected) << "the output differs";
    if (convert)
      EXPECT_NE(lone.err.find("no worker thread could be started"), std::string::npos)
          << lone.err;
    else
      EXPECT_EQ(lone.err, r.err);
  }
}

TEST_F(Threads, ThreadsTakesAWholeNumberInRange) {
  gendata({"--examples", "100", "--features", "20", "--nnz", "3", path("t.dat.gz")});
  for (const char *bad : {"0", "1025", "x", "-1", "2.5", ""}) {
    SCOPED_TRACE(bad);
    RunResult r = run(SORVEX_FIT_BIN, {"-threads", bad, "-model", path("m"), path("t.dat.gz")});
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.err.find("-threads takes a whole number from 1 to 1024"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    r = run(SORVEX_PREDICT_BIN, {"-threads", bad, path("m"), path("t.dat.gz")});
    EXPECT_EQ(r.status, 10);
    // sorvex-predict refuses an empty value of any option as missing.
    EXPECT_NE(r.err.find(*bad ? "-threads takes a whole number from 1 to 1024" : "needs a value"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
