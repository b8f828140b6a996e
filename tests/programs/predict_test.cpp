// sorvex-predict end to end: its figures against sorvex's evaluation lines,
// its prediction lines against scores computed here, its memory on a large
// file, and the model and data files it must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "gzip_damage.h"
#include "model_file.h"
#include "model_support.h"
#include "run.h"
#include "sorvex2.h"

using namespace sorvex;

namespace {

namespace fs = std::filesystem;

class Predict : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }

  // A training and a test set in both forms, and a test set in both forms
  // whose examples reach past the training set's features.
  void make_data() {
    for (const char *form : {".dat.gz", ".bin.gz"}) {
      gendata({"--examples", "2500", "--test-examples", "1200", "--features", "300", "--nnz", "20",
               "--seed", "3", path(std::string("train") + form), path(std::string("test") + form)});
      gendata({"--examples", "900", "--features", "450", "--nnz", "20", "--seed", "4",
               path(std::string("wide") + form)});
    }
  }

  void convert(const std::vector<std::string> &args) {
    RunResult r = run(SORVEX_CONVERT_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // A model of sorvex's learner, whose schedule the rows' names speak of.
  RunResult fit(std::vector<std::string> args) {
    args.insert(args.end(), {"-model", path("m.model")});
    RunResult r = run(SORVEX_FIT_BIN, sorvex_learner(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  }
};

// Predicting the training and the test file with the saved model prints the
// last epoch's evaluation lines of the run that trained it, in either form.
TEST_F(Predict, ReproducesTheRunsEvaluationLines) {
  make_data();
  struct Row {
    const char *name;
    std::vector<std::string> fit;
    std::string train, test;  // predicted files, each in the form of its row
  } rows[] = {
      {"text",
       {path("train.dat.gz"), path("test.dat.gz")},
       path("train.dat.gz"),
       path("test.dat.gz")},
      {"binary, model from text",
       {path("train.dat.gz"), path("test.dat.gz")},
       path("train.bin.gz"),
       path("test.bin.gz")},
      {"lambda 0.01, 3 epochs",
       {"-lambda", "0.01", "-epochs", "3", path("train.bin.gz"), path("test.bin.gz")},
       path("train.dat.gz"),
       path("test.dat.gz")},
      {"test features beyond the model",
       {"-epochs", "2", path("train.bin.gz"), path("wide.dat.gz")},
       path("train.bin.gz"),
       path("wide.bin.gz")},
      {"exact decay power",
       {"-lambda", "2", path("train.dat.gz"), path("wide.bin.gz")},
       path("train.dat.gz"),
       path("wide.dat.gz")},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult trained = fit(r.fit);
    for (auto [file, prefix] : {std::pair{r.train, "train: "}, std::pair{r.test, "test:  "}}) {
      SCOPED_TRACE(file);
      RunResult p = run(SORVEX_PREDICT_BIN, {path("m.model"), file});
      EXPECT_EQ(p.status, 0) << p.err;
      std::string want = last_evaluation(trained.out, prefix);
      ASSERT_NE(want, "");
      std::vector<std::string> got = lines(p.out);
      ASSERT_EQ(got.size(), 3u) << p.out;
      EXPECT_EQ(got[0].rfind("Read ", 0), 0u);
      EXPECT_EQ(got[1] + "\n" + got[2] + "\n", want);
    }
  }
}

// Rewrites the labels of LIBSVM text: every line's first token, looked up in map.
std::string relabelled(const std::string &text, const std::map<std::string, std::string> &map) {
  std::string out;
  for (const std::string &line : lines(text)) {
    size_t blank = line.find(' ');
    out += map.at(line.substr(0, blank)) + line.substr(blank) + "\n";
  }
  return out;
}

// LIBSVM text, in each form of index and label, gives the figures and lines
// that the same data converted by sorvex-convert gives, with the same options:
// the .dat.gz conversion where the values have at most the 8 significant
// digits it keeps, else the .bin.gz one, which keeps every bit of a float.
TEST_F(Predict, LibsvmTextGivesTheConvertedDataNumbers) {
  gendata({"--examples", "2500", "--test-examples", "1200", "--features", "300", "--nnz", "20",
           "--seed", "3", path("train.dat.gz"), path("test.dat.gz")});
  fit({"-epochs", "2", path("train.dat.gz")});
  // gendata writes the shortest text of each float, 9 digits for some.
  convert({path("test.dat.gz"), path("t9.svm")});
  convert({path("t9.svm"), path("test8.dat.gz")});
  convert({path("test8.dat.gz"), path("t0.svm")});
  convert({"--zero-based", path("test8.dat.gz"), path("t1.svm.gz")});
  std::string t0 = read_file(path("t0.svm"));
  // 0/1 labels, a comment, blank lines and CRLF line ends, gzip under a name
  // that does not say so.
  std::string crlf = "# 0/1 labels\r\n\r\n";
  for (const std::string &line : lines(relabelled(t0, {{"+1", "1"}, {"-1", "0"}})))
    crlf += line + "\r\n";
  write_gz(path("t01.data"), crlf + "\n");
  write_file(path("t12.txt"), relabelled(t0, {{"+1", "2"}, {"-1", "1"}}));
  RunResult original = run(SORVEX_PREDICT_BIN, {path("m.model"), path("test8.dat.gz")});
  ASSERT_EQ(original.status, 0) << original.err;
  enum Against { same, differs, unchecked };
  struct Row {
    const char *name;
    std::string file;
    std::vector<std::string> options;  // given to both sorvex-predict and sorvex-convert
    const char *form;                  // converted to this
    Against vs_original;               // the figures of test8.dat.gz
  } rows[] = {
      {"0-based, +1/-1, plain", path("t0.svm"), {}, ".dat.gz", same},
      {"1-based with --zero-based, gzip", path("t1.svm.gz"), {"--zero-based"}, ".dat.gz", same},
      {"1-based as written, gzip", path("t1.svm.gz"), {}, ".dat.gz", differs},
      {"0/1 labels", path("t01.data"), {}, ".dat.gz", same},
      {"1/2 labels with --positive 2", path("t12.txt"), {"--positive", "2"}, ".dat.gz", same},
      {"values of 9 significant digits", path("t9.svm"), {}, ".bin.gz", unchecked},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string converted = path(std::string("c") + r.form);
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {r.file, converted});
    convert(args);
    RunResult want = run(SORVEX_PREDICT_BIN, {path("m.model"), converted, "-o", path("want")});
    args = r.options;
    args.insert(args.end(), {path("m.model"), r.file, "-o", path("got")});
    RunResult got = run(SORVEX_PREDICT_BIN, args);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(lines(got.out).size(), 3u) << got.out;
    EXPECT_EQ(got.out, want.out);
    EXPECT_TRUE(read_file(path("got")) == read_file(path("want"))) << "the -o lines differ";
    if (r.vs_original != unchecked) {
      EXPECT_EQ(got.out == original.out, r.vs_original == same) << got.out << original.out;
    }
  }
}

// Reads a data file in this process as sorvex loads it.
void load_here(const std::string &file, xvec_t &x, yvec_t &y) {
  std::ostringstream sink;
  std::streambuf *old = std::cout.rdbuf(sink.rdbuf());
  load(file.c_str(), x, y);
  std::cout.rdbuf(old);
}

// Each line of -o holds the sign and the exact decision value of its example,
// in input order, and the count line counts the labels.
TEST_F(Predict, OutputLinesHoldEachDecisionValue) {
  make_data();
  fit({"-epochs", "2", path("train.dat.gz")});
  ModelFile m;
  Failure f = load_model(path("m.model"), m);
  ASSERT_FALSE(f) << f.msg;
  for (const char *file : {"wide.dat.gz", "wide.bin.gz"}) {
    SCOPED_TRACE(file);
    RunResult p = run(SORVEX_PREDICT_BIN, {"--o", path("out.txt"), path("m.model"), path(file)});
    ASSERT_EQ(p.status, 0) << p.err;
    xvec_t x;
    yvec_t y;
    load_here(path(file), x, y);
    long pos = std::count(y.begin(), y.end(), 1.0);
    EXPECT_EQ(lines(p.out)[0], "Read " + std::to_string(pos) + "+" +
                                   std::to_string(y.size() - pos) + "=" + std::to_string(y.size()) +
                                   " examples.");
    std::vector<std::string> out = lines(read_file(path("out.txt")));
    ASSERT_EQ(out.size(), x.size() + 1);
    EXPECT_EQ(out[0], "label +1");  // the header: the one learner's class
    out.erase(out.begin());
    int wrong = 0;
    for (size_t k = 0; k < x.size(); k++) {
      double want = dot(m.learners[0].weights, x[k]) + m.learners[0].bias;
      const std::string &l = out[k];
      double got = 0;
      auto r = std::from_chars(l.data() + 3, l.data() + l.size(), got);
      bool ok = l.size() > 3 && l.compare(0, 3, want > 0 ? "+1 " : "-1 ") == 0 &&
                r.ptr == l.data() + l.size() && got == want;
      if (!ok && wrong++ < 3) ADD_FAILURE() << "line " << k + 1 << ": " << l << " want " << want;
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(fs::exists(path("out.txt.tmp." + std::to_string(getpid()))), false);
}

// The examples are scored as they are read, in a sorvex form or as LIBSVM
// text: four times the examples (both files many more of the reader's pieces
// and gzip members than it holds at once) cost no more memory, and an address
// space too small for sorvex to load the large file (40 MB of pairs) is enough.
TEST_F(Predict, MemoryDoesNotGrowWithTheExamples) {
#ifdef SORVEX_SANITIZED
  GTEST_SKIP() << "the sanitizers' own memory would count";
#endif
  if (std::getenv("SORVEX_TEST_WRAPPER")) GTEST_SKIP() << "runs under a wrapper";
  gendata({"--examples", "50000", "--features", "1000", "--nnz", "25", path("small.bin.gz")});
  gendata({"--examples", "200000", "--features", "1000", "--nnz", "25", path("large.bin.gz")});
  convert({path("small.bin.gz"), path("small.svm.gz")});
  convert({path("large.bin.gz"), path("large.svm.gz")});
  fit({"-epochs", "1", path("small.bin.gz")});
  const long cap_mb = 24;
  for (const char *form : {".bin.gz", ".svm.gz"}) {
    SCOPED_TRACE(form);
    std::string small_file = path(std::string("small") + form);
    std::string large_file = path(std::string("large") + form);
    RunResult small = run(SORVEX_PREDICT_BIN, {path("m.model"), small_file});
    RunResult large = run(SORVEX_PREDICT_BIN, {path("m.model"), large_file});
    ASSERT_EQ(small.status, 0) << small.err;
    ASSERT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(lines(large.out)[0].find("=200000 examples."), lines(large.out)[0].size() - 17);
    // Up to some 12 MB of gzip members and pieces are in flight, more or less
    // of it as the threads run ahead; holding the examples would take 40 MB.
    EXPECT_LT(large.peak_rss_kb, small.peak_rss_kb + 8 * 1024)
        << small.peak_rss_kb << " kB for 50000 examples";
    RunResult capped = run(SORVEX_PREDICT_BIN, {path("m.model"), large_file}, cap_mb);
    EXPECT_EQ(capped.status, 0) << capped.err;
    EXPECT_EQ(capped.out, large.out);
  }
  RunResult loaded = run(SORVEX_BIN, {"-epochs", "1", path("large.bin.gz")}, cap_mb);
  EXPECT_EQ(loaded.err, "ERROR: out of memory.\n");
}

// A tiny model whose weights lie at huge indices asks for memory as its
// content does, not by its largest index, and scores every example to the
// bit as the model of the same weights at small indices.
TEST_F(Predict, AModelsMemoryFollowsItsContent) {
#ifdef SORVEX_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve far more address space";
#endif
  if (std::getenv("SORVEX_TEST_WRAPPER")) GTEST_SKIP() << "runs under a wrapper";
  auto model = [](const std::string &far) {
    std::string m =
        "sorvex-model 2\nlambda 0.0001\nepochs 5\nexamples 2\ndimension 2147483647\n"
        "labels 3 1 2 3\nclass-weights 1 1 1\nscale 0\nlearners 3\n";
    for (const char *label : {"1", "2", "3"})
      m += std::string("class ") + label + "\nstate 3 1 0.5\nbias -0.125\nnonzeros 2\n5:0.75\n" +
           far + ":-" + label + ".5\n";
    return m;
  };
  write_file(path("far.model"), model("2147483646"));
  write_file(path("near.model"), model("9"));
  write_file(path("far.svm"), "1 5:1 2147483646:0.5\n2 5:-1\n3 2147483646:0.25\n");
  write_file(path("near.svm"), "1 5:1 9:0.5\n2 5:-1\n3 9:0.25\n");
  RunResult near = run(SORVEX_PREDICT_BIN, {path("near.model"), path("near.svm"), "-o",
                                            path("near.out")});
  ASSERT_EQ(near.status, 0) << near.err;
  RunResult far = run(SORVEX_PREDICT_BIN,
                      {path("far.model"), path("far.svm"), "-o", path("far.out")}, 64);
  ASSERT_EQ(far.status, 0) << far.err;
  EXPECT_EQ(far.out, near.out);
  EXPECT_EQ(read_file(path("far.out")), read_file(path("near.out")));
}

// A model file for each defect the reader must name: the message gives the
// file and line, the exit status is 11, and no -o output appears.
TEST_F(Predict, BadModelFiles) {
  std::string data = path("d.dat.gz");
  write_gz(data, "1 0:1 2:0.5\n-1 1:1\n");
  const std::string head = "sorvex-model 1\nlambda 0.0001\nepochs 5\nexamples 2\n";
  const std::string good = head + "dimension 3\nbias -0.5\nnonzeros 2\n0:1.5\n2:-0.25\n";
  struct Row {
    const char *name;
    std::string text;
    std::string err;  // after "M:"
  } rows[] = {
      {"empty", "", "1: the file is empty, not a sorvex model"},
      {"other file", "hello\n",
       "1: not a sorvex model file (its first line should be 'sorvex-model 3')"},
      {"other version", "sorvex-model 4\n" + good.substr(15),
       "1: model format version 4 is not supported (this program reads versions 1 to 3)"},
      {"bad version", "sorvex-model one\n", "1: bad format version 'one'"},
      {"windows line ends", "sorvex-model 1\r\nlambda 0.0001\r\n",
       "1: bad format version '1\\x0d'"},
      {"cut after the header", head, "5: the file ends before the 'dimension' line (cut short)"},
      {"cut inside a line", head + "dimens", "5: the line has no line end (the file is cut short)"},
      {"cut in the weights", good.substr(0, good.size() - 8),
       "9: the file ends before weight 2 of 2 (cut short)"},
      {"last line without its end", good.substr(0, good.size() - 1),
       "9: the line has no line end (the file is cut short)"},
      {"misspelt key", "sorvex-model 1\nlamda 0.1\n",
       "2: expected 'lambda <value>', found 'lamda 0.1'"},
      {"lambda not a number", "sorvex-model 1\nlambda 1e-4x\n",
       "2: lambda '1e-4x' is not a finite number"},
      {"lambda nan", "sorvex-model 1\nlambda nan\n", "2: lambda 'nan' is not a finite number"},
      {"lambda 0", "sorvex-model 1\nlambda 0\n",
       "2: lambda 0 is out of range (0 < lambda < 10000)"},
      {"epochs 0", "sorvex-model 1\nlambda 1\nepochs 0\n",
       "3: epochs '0' is not a whole number from 1 to 999999"},
      {"examples negative", "sorvex-model 1\nlambda 1\nepochs 1\nexamples -3\n",
       "4: examples '-3' is not a whole number from 1 to 9223372036854775807"},
      {"examples 0", "sorvex-model 1\nlambda 1\nepochs 1\nexamples 0\n",
       "4: examples '0' is not a whole number from 1 to 9223372036854775807"},
      {"examples past 64 bits",
       "sorvex-model 1\nlambda 1\nepochs 1\nexamples 9223372036854775808\n",
       "4: examples '9223372036854775808' is not a whole number from 1 to 9223372036854775807"},
      {"dimension too large", head + "dimension 2147483648\n",
       "5: dimension '2147483648' is not a whole number from 0 to 2147483647"},
      {"bias infinite", head + "dimension 3\nbias inf\n", "6: bias 'inf' is not a finite number"},
      {"more nonzeros than features", head + "dimension 3\nbias 0\nnonzeros 4\n",
       "7: nonzeros 4 is more than the dimension 3"},
      {"indices out of order", head + "dimension 3\nbias 0\nnonzeros 2\n2:1\n0:1\n",
       "9: index 0 comes after index 2 (indices must increase)"},
      {"duplicate index", head + "dimension 3\nbias 0\nnonzeros 2\n1:1\n1:2\n",
       "9: index 1 is repeated"},
      {"index beyond the dimension", head + "dimension 3\nbias 0\nnonzeros 1\n3:1\n",
       "8: index 3 is not below the dimension 3"},
      {"negative index", head + "dimension 3\nbias 0\nnonzeros 1\n-1:1\n",
       "8: index '-1' is not a whole number from 0"},
      {"no colon", head + "dimension 3\nbias 0\nnonzeros 1\n1 1\n",
       "8: expected index:value, found '1 1'"},
      {"value nan", head + "dimension 3\nbias 0\nnonzeros 1\n1:nan\n",
       "8: value 'nan' is not finite"},
      {"value beyond a float", head + "dimension 3\nbias 0\nnonzeros 1\n1:1e39\n",
       "8: value '1e39' is beyond the range of a 32-bit float"},
      {"value not a number", head + "dimension 3\nbias 0\nnonzeros 1\n1:0.5x\n",
       "8: value '0.5x' is not a number"},
      {"text after the weights", good + "0:1\n", "10: unexpected text after the last weight"},
      {"binary junk", std::string("sorvex-model 1\n\0\xff\n", 18),
       "2: expected 'lambda <value>', found '\\x00\\xff'"},
  };
  std::string m = path("m.model"), out = path("out.txt");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(m, r.text);
    RunResult res = run(SORVEX_PREDICT_BIN, {m, data, "-o", out});
    EXPECT_EQ(res.status, 11);
    EXPECT_EQ(res.err, "sorvex-predict: " + m + ":" + r.err + "\n");
    EXPECT_EQ(res.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
  write_file(m, good);
  RunResult ok = run(SORVEX_PREDICT_BIN, {m, data});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // Scores 1.5 + 0.5 * -0.25 - 0.5 = 0.875 and -0.5: no error, losses
  // 0.125 and 0.5; w.w = 2.3125.
  EXPECT_EQ(ok.out, "Read 1+1=2 examples.\nMisclassification: 0%.\nCost: 0.312615625.\n");
}

std::string binary_record(char label, int32_t count, std::vector<std::pair<int32_t, float>> p) {
  std::string s(1, label);
  s.append(reinterpret_cast<const char *>(&count), 4);
  for (auto &q : p) {
    s.append(reinterpret_cast<const char *>(&q.first), 4);
    s.append(reinterpret_cast<const char *>(&q.second), 4);
  }
  return s;
}

// Where sorvex's loader would stop quietly, sorvex-predict reports the
// first record it cannot read and exits 13; files it cannot open exit 14.
TEST_F(Predict, BadDataFiles) {
  std::string m = path("m.model");
  write_file(m,
             "sorvex-model 1\nlambda 1\nepochs 1\nexamples 1\ndimension 2\nbias 0\n"
             "nonzeros 1\n0:1\n");
  std::string ok = binary_record(1, 1, {{0, 1.0f}});
  std::string lines12 = "1 0:1\n\n-1 1:1\n";
  write_gz(path("tmp.gz"), lines12);
  std::string gz = read_file(path("tmp.gz"));
  fs::remove(path("tmp.gz"));
  struct Row {
    const char *name;
    const char *file;
    std::string bytes;  // written as they stand
    int status;
    std::string err;  // after "sorvex-predict: " and the file's path
  } rows[] = {
      {"line cut short", "a.dat.gz", lines12 + "1 0:1", 13,
       ":4: the line has no line end (sorvex would not load it)"},
      {"label 2", "a.dat.gz", lines12 + "2 0:1\n", 13, ":4: the label is not +1 or -1"},
      {"label not a number", "a.dat.gz", lines12 + "x 0:1\n", 13, ":4: the label is not a number"},
      {"bad pair", "a.dat.gz", lines12 + "1 0:1 1;2\n", 13, ":4: bad index:value pair"},
      {"negative index", "a.dat.gz", "\r\n" + lines12 + "1 -1:1\n", 13, ":5: bad index:value pair"},
      // Every line decompressed before the damage is read.
      {"corrupt gzip", "a.dat.gz", gzip_broken_after(lines12), 13,
       ":4: corrupt compressed data (invalid block type)"},
      // Text after the gzip data, as `cat more >> a.dat.gz` leaves it: the
      // examples there would be lost without a word.
      {"text after the gzip data", "a.dat.gz", gz + lines12, 13,
       ":4: corrupt compressed data (data at offset " + std::to_string(gz.size()) +
           ", after the end of the gzip data, is not a gzip member)"},
      {"LIBSVM text after the gzip data", "a.svm", gz + lines12, 13,
       ": data at offset " + std::to_string(gz.size()) +
           ", after the end of the gzip data, is not a gzip member"},
      {"gzip without its trailer", "a.dat.gz", gz.substr(0, gz.size() - 8), 13,
       ":4: corrupt compressed data (unexpected end of file)"},
      {"binary record cut short", "a.bin.gz", ok + ok.substr(0, 7), 13, ": record 2: cut short"},
      {"negative count", "a.bin.gz", ok + ok + binary_record(0, -1, {}), 13,
       ": record 3: negative count or index, or index 2147483647"},
      {"LIBSVM gzip without its trailer", "a.svm", gz.substr(0, gz.size() - 8), 13,
       ": gzip data is cut short (unexpected end of file)"},
  };
  std::string out = path("out.txt");
  write_file(out, "older output\n");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(path(r.file), r.bytes);
    RunResult res = run(SORVEX_PREDICT_BIN, {m, path(r.file), "-o", out});
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err, "sorvex-predict: " + path(r.file) + r.err + "\n");
    EXPECT_EQ(read_file(out), "older output\n");
    fs::remove(path(r.file));
  }
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"m.model", "out.txt"}));
}

// LIBSVM lines are refused as sorvex-convert refuses them, with the line
// (counted over blank and comment lines, and across the reader's pieces) and
// exit 13; a label other than -1, 0 or +1 needs --positive.
TEST_F(Predict, BadLibsvmData) {
  std::string m = path("m.model");
  write_file(m,
             "sorvex-model 1\nlambda 1\nepochs 1\nexamples 1\ndimension 2\nbias 0\n"
             "nonzeros 1\n0:1\n");
  std::string f = path("d.svm"), out = path("out.txt");
  std::string many;  // more than one piece of the chunk reader
  for (int k = 0; k < 200000; k++) many += "1 0:1\n";
  // Scores 1 and 0 for the labels -1 and +1: both misclassified, mean hinge
  // loss 1.5, lambda/2 w.w 0.5.
  const std::string two = "Read 1+1=2 examples.\nMisclassification: 100%.\nCost: 2.\n";
  const std::string label2 =
      " is not -1, 0 or +1 (--positive L makes class L +1 and every other label -1)";
  struct Row {
    const char *name;
    std::string bytes;
    std::vector<std::string> options;
    int status;
    std::string err;  // after "sorvex-predict: "
    std::string out;
  } rows[] = {
      {"malformed pair", "1 0:1\n-1 1:x\n", {}, 13, f + ":2: bad value in '1:x'", ""},
      {"decreasing indices",
       "1 0:1\n\n# c\n-1 2:1 1:1\n",
       {},
       13,
       f + ":4: index 1 comes after index 2 (indices must increase)",
       ""},
      {"bad line past the first piece",
       many + "1 0:1 0:1\n",
       {},
       13,
       f + ":200001: index 0 is repeated",
       ""},
      {"label 2 without --positive",
       "1 0:1\n0 1:1\n2 1:1\n",
       {},
       13,
       f + ":3: label 2" + label2,
       ""},
      {"label shown as written", "+1 0:1\n-0.50 1:1\n", {}, 13, f + ":2: label -0.50" + label2, ""},
      {"label 2 with --positive 2", "1 0:1\n2 1:1\n", {"--positive", "2"}, 0, "", two},
      {"-1, 0, +1 written otherwise", "-1.0 0:1\n1e0 1:1\n", {}, 0, "", two},
      {"label 0 with --positive -1", "0 0:1\n-1 1:1\n", {"--positive", "-1"}, 0, "", two},
      {"label not a number", "1 0:1\nx 1:1\n", {}, 13, f + ":2: bad label 'x'", ""},
      {"index 0 with --zero-based",
       "1 2:1\n-1 0:1\n",
       {"--zero-based"},
       13,
       f + ":2: index 0 with --zero-based (indices must start at 1)",
       ""},
      {"corrupt gzip",
       gzip_broken_after("1 0:1\n"),
       {},
       13,
       "cannot read " + f + ": invalid block type",
       ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(f, r.bytes);
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {m, f, "-o", out});
    RunResult res = run(SORVEX_PREDICT_BIN, args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err, r.err.empty() ? "" : "sorvex-predict: " + r.err + "\n");
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(fs::exists(out), r.status == 0);
    fs::remove(out);
  }
}

// Past a file size limit the prediction lines cannot be written: exit 12 with
// the reason, no OUT and no temporary left, an existing OUT as it was.
TEST_F(Predict, FileSizeLimitIsAWriteError) {
  make_data();
  fit({"-epochs", "1", path("train.dat.gz")});
  std::string out = path("out.txt");
  write_file(out, "old");
  auto before = names_in(dir);
  RunResult r = run("/bin/sh", {"-c", "ulimit -f 8; exec \"$0\" \"$@\"", SORVEX_PREDICT_BIN,
                                path("m.model"), path("test.dat.gz"), "-o", out});
  EXPECT_EQ(r.status, 12) << r.err;
  EXPECT_EQ(
      r.err.rfind("sorvex-predict: cannot write " + out + ": cannot write " + out + ".tmp.", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find(": File too large\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(names_in(dir), before);
}

TEST_F(Predict, CommandLineAndFilesThatCannotBeOpened) {
  std::string m = path("m.model");
  write_file(m,
             "sorvex-model 1\nlambda 1\nepochs 1\nexamples 1\ndimension 1\nbias 0\n"
             "nonzeros 0\n");
  std::string d = path("d.dat.gz");
  write_gz(d, "1 0:1\n");
  std::string see = "\n(see sorvex-predict -help)\n";
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::string err;
    int status;
  } rows[] = {
      {"no arguments", {}, "sorvex-predict: no model file" + see, 10},
      {"no data", {m}, "sorvex-predict: no data file" + see, 10},
      {"three files", {m, d, d}, "sorvex-predict: a third file name: " + d + see, 10},
      {"unknown option", {"-x", m, d}, "sorvex-predict: unknown option -x" + see, 10},
      {"-o without value", {m, d, "-o"}, "sorvex-predict: option -o needs a value" + see, 10},
      {"--positive without value",
       {m, path("d.svm"), "--positive"},
       "sorvex-predict: option --positive needs a value" + see,
       10},
      {"--positive not a number",
       {"--positive", "1x", m, path("d.svm")},
       "sorvex-predict: bad value '1x' for --positive: expected a number" + see,
       10},
      {"--positive infinite",
       {"--positive", "inf", m, path("d.svm")},
       "sorvex-predict: bad value 'inf' for --positive: expected a number" + see,
       10},
      {"--zero-based on a sorvex form",
       {"--zero-based", m, d},
       "sorvex-predict: --zero-based applies to LIBSVM text; " + d + " is in a sorvex form" + see,
       10},
      {"--positive on a sorvex form",
       {m, path("d.bin.gz"), "-positive", "1"},
       "sorvex-predict: -positive applies to LIBSVM text; " + path("d.bin.gz") +
           " is in a sorvex form" + see,
       10},
      {"-probability for a model without a calibration",
       {"-probability", m, d},
       "sorvex-predict: -probability: " + m +
           " holds no calibration (fit it with sorvex-fit -probability)\n",
       10},
      {"missing model",
       {path("none"), d},
       "sorvex-predict: cannot open " + path("none") + ": No such file or directory\n",
       14},
      {"model is a directory",
       {dir, d},
       "sorvex-predict: cannot open " + dir + ": it is a directory\n",
       14},
      {"missing data",
       {m, path("none.bin.gz")},
       "sorvex-predict: cannot open " + path("none.bin.gz") + ": No such file or directory\n",
       14},
      {"missing LIBSVM data",
       {m, path("none.svm")},
       "sorvex-predict: cannot open " + path("none.svm") + ": No such file or directory\n",
       14},
      {"LIBSVM data is a directory",
       {m, dir},
       "sorvex-predict: cannot open " + dir + ": it is a directory\n",
       14},
      {"output directory missing",
       {m, d, "-o", path("none/out")},
       "sorvex-predict: cannot write " + path("none/out") + ": cannot create " + path("none/out") +
           ".tmp.",
       12},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = run(SORVEX_PREDICT_BIN, r.args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err.substr(0, r.err.size()), r.err);
    EXPECT_EQ(res.out, "");
  }
  RunResult empty_model = run(SORVEX_PREDICT_BIN, {m, d});
  EXPECT_EQ(empty_model.out, "Read 1+0=1 examples.\nMisclassification: 100%.\nCost: 1.\n");
  write_gz(d, "");
  RunResult no_examples = run(SORVEX_PREDICT_BIN, {m, d, "-o", path("out")});
  EXPECT_EQ(no_examples.status, 13);
  EXPECT_EQ(no_examples.out, "");
  EXPECT_EQ(no_examples.err, "sorvex-predict: " + d + ": no examples\n");
  EXPECT_FALSE(fs::exists(path("out")));

  RunResult help = run(SORVEX_PREDICT_BIN, {"-help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: sorvex-predict [options] model data\n", 0), 0u);
  for (const char *s : {" -o OUT", " -probability", " --zero-based", " --positive L", "-1, 0 or +1", " -help",
                        "Exit status", " 11 ", " 12 ", " 13 "})
    EXPECT_NE(help.out.find(s), std::string::npos) << s;
}

// -o's header names the columns and -no-header leaves it out, the lines
// alike; data of another shape than the model's is told on stderr with the
// counts: indices past its dimension, labels of which it knows none.
TEST(PredictShape, HeaderAndTheDataShapeAreTold) {
  std::string d = scratch_dir();
  write_file(d + "/t.svm", "1 1:1 2:0.5\n2 2:1 3:1\n1 1:2\n2 3:2\n");
  const std::string m = d + "/m.model";
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-q", "-model", m, d + "/t.svm"}).status, 0);
  RunResult with = run(SORVEX_PREDICT_BIN, {m, d + "/t.svm", "-o", d + "/with"});
  RunResult without = run(SORVEX_PREDICT_BIN, {"-no-header", m, d + "/t.svm", "-o", d + "/without"});
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(with.out, without.out);
  std::vector<std::string> a = lines(read_file(d + "/with")), b = lines(read_file(d + "/without"));
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], "label 2");
  EXPECT_EQ(std::vector<std::string>(a.begin() + 1, a.end()), b);

  const std::string warning = "sorvex-predict: warning: ";
  struct Row {
    const char *name;
    std::string data;
    std::string err;
  } rows[] = {
      {"the model's shape", "2 1:1 3:1\n1 2:1\n", ""},
      {"indices past the dimension", "2 1:1 4:1\n1 2:1\n1 2:1 9:1\n",
       warning + "the data's largest index is 9, the model's dimension 4 (indices below it): 2 "
                 "of 3 examples hold features the model does not know, which contribute "
                 "nothing\n"},
      {"no label in common", "5 1:1\n7 2:1\n7 3:1\n",
       warning + "label 5 (1 example) is not among the model's labels (1, 2): counted as errors\n" +
           warning + "label 7 (2 examples) is not among the model's labels (1, 2): counted as "
                     "errors\n" +
           warning + "none of the data's 2 labels is among the model's 2: all 3 examples count as "
                     "errors\n"},
      {"one label in common", "5 1:1\n2 2:1\n",
       warning + "label 5 (1 example) is not among the model's labels (1, 2): counted as errors\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(d + "/data.svm", r.data);
    // Told alike with -q and with the whole report, on two threads.
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-q"}, std::vector<std::string>{"-threads", "2"}}) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {m, d + "/data.svm"});
      RunResult p = run(SORVEX_PREDICT_BIN, args);
      EXPECT_EQ(p.status, 0) << options[0];
      EXPECT_EQ(p.err, r.err) << options[0];
    }
  }
}

}  // namespace
