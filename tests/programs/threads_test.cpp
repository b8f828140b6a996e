// The model tools on any number of threads: sorvex-fit's report and model
// (one learner, a lambda grid, one learner per class, cross-validation) and sorvex-predict's
// report and prediction lines are the same bytes for -threads 1, 2 and 8,
// and -threads takes only a whole number in range.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

TEST_F(Threads, PredictIsTheSameOnAnyNumberOfThreads) {
  // Enough examples for many batches of the threaded pass.
  gendata({"--examples", "3000", "--test-examples", "30000", "--features", "300", "--nnz", "12",
           path("t.bin.gz"), path("v.dat.gz")});
  std::string m = path("m.model");
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-epochs", "2", "-model", m, path("t.bin.gz")}).status, 0);
  {
    SCOPED_TRACE("one learner");
    expect_same_predictions(m, path("v.dat.gz"), path("p.txt"));
  }
  std::string train = classes_file("c.svm", 2000, 3), test = classes_file("ct.svm", 20000, 4);
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-epochs", "2", "-model", m, train}).status, 0);
  {
    SCOPED_TRACE("five classes");
    expect_same_predictions(m, test, path("p.txt"));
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
