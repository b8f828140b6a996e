// What the companion programs share on the command line: --version, the
// usage status 10, and a user's text quoted in a message with its
// unprintable bytes escaped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "compression.h"
#include "inflate.h"
#include "run.h"
#include "version.h"

using namespace sorvex;

namespace {

struct Program {
  const char *name;
  const char *bin;
};

const Program kVersioned[] = {{"sorvex-convert", SORVEX_CONVERT_BIN},
                              {"sorvex-fit", SORVEX_FIT_BIN},
                              {"sorvex-gendata", SORVEX_GENDATA_BIN},
                              {"sorvex-predict", SORVEX_PREDICT_BIN}};

TEST(CompanionCli, VersionNamesTheReleaseAndTheDecompressionLibraries) {
  std::string d = scratch_dir();
  for (const Program &p : kVersioned) {
    std::string line =
        std::string(p.name) + " " + kSorvexVersion + " (" + inflate_libraries() + ", " +
        decompressor_libraries() + ")\n";
    // --version stops the reading of the command line: what follows it is
    // neither checked nor done, what comes before it still is.
    const std::vector<std::vector<std::string>> asked = {
        {"--version"}, {"--version", "--bogus"}, {d + "/a.dat.gz", "--version", d + "/b.dat.gz"}};
    for (const std::vector<std::string> &args : asked) {
      SCOPED_TRACE(std::string(p.name) + " " + args.back());
      RunResult r = run(p.bin, args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, line);
      EXPECT_EQ(r.err, "");
    }
    RunResult late = run(p.bin, {"--bogus", "--version"});
    EXPECT_EQ(late.status, 10) << p.name;
    EXPECT_EQ(late.out, "") << p.name;
  }
  EXPECT_EQ(run(SORVEX_PREDICT_BIN, {"-version"}).out,
            std::string("sorvex-predict ") + kSorvexVersion + " (" + inflate_libraries() + ", " +
                decompressor_libraries() + ")\n");
  EXPECT_TRUE(names_in(d).empty());
}

TEST(CompanionCli, HelpNamesTheVersionOption) {
  for (const Program &p : kVersioned) {
    RunResult r = run(p.bin, {"--help"});
    EXPECT_EQ(r.status, 0) << p.name;
    EXPECT_NE(r.out.find("version"), std::string::npos) << p.name;
    EXPECT_NE(r.out.find(" 10 "), std::string::npos) << p.name << ": the usage status";
  }
}

// One dialect: -h, -help and --help print the help on stdout, -version as
// --version; one dash names an option as two do; the help ends with the note
// on lambda, C and epochs.
TEST(CompanionCli, OneDialect) {
  const Program dialect[] = {{"sorvex-convert", SORVEX_CONVERT_BIN},
                             {"sorvex-gendata", SORVEX_GENDATA_BIN}};
  for (const Program &p : dialect) {
    SCOPED_TRACE(p.name);
    RunResult help = run(p.bin, {"--help"});
    EXPECT_NE(help.out.find("C = 1 /\n(lambda * n)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("-epochs"), std::string::npos);
    for (const char *asked : {"-h", "-help", "---help"}) {
      RunResult r = run(p.bin, {asked, "--bogus"});
      EXPECT_EQ(r.status, 0) << asked;
      EXPECT_EQ(r.out, help.out) << asked;
      EXPECT_EQ(r.err, "") << asked;
    }
    EXPECT_EQ(run(p.bin, {"-version"}).out, run(p.bin, {"--version"}).out);
  }
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "+1 1:1\n-1 2:1\n+1 3:2\n");
  RunResult one = run(SORVEX_CONVERT_BIN, {"-max", "2", "-scale", d + "/in.svm", d + "/a.svm"});
  RunResult two = run(SORVEX_CONVERT_BIN, {"--max", "2", "--scale", d + "/in.svm", d + "/b.svm"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(d + "/a.svm"), read_file(d + "/b.svm"));
  EXPECT_EQ(read_file(d + "/a.svm"), "+1 1:1\n-1 2:1\n");
  RunResult g = run(SORVEX_GENDATA_BIN, {"-examples", "3", "-features", "5", "-nnz", "2",
                                         d + "/g.dat.gz"});
  EXPECT_EQ(g.status, 0) << g.err;
}

// Every companion ends a malformed command line with status 10 and says so
// on stderr alone, under its own name.
TEST(CompanionCli, MalformedCommandLineIsStatusTen) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "+1 1:1\n");
  struct Row {
    const char *name;
    const char *bin;
    std::vector<std::string> args;
  } rows[] = {
      {"sorvex-convert", SORVEX_CONVERT_BIN, {"--bogus", d + "/in.svm", d + "/o.dat.gz"}},
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d + "/in.svm"}},
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d + "/in.svm", d + "/in.svm"}},
      {"sorvex-gendata", SORVEX_GENDATA_BIN, {"--examples", "x", d + "/o.dat.gz"}},
      {"sorvex-gendata", SORVEX_GENDATA_BIN, {"--examples"}},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {"-bogus", d + "/m", d + "/in.svm"}},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {d + "/m"}},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-bogus", d + "/in.svm"}},
      {"sorvex-fit", SORVEX_FIT_BIN, {d + "/in.svm"}},
  };
  for (const Row &r : rows) {
    std::string shown = r.name;
    for (const std::string &a : r.args) shown += " " + a;
    SCOPED_TRACE(shown);
    RunResult res = run(r.bin, r.args);
    EXPECT_EQ(res.status, 10);
    EXPECT_EQ(res.err.rfind(std::string(r.name) + ": ", 0), 0u) << res.err;
    EXPECT_EQ(res.out, "");
  }
  EXPECT_EQ(names_in(d), std::vector<std::string>{"in.svm"});
}

// A value or an option given with control bytes is quoted escaped, so that
// nothing it holds reaches the terminal.
TEST(CompanionCli, QuotedCommandLineTextIsEscaped) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "+1 1:1\n");
  std::string esc = "\x1b[31m";
  struct Row {
    const char *bin;
    std::vector<std::string> args;
    std::string shown;
  } rows[] = {
      {SORVEX_CONVERT_BIN,
       {"--max", esc, d + "/in.svm", d + "/o.dat.gz"},
       "bad value '\\x1b[31m' for --max: expected a whole number"},
      {SORVEX_CONVERT_BIN,
       {"--" + esc, d + "/in.svm", d + "/o.dat.gz"},
       "unknown option '--\\x1b[31m'"},
      {SORVEX_CONVERT_BIN, {d + "/in.svm", d + "/o" + esc}, "/o\\x1b[31m' should end with"},
      {SORVEX_GENDATA_BIN,
       {"--noise", "0.1\x07", d + "/o.dat.gz"},
       "bad value '0.1\\x07' for --noise"},
      {SORVEX_GENDATA_BIN, {"--seed=1\\2", d + "/o.dat.gz"}, "bad value '1\\\\2' for --seed"},
      {SORVEX_PREDICT_BIN,
       {"--positive", esc, d + "/m", d + "/in.svm"},
       "bad value '\\x1b[31m' for --positive"},
      {SORVEX_PREDICT_BIN, {"-" + esc, d + "/m", d + "/in.svm"}, "unknown option -\\x1b[31m"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.shown);
    RunResult res = run(r.bin, r.args);
    EXPECT_EQ(res.status, 10);
    EXPECT_NE(res.err.find(r.shown), std::string::npos) << res.err;
    for (char c : res.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << res.err;
  }
}

}  // namespace
