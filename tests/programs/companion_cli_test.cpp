// What the companion programs share on the command line: --version, the
// usage status 10, and a user's text quoted in a message with its
// unprintable bytes escaped.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compression.h"
#include "inflate.h"
#include "run.h"
#include "version.h"

using namespace sorvex;

namespace {

// Runs the companion programs as separate processes and compares exit status, stdout, stderr and
// the files left behind with fixed expectations. Most tests fill a scratch directory, walk a table
// of command lines through run(), and compare the results row by row; the standard-stream test
// feeds its input through run_with_input(). The tests share only this struct and the table below,
// and each one makes its own directory, so their order does not matter. Inside a test the order
// does matter: fixtures and models come before the rows that read them, and the directory listing
// is checked last or against one taken beforehand.
struct Program {
  const char *name;
  const char *bin;
};

// The name has to be exactly what the program prints before its version, since the expected line
// starts with it.
const Program kVersioned[] = {{"sorvex-convert", SORVEX_CONVERT_BIN},
                              {"sorvex-fit", SORVEX_FIT_BIN},
                              {"sorvex-gendata", SORVEX_GENDATA_BIN},
                              {"sorvex-predict", SORVEX_PREDICT_BIN}};

// Each program must print one exact line and nothing on stderr, whichever of the accepted forms
// asks for it. The paths passed around --version name files that do not exist, so a program that
// went on to open or create them would show it in its status, its output or the directory.
TEST(CompanionCli, VersionNamesTheReleaseAndTheDecompressionLibraries) {
  std::string d = scratch_dir();
  for (const Program &p : kVersioned) {
    // Put together from the constant and the library functions, not written out, so a new release
    // or library needs no edit here. The comparison is exact, down to the newline.
    std::string line =
        std::string(p.name) + " " + kSorvexVersion + " (" + inflate_libraries() + ", " +
        decompressor_libraries() + ")\n";
    // --version stops the reading of the command line: what follows it is
    // neither checked nor done, what comes before it still is.
    const std::vector<std::vector<std::string>> asked = {
        {"--version"}, {"--version", "--bogus"}, {d + "/a.dat.gz", "--version", d + "/b.dat.gz"}};
    for (const std::vector<std::string> &args : asked) {
      // The trace shows only the last argument, which differs in the three forms: --version,
      // --bogus and the path of b.dat.gz.
      SCOPED_TRACE(std::string(p.name) + " " + args.back());
      RunResult r = run(p.bin, args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, line);
      EXPECT_EQ(r.err, "");
    }
    // The other order: the unknown option is met first, so the usage status wins and no version
    // line may reach stdout.
    RunResult late = run(p.bin, {"--bogus", "--version"});
    EXPECT_EQ(late.status, 10) << p.name;
    EXPECT_EQ(late.out, "") << p.name;
  }
  // The one-dash form for sorvex-predict; OneDialect checks it for sorvex-convert and
  // sorvex-gendata.
  EXPECT_EQ(run(SORVEX_PREDICT_BIN, {"-version"}).out,
            std::string("sorvex-predict ") + kSorvexVersion + " (" + inflate_libraries() + ", " +
                decompressor_libraries() + ")\n");
  // Neither a.dat.gz nor b.dat.gz may have been created by the runs that named them next to
  // --version.
  EXPECT_TRUE(names_in(d).empty());
}

// The help is searched for words, not compared whole, so its text can be reworded as long as it
// still mentions the version option and the usage status.
TEST(CompanionCli, HelpNamesTheVersionOption) {
  for (const Program &p : kVersioned) {
    RunResult r = run(p.bin, {"--help"});
    EXPECT_EQ(r.status, 0) << p.name;
    EXPECT_NE(r.out.find("version"), std::string::npos) << p.name;
    // The spaces make 10 stand as a word of its own; a help that only held 100 or 1024 would not
    // pass.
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
    // The newline is part of the text searched for, so wrapping this paragraph of the help
    // differently fails the test even when the words stay the same.
    EXPECT_NE(help.out.find("C = 1 /\n(lambda * n)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("-epochs"), std::string::npos);
    for (const char *asked : {"-h", "-help", "---help"}) {
      // The unknown option comes after the request for help, so it must not be reached: status 0
      // and an empty stderr show that reading stopped.
      RunResult r = run(p.bin, {asked, "--bogus"});
      EXPECT_EQ(r.status, 0) << asked;
      EXPECT_EQ(r.out, help.out) << asked;
      EXPECT_EQ(r.err, "") << asked;
    }
    EXPECT_EQ(run(p.bin, {"-version"}).out, run(p.bin, {"--version"}).out);
  }
  std::string d = scratch_dir();
  // Three examples for a limit of two: the third line, the only one with a value other than 1,
  // must be missing from both outputs.
  write_file(d + "/in.svm", "+1 1:1\n-1 2:1\n+1 3:2\n");
  RunResult one = run(SORVEX_CONVERT_BIN, {"-max", "2", "-scale", d + "/in.svm", d + "/a.svm"});
  RunResult two = run(SORVEX_CONVERT_BIN, {"--max", "2", "--scale", d + "/in.svm", d + "/b.svm"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(d + "/a.svm"), read_file(d + "/b.svm"));
  // Comparing the two files with each other would also pass if both were wrong in the same way.
  // The literal text shows that the limit was applied and that scaling leaves the values of 1 as
  // they are.
  EXPECT_EQ(read_file(d + "/a.svm"), "+1 1:1\n-1 2:1\n");
  RunResult g = run(SORVEX_GENDATA_BIN, {"-examples", "3", "-features", "5", "-nnz", "2",
                                         d + "/g.dat.gz"});
  EXPECT_EQ(g.status, 0) << g.err;
}

// Every companion ends a malformed command line with status 10 and says so
// on stderr alone, under its own name.
TEST(CompanionCli, MalformedCommandLineIsStatusTen) {
  std::string d = scratch_dir();
  // The input exists and is well formed, so a row that names it can only fail over its command
  // line.
  write_file(d + "/in.svm", "+1 1:1\n");
  // The rows cover an unknown option, a missing operand, an output that is the input itself, a
  // value that is not a number and an option without its value. The model d/m is never created,
  // yet its rows expect 10 and not the 14 of a missing input: the command line has to be judged
  // before any file is opened.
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
    // rfind with position 0 can match only at the very start, so this asks whether stderr begins
    // with the program's name and a colon.
    EXPECT_EQ(res.err.rfind(std::string(r.name) + ": ", 0), 0u) << res.err;
    EXPECT_EQ(res.out, "");
  }
  // No output may be left behind by a refused command line, not even a partial one.
  EXPECT_EQ(names_in(d), std::vector<std::string>{"in.svm"});
}

// A value or an option given with control bytes is quoted escaped, so that
// nothing it holds reaches the terminal.
TEST(CompanionCli, QuotedCommandLineTextIsEscaped) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "+1 1:1\n");
  // An escape byte followed by the four characters [31m, which a terminal would take as a change
  // of colour. The hex escape ends at the bracket, as that is no hex digit.
  std::string esc = "\x1b[31m";
  struct Row {
    const char *bin;
    std::vector<std::string> args;
    // Text to be found anywhere in stderr. The doubled backslash in the source is one in the
    // message, so the escape byte is expected as the four characters \x1b. A backslash the user
    // typed is itself doubled, 1\2 becoming 1\\2, which keeps it apart from an escaped byte.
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
    // Looks at the whole of stderr, not just the quoted part, so a raw byte repeated elsewhere in
    // the message fails too. Bytes from 0x80 up are refused whether char is signed (they are
    // negative, below 0x20) or unsigned (they are above 0x7e).
    for (char c : res.err) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << res.err;
  }
}

}  // namespace

namespace {

// One table of exit statuses: the same cause ends every companion with the
// same status and a message that names the file or option and the reason.
TEST(CompanionCli, OneTableOfExitStatuses) {
  std::string d = scratch_dir();
  write_file(d + "/t.svm", "+1 1:1 2:0.5\n-1 2:1 3:1\n+1 1:2\n-1 3:2\n");
  write_file(d + "/bad.svm", "+1 1:x\n");
  write_file(d + "/empty.svm", "");
  // The second line has the key lambda without a value, which is why the rows for this file expect
  // the position :2: and status 11.
  write_file(d + "/bad.model", "sorvex-model 2\nlambda\n");
  const std::string m = d + "/m.model", none = ": No such file or directory\n";
  // The rows for sorvex-predict need a good model: without it they would end with 14 for the model
  // and never reach the cause they are meant to test.
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-q", "-model", m, d + "/t.svm"}).status, 0);
  struct Row {
    const char *program;
    const char *bin;
    std::vector<std::string> args;
    int status;
    // Only the beginning is given, so a row can stop where the rest is not fixed, as after ".tmp."
    // in the name of a temporary file. A row that ends in a newline pins its whole first line.
    std::string err;  // what stderr begins with, after "program: "
  } rows[] = {
      // An input that is missing or cannot be opened.
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d + "/none.svm", d + "/o.svm"}, 14,
       "cannot open " + d + "/none.svm" + none},
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d, d + "/o.svm"}, 14,
       "cannot open " + d + ": it is a directory\n"},
      {"sorvex-convert", SORVEX_CONVERT_BIN,
       {"--load-scale", d + "/none.scale", d + "/t.svm", d + "/o.svm"}, 14,
       "cannot open " + d + "/none.scale" + none},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-model", d + "/f.model", d + "/none.svm"}, 14,
       "cannot open " + d + "/none.svm" + none},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-model", d + "/f.model", d + "/t.svm", d + "/none.svm"}, 14,
       "cannot open " + d + "/none.svm" + none},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-resume", d + "/none.model", "-model", d + "/f.model",
                                      d + "/t.svm"}, 14,
       "-resume: cannot open " + d + "/none.model" + none},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {m, d + "/none.svm"}, 14,
       "cannot open " + d + "/none.svm" + none},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {d + "/none.model", d + "/t.svm"}, 14,
       "cannot open " + d + "/none.model" + none},
      // Bad data, an empty file among it.
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d + "/bad.svm", d + "/o.svm"}, 13,
       d + "/bad.svm:1: bad value in '1:x'\n"},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-model", d + "/f.model", d + "/bad.svm"}, 13,
       d + "/bad.svm:1: bad value in '1:x'\n"},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {m, d + "/bad.svm"}, 13,
       d + "/bad.svm:1: bad value in '1:x'\n"},
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d + "/empty.svm", d + "/o.svm"}, 13,
       d + "/empty.svm: no examples\n"},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-model", d + "/f.model", d + "/empty.svm"}, 13,
       "the training file " + d + "/empty.svm holds no example\n"},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {m, d + "/empty.svm", "-o", d + "/p"}, 13,
       d + "/empty.svm: no examples\n"},
      // A bad model file.
      {"sorvex-predict", SORVEX_PREDICT_BIN, {d + "/bad.model", d + "/t.svm"}, 11,
       d + "/bad.model:2: expected 'lambda <value>', found 'lambda'\n"},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-resume", d + "/bad.model", "-model", d + "/f.model",
                                      d + "/t.svm"}, 11,
       "-resume: " + d + "/bad.model:2: expected 'lambda <value>', found 'lambda'\n"},
      // A bad option or value, named.
      {"sorvex-convert", SORVEX_CONVERT_BIN, {"--max", "x", d + "/t.svm", d + "/o.svm"}, 10,
       "bad value 'x' for --max: expected a whole number\n"},
      {"sorvex-gendata", SORVEX_GENDATA_BIN, {"--examples", "x", d + "/g.dat.gz"}, 10,
       "bad value 'x' for --examples: expected an integer"},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-lambda", "0", "-model", d + "/f.model", d + "/t.svm"}, 10,
       "-lambda 0: must be > 0 and < 10000\n(see sorvex-fit -help)\n"},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-epochs", "5.5", "-model", d + "/f.model", d + "/t.svm"},
       10, "-epochs 5.5: not a whole number\n(see sorvex-fit -help)\n"},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {"-threads", "x", m, d + "/t.svm"}, 10,
       "-threads takes a whole number from 1 to 1024, not 'x'\n"},
      // An output that cannot be written.
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d + "/t.svm", d + "/no/o.svm"}, 12,
       "cannot create " + d + "/no/o.svm.tmp."},
      {"sorvex-gendata", SORVEX_GENDATA_BIN,
       {"--examples", "3", "--features", "5", "--nnz", "2", d + "/no/g.dat.gz"}, 12,
       "cannot write " + d + "/no/g.dat.gz" + none},
      {"sorvex-fit", SORVEX_FIT_BIN, {"-model", d + "/no/f.model", d + "/t.svm"}, 12,
       "cannot write the model " + d + "/no/f.model: cannot create "},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {m, d + "/t.svm", "-o", d + "/no/p"}, 12,
       "cannot write " + d + "/no/p: cannot create "},
  };
  // Taken after the fixtures and m.model are written, so that they count as already there.
  const std::vector<std::string> before = names_in(d);
  for (const Row &r : rows) {
    std::string shown = r.program;
    for (const std::string &a : r.args) shown += " " + a;
    SCOPED_TRACE(shown);
    RunResult res = run(r.bin, r.args);
    EXPECT_EQ(res.status, r.status);
    std::string want = std::string(r.program) + ": " + r.err;
    // substr stops at the end of a shorter message, so too short a stderr compares unequal instead
    // of throwing.
    EXPECT_EQ(res.err.substr(0, want.size()), want) << res.err;
    // Compares names, not contents: a model, output or temporary file added by a failing run shows
    // up here. This holds too where the training file is good and only the test file is missing.
    EXPECT_EQ(names_in(d), before) << "nothing written";
  }
}

}  // namespace

namespace {

// "-" is standard input where a data file is read, plain or compressed, and
// standard output where a file is written: the same bytes as with files,
// the report moved to stderr when stdout takes the data; refused with a
// reason where standard input would have to be read twice.
TEST(CompanionCli, DashIsTheStandardStreams) {
  std::string d = scratch_dir();
  // Five examples labelled 1 and 2, not -1 and +1, so that the converter has labels to map.
  const std::string text = "1 1:1 2:0.5\n2 2:1 3:1\n1 1:2\n2 3:2\n1 1:1.5 3:0.5\n";
  write_file(d + "/t.svm", text);
  write_gz(d + "/t.svm.gz", text);
  // The compressed bytes themselves, to be fed to a program's standard input.
  const std::string gz = read_file(d + "/t.svm.gz");
  const std::string m = d + "/m.model";
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-q", "-model", m, d + "/t.svm"}).status, 0);

  // sorvex-fit: the same model from standard input, plain or gzip.
  for (const std::string *in : {&text, &gz}) {
    SCOPED_TRACE(in == &text ? "fit, plain" : "fit, gzip");
    RunResult f = run_with_input(SORVEX_FIT_BIN, {"-q", "-model", d + "/s.model", "-"}, *in);
    // Both turns write the same s.model. Going on after a failed second run would compare the
    // model left by the first and pass.
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(read_file(d + "/s.model"), read_file(m));
  }
  // sorvex-predict: data from standard input, lines to standard output.
  RunResult files = run(SORVEX_PREDICT_BIN, {m, d + "/t.svm", "-o", d + "/p"});
  ASSERT_EQ(files.status, 0) << files.err;
  // Five predictions and one header line; the header is what -no-header leaves out further down.
  ASSERT_EQ(lines(read_file(d + "/p")).size(), 6u);
  RunResult in = run_with_input(SORVEX_PREDICT_BIN, {m, "-"}, gz);
  EXPECT_EQ(in.status, 0) << in.err;
  // Without -o the report still goes to stdout, and it must not depend on whether the data came
  // from a file or a pipe.
  EXPECT_EQ(in.out, files.out);
  RunResult out = run(SORVEX_PREDICT_BIN, {m, d + "/t.svm", "-o", "-"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, read_file(d + "/p"));
  // With the predictions on stdout, stderr must hold exactly the report that stdout held when they
  // went to a file.
  EXPECT_EQ(out.err, files.out);
  RunResult both = run_with_input(SORVEX_PREDICT_BIN, {"-no-header", m, "-", "-o", "-"}, text);
  EXPECT_EQ(both.status, 0) << both.err;
  // The expected text is the prediction file from after its first newline, that is, without the
  // header.
  EXPECT_EQ(both.out, read_file(d + "/p").substr(read_file(d + "/p").find('\n') + 1));
  // sorvex-convert: labels 1 and 2 made -1 and +1 from a pipe, which the
  // converter cannot read twice and so holds; to standard output as LIBSVM
  // text, the report on stderr.
  RunResult conv = run(SORVEX_CONVERT_BIN, {d + "/t.svm", d + "/c.svm"});
  RunResult conv_bin = run(SORVEX_CONVERT_BIN, {d + "/t.svm", d + "/c.bin.gz"});
  ASSERT_EQ(conv.status, 0) << conv.err;
  ASSERT_EQ(conv_bin.status, 0) << conv_bin.err;
  // The name "-" has no ending to tell that the data is compressed, so the converter has to see it
  // from the bytes.
  RunResult piped = run_with_input(SORVEX_CONVERT_BIN, {"-", "-"}, gz);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, read_file(d + "/c.svm"));
  // The report is compared from its first colon on; what stands before it is the input's name, a
  // path in one run and "-" in the other. A scratch directory with a colon in its path would upset
  // this.
  EXPECT_EQ(piped.err, "-" + conv.out.substr(conv.out.find(':')));
  RunResult to_bin = run_with_input(SORVEX_CONVERT_BIN, {"-", d + "/s.bin.gz"}, text);
  EXPECT_EQ(to_bin.status, 0) << to_bin.err;
  // Compares the compressed bytes, so the output may not carry anything that differs between the
  // runs, such as a file name or a time in the gzip header.
  EXPECT_EQ(read_file(d + "/s.bin.gz"), read_file(d + "/c.bin.gz"));

  // Each row uses "-" where it cannot work: one stream named twice, a stream that would need
  // several passes, or a model or factors file.
  struct Refused {
    const char *bin;
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {SORVEX_FIT_BIN, {"-model", d + "/r.model", "-", "-"},
       "sorvex-fit: '-' (standard input) can be read once: it names the training file and the "
       "test file\n"},
      {SORVEX_FIT_BIN, {"-stream", "-model", d + "/r.model", "-"},
       "sorvex-fit: -stream reads the training file again on every pass, and '-' (standard "
       "input) can be read once: give a file, or leave out -stream\n"},
      {SORVEX_CONVERT_BIN, {"--split", "0.5", d + "/t.svm", "-", "-"},
       "sorvex-convert: output and test-output are the same file\n"},
      {SORVEX_CONVERT_BIN, {"--scale", "--save-scale", "-", d + "/t.svm", d + "/r.svm"},
       "sorvex-convert: the factors are a file: '-' (a standard stream) names the data only\n"},
      {SORVEX_FIT_BIN, {"-model", "-", d + "/t.svm"},
       "sorvex-fit: the model, the cache, the factors and -resume's model are files: '-' "
       "(standard input) names a data file only\n"},
      {SORVEX_PREDICT_BIN, {"-", d + "/t.svm"},
       "sorvex-predict: the model is a file: '-' (standard input) names the data only\n"},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.err);
    // Standard input does hold good data here, so the refusal cannot come from an empty stream.
    RunResult res = run_with_input(r.bin, r.args, text);
    EXPECT_EQ(res.status, 10);
    EXPECT_EQ(res.err.substr(0, r.err.size()), r.err);
    EXPECT_EQ(res.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(d + "/r.model"));
  EXPECT_FALSE(std::filesystem::exists(d + "/r.svm"));
  // A program that took "-" for an ordinary name would have created a file called that in the
  // working directory, outside the scratch directory.
  EXPECT_FALSE(std::filesystem::exists("-"));
}

}  // namespace
