// Tests of sorvex-convert: round trips between the forms, label and index
// rules, the line-numbered errors that leave no file behind, the split, and the
// real data sets loaded by sorvex after conversion.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "convert_support.h"
#include "gzstream.h"
#include "run.h"
#include "vectors.h"

namespace {

namespace fs = std::filesystem;

// Chains six conversions, so a loss at one step would show in every later comparison. After each
// step the file is read back by the test's own readers and compared with the original examples,
// and at the end the LIBSVM text is compared byte for byte.
TEST(ConvertRoundTrip, LibsvmThroughEveryFormAndBack) {
  std::string d = scratch_dir();
  // Values with at most 8 significant digits survive the .dat.gz text exactly;
  // written in their shortest form, the LIBSVM text comes back byte for byte.
  const std::string text =
      "+1 1:1 2:-3 5:0.25 9:32767 10:-32768 11:32768 12:-32769 40:0.03879846\n"
      "-1 3:1e-30 4:1.5e+30 100000:-0.125\n"
      "-1\n"
      "+1 2147483646:7\n";
  write_file(d + "/in.svm", text);
  std::vector<Example> original = read_libsvm(d + "/in.svm");
  // Four, because the line holding only -1 counts as an example with no pairs. Such an example
  // must survive each form too.
  ASSERT_EQ(original.size(), 4u);

  // The order matters: each step reads the file the step before it wrote. Between them the steps
  // write text, binary and LIBSVM output, the last both plain and gzipped.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"in.svm", "a.dat.gz"}, {"a.dat.gz", "b.bin.gz"}, {"b.bin.gz", "c.dat.gz"},
      {"c.dat.gz", "d.svm"},  {"d.svm", "e.svm.gz"},    {"e.svm.gz", "f.bin.gz"}};
  // The status check is an ASSERT because the next step has no input once one fails. The empty
  // stderr also shows that a successful run prints no warnings there.
  for (const auto &s : steps) {
    RunResult r = convert({d + "/" + s.first, d + "/" + s.second});
    ASSERT_EQ(r.status, 0) << s.first << " -> " << s.second << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_any(d + "/" + s.second), original) << s.second;
  }
  // c.dat.gz was made from a.dat.gz by way of the binary form, so equal text means the detour
  // changed neither a value nor the way it is printed.
  EXPECT_EQ(read_gz(d + "/a.dat.gz"), read_gz(d + "/c.dat.gz"));
  EXPECT_EQ(read_gz(d + "/d.svm"), text);

  // --zero-based shifts down on the way in and back up on the way out.
  ASSERT_EQ(convert({"--zero-based", d + "/in.svm", d + "/z.bin.gz"}).status, 0);
  // With the flag every stored index is one lower than in the text: 1 becomes 0, and 2147483646
  // becomes 2147483645. Writing LIBSVM text with the same flag adds the one back, so the original
  // bytes return.
  std::vector<Example> shifted = read_sorvex(d + "/z.bin.gz");
  ASSERT_EQ(shifted.size(), original.size());
  for (size_t k = 0; k < original.size(); k++)
    for (size_t j = 0; j < original[k].pairs.size(); j++)
      EXPECT_EQ(shifted[k].pairs[j].first, original[k].pairs[j].first - 1);
  ASSERT_EQ(convert({"--zero-based", d + "/z.bin.gz", d + "/z.svm"}).status, 0);
  EXPECT_EQ(read_gz(d + "/z.svm"), text);
}

// Feeds 6000 random bit patterns, subnormals included, through LIBSVM text and the binary form.
// The .dat.gz form is left out, since its text is exact only for values with few enough digits.
// The fixed seed makes a failure repeatable.
TEST(ConvertRoundTrip, EveryFloatSurvivesBinaryAndLibsvmText) {
  std::string d = scratch_dir();
  std::mt19937 rng(7);
  std::vector<Example> ex;
  for (int k = 0; k < 300; k++) {
    Example e;
    e.label = k % 2 ? 1 : -1;
    for (int i = 0; i < 20; i++) {
      float v;
      do {
        // Drawing raw bits instead of a range of numbers spreads the values over all float
        // exponents. Infinities, NaNs and zeros are drawn again: the converter refuses the first
        // two and does not store zeros, so neither could come back.
        uint32_t bits = static_cast<uint32_t>(rng());
        std::memcpy(&v, &bits, 4);
      } while (!std::isfinite(v) || v == 0);
      // Indices rise strictly within an example, as the LIBSVM reader demands. For k = 2 they run
      // 2, 5, 8 up to 59; for k = 0 they start at 0, which is accepted when --zero-based is not
      // given.
      e.pairs.emplace_back(i * 3 + k % 3, v);
    }
    ex.push_back(e);
  }
  std::string text;
  for (const Example &e : ex) text += libsvm_line(e);
  write_file(d + "/in.txt", text);
  ASSERT_EQ(convert({d + "/in.txt", d + "/a.bin.gz"}).status, 0);
  EXPECT_EQ(read_sorvex(d + "/a.bin.gz"), ex);
  ASSERT_EQ(convert({d + "/a.bin.gz", d + "/b.libsvm.gz"}).status, 0);
  EXPECT_EQ(read_libsvm(d + "/b.libsvm.gz"), ex);
  // Comparing text as well as values also pins the number format: the converter must print each
  // float with the same characters that libsvm_line produced.
  EXPECT_EQ(read_gz(d + "/b.libsvm.gz"), text);
}

// The expected text is built by streaming an SVector, the library's own type, so the converter is
// held to the library's number formatting and not to a copy of it kept in the test. Example 0 uses
// the fixed edge values; the other 199 are random.
TEST(ConvertFormats, DatTextIsWhatTheLibraryWrites) {
  std::string d = scratch_dir();
  std::mt19937 rng(3);
  std::string in, expect;
  const float specials[] = {1,      -3,    32767,  -32768,   32768,         -32769,
                            0.5f,   2.5f,  0.1f,   1e-45f,   3.4028235e38f, -1.17549435e-38f,
                            100000, 65536, -0.75f, 12345.5f, 7e-5f};
  for (int k = 0; k < 200; k++) {
    SVector x;
    std::string line = k % 2 ? "+1" : "-1";
    for (int i = 0; i < 17; i++) {
      float v = specials[i];
      if (k > 0) {
        // Magnitudes across the whole float range, and whole numbers near the
        // edge of the integer form.
        if (rng() % 3 == 0) {
          // Gives whole numbers from -40000 to 39999, on both sides of -32768 and 32767. The
          // remainder is cast to int before the subtraction, because in unsigned arithmetic a
          // small remainder would wrap to a huge number.
          v = static_cast<float>(static_cast<int>(rng() % 80000) - 40000);
        } else {
          // The mask clears the lowest exponent bit, so the exponent can never be all ones, the
          // pattern of infinities and NaNs. Sign and fraction stay random.
          uint32_t bits = static_cast<uint32_t>(rng()) & 0xff7fffffu;
          std::memcpy(&v, &bits, 4);
        }
        // A zero, which the whole-number branch can also produce, would be dropped by the
        // converter, so it is replaced by 1 to keep 17 pairs in each example.
        if (v == 0 || !std::isfinite(v)) v = 1;
      }
      x.set(i * 2, v);
      line += " " + std::to_string(i * 2) + ":" + shortest(v);
    }
    in += line + "\n";
    std::ostringstream s;
    // Only the label is added here; the space before the first pair and the line end have to come
    // from the SVector output itself. A positive label is written 1 in this form, although the
    // input line says +1.
    s << (k % 2 ? "1" : "-1") << x;
    expect += s.str();
  }
  write_file(d + "/in.svm", in);
  RunResult r = convert({d + "/in.svm", d + "/out.dat.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_gz(d + "/out.dat.gz"), expect);
}

TEST(ConvertFormats, LibsvmSyntaxVariantsAndZeros) {
  std::string d = scratch_dir();
  const std::string text =
      "# a comment line\n"
      "\n"
      "+1 qid:3 1:0.5 4:2 # inline comment\r\n"
      "\t-1\t2:1e-3   7:-4 \r\n"
      "   \n"
      "+1 qid:1 3:0 5:+6 6:1e-50\n"
      "-1 1:1#tight comment\n"
      "-1 8:.5";  // no final line end
  write_file(d + "/in.svm", text);
  RunResult r = convert({d + "/in.svm", d + "/out.dat.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Eight input lines give five examples: the comment line, the empty line and the line of spaces
  // count for nothing. The qid fields are skipped, and tabs, carriage returns, a plus sign on a
  // value, a # directly after a value and a missing final line end are all accepted.
  std::vector<Example> expect = {{1, {{1, 0.5f}, {4, 2.0f}}},
                                 {-1, {{2, 1e-3f}, {7, -4.0f}}},
                                 {1, {{5, 6.0f}}},
                                 {-1, {{1, 1.0f}}},
                                 {-1, {{8, 0.5f}}}};
  EXPECT_EQ(read_sorvex(d + "/out.dat.gz"), expect);
  // The largest index is 8, and features are counted from index 0, hence 9. The nonzeros are
  // 2+2+1+1+1 = 7, without the two dropped zeros, and the first and third examples are the
  // positive ones.
  EXPECT_NE(r.out.find("out.dat.gz: 5 examples, 9 features, 7 nonzeros, 2 positive"),
            std::string::npos)
      << r.out;
  // 3:0 is written as a zero, 6:1e-50 rounds to zero as a float.
  EXPECT_NE(r.out.find("2 values that are 0 as 32-bit floats were not stored"), std::string::npos)
      << r.out;
}

// Each case puts one bad line among good ones and checks the exit status, the file and line in the
// message, its wording and the state of the folder. On the limits: 2147483647 is refused while
// 2147483646 is accepted by the round trip test, and the 20-digit index does not even fit in 64
// bits.
TEST(ConvertErrors, MalformedLinesNameFileAndLineAndLeaveNothing) {
  struct Case {
    const char *line;
    bool zero_based;
    const char *message;
  } cases[] = {
      {"abc 1:1", false, "bad label 'abc'"},
      {"1,2 1:1", false, "bad label '1,2'"},
      {"nan 1:1", false, "bad label"},
      {"1 1:1 5:2 3:1", false, "index 3 comes after index 5"},
      {"1 1:1 5:2 5:1", false, "index 5 is repeated"},
      {"1 1:1 5 7:1", false, "expected index:value, found '5'"},
      {"1 1:1 x:1", false, "expected index:value, found 'x:1'"},
      {"1 1:1 5:abc", false, "bad value in '5:abc'"},
      {"1 1:1 5:", false, "bad value in '5:'"},
      {"1 1:1 5:2:3", false, "bad value"},
      {"1 1:1 5:nan", false, "not finite"},
      {"1 1:1 5:-inf", false, "not finite"},
      {"1 1:1 5:1e39", false, "beyond the range of a 32-bit float"},
      {"1 0:1 5:2", true, "index 0 with --zero-based"},
      {"1 -2:1", false, "negative index"},
      {"1 2147483647:1", false, "is too large"},
      {"1 99999999999999999999:1", true, "is too large"},
  };
  for (const Case &c : cases) {
    // Runs every case against a gzipped and a plain output, since neither may leave a partial file
    // behind.
    for (const char *out : {"out.dat.gz", "out.svm"}) {
      // A fresh folder for each run lets the listing below prove that the input is the only file
      // left, with no output and no temporary file beside it.
      std::string d = scratch_dir();
      // The bad line is line 4, after a comment and a blank line.
      write_file(d + "/in.svm", std::string("+1 1:1\n# note\n\n") + c.line + "\n-1 2:2\n");
      std::vector<std::string> args;
      if (c.zero_based) args.push_back("--zero-based");
      args.push_back(d + "/in.svm");
      args.push_back(d + "/" + out);
      RunResult r = convert(args);
      EXPECT_EQ(r.status, 13) << c.line;
      EXPECT_NE(r.err.find(d + "/in.svm:4: "), std::string::npos) << c.line << ": " << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << ": " << r.err;
      EXPECT_EQ(names_in(d), std::vector<std::string>{"in.svm"}) << c.line;
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ConvertErrors, LineNumbersHoldAcrossBlocksAndBothOutputsGo) {
  std::string d = scratch_dir();
  // Well past the size of one read block, gzip-compressed.
  std::string text = many_lines(90000);
  // many_lines gives one line per example, so the bad line is number 90001. Good lines follow it,
  // so the error does not fall at the end of the input.
  text += "1 3:1 2:1\n";
  text += many_lines(10);
  write_gz(d + "/in.svm.gz", text);
  RunResult r = convert({"--split", "0.3", d + "/in.svm.gz", d + "/a.dat.gz", d + "/b.bin.gz"});
  EXPECT_EQ(r.status, 13);
  EXPECT_NE(r.err.find(d + "/in.svm.gz:90001: index 2 comes after index 3"), std::string::npos)
      << r.err;
  EXPECT_EQ(names_in(d), std::vector<std::string>{"in.svm.gz"});

  // A failed run leaves an existing output as it was.
  write_file(d + "/a.dat.gz", "old");
  // The listing after this run matters as much as the kept content: it shows that no half-written
  // file remains next to the old one.
  EXPECT_EQ(convert({d + "/in.svm.gz", d + "/a.dat.gz"}).status, 13);
  EXPECT_EQ(read_gz(d + "/a.dat.gz"), "old");
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"a.dat.gz", "in.svm.gz"}));
}

TEST(ConvertErrors, SorvexFormInputsAreCheckedStrictly) {
  // The bytes are held in a std::string because the binary cases contain NUL bytes. Their lengths,
  // 17 and 10, are passed explicitly, as the constructor taking only a pointer would stop at the
  // first NUL.
  struct Case {
    const char *name;
    std::string bytes;
    const char *message;
  } cases[] = {
      {"in.dat.gz", "1 1:1\n\n2 3:1\n", "in.dat.gz:3: label is not +1 or -1"},
      {"in.dat.gz", "1 1:1\n-1 3:1,4:1\n", "in.dat.gz:2: bad index:value pair"},
      {"in.dat.gz", "1 1:1\nx 3:1\n", "in.dat.gz:2: bad label"},
      {"in.dat.gz", "1 1:1\n-1 3:1", "in.dat.gz:2: line has no line end"},
      {"in.bin.gz", std::string("\1\1\0\0\0\3\0\0\0\0\0\x80\x3f\0\2\0\0", 17),
       "in.bin.gz: record 2: cut short"},
      {"in.bin.gz", std::string("\1\0\0\0\0\0\xff\xff\xff\xff", 10),
       "in.bin.gz: record 2: negative count"},
  };
  for (const Case &c : cases) {
    std::string d = scratch_dir();
    write_gz(d + "/" + c.name, c.bytes);
    RunResult r = convert({d + "/" + c.name, d + "/out.svm"});
    EXPECT_EQ(r.status, 13) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(names_in(d), std::vector<std::string>{c.name});
  }
}

TEST(ConvertInput, SorvexFormsAreReadAsSorvexReadsThem) {
  std::string d = scratch_dir();
  // The library sorts pairs and keeps the last of a repeated index; a label
  // byte other than 0 is +1.
  write_gz(d + "/in.dat.gz", "1 7:2 3:1 7:5\r\n\n-1.0\n");
  ASSERT_EQ(convert({d + "/in.dat.gz", d + "/out.svm"}).status, 0);
  // The pair 7:2 gives way to the later 7:5, and 3:1 moves in front of it. The carriage return and
  // the blank line are tolerated, and the label -1.0 is read as -1.
  EXPECT_EQ(read_gz(d + "/out.svm"), "+1 3:1 7:5\n-1\n");
  write_gz(d + "/in.bin.gz", std::string("\xff\1\0\0\0\4\0\0\0\0\0\x80\x3f\0\0\0\0\0", 18));
  ASSERT_EQ(convert({d + "/in.bin.gz", d + "/out.txt"}).status, 0);
  EXPECT_EQ(read_gz(d + "/out.txt"), "+1 4:1\n-1\n");
}

TEST(ConvertInput, GzipIsToldByContentAndUnreadableInputFails) {
  std::string d = scratch_dir();
  // Both names contradict their contents: gzip data under a .txt name and plain text under a .gz
  // name. Reading them correctly is possible only by looking at the bytes.
  write_gz(d + "/packed.txt", "+1 1:2\n");
  write_file(d + "/plain.gz", "-1 2:3\n");
  ASSERT_EQ(convert({d + "/packed.txt", d + "/a.svm"}).status, 0);
  EXPECT_EQ(read_gz(d + "/a.svm"), "+1 1:2\n");
  ASSERT_EQ(convert({d + "/plain.gz", d + "/b.svm"}).status, 0);
  EXPECT_EQ(read_gz(d + "/b.svm"), "-1 2:3\n");

  // A gzip file cut short, a missing file, a directory.
  write_gz(d + "/full.svm.gz", many_lines(20000));
  std::string gz;
  {
    // Reads the compressed bytes as they lie on disk, not through read_gz, so that the cut below
    // falls in the middle of the gzip stream.
    std::ifstream f(d + "/full.svm.gz", std::ios::binary);
    gz.assign(std::istreambuf_iterator<char>(f), {});
  }
  write_file(d + "/cut.svm.gz", gz.substr(0, gz.size() / 2));
  fs::create_directory(d + "/dir.svm");
  // Damaged content ends with status 13, like a malformed line, while an input that cannot be read
  // at all, whether missing or a directory, ends with 14.
  for (auto [in, status] : {std::pair{"cut.svm.gz", 13}, {"missing.svm", 14}, {"dir.svm", 14}}) {
    RunResult r = convert({d + "/" + in, d + "/out.dat.gz"});
    EXPECT_EQ(r.status, status) << in;
    EXPECT_NE(r.err.find(d + "/" + in), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(d + "/out.dat.gz")) << in;
  }
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"a.svm", "b.svm", "cut.svm.gz", "dir.svm",
                                                   "full.svm.gz", "packed.txt", "plain.gz"}));
}

TEST(ConvertOutput, FailuresToWriteAreReportedAndCleanedUp) {
  std::string d = scratch_dir();
  // Large enough that each output form, even compressed, outgrows the file size limit set at the
  // end of this test.
  write_file(d + "/in.svm", many_lines(50000));
  fs::create_directory(d + "/taken.dat.gz");
  // Three ways an output path can be unusable: its folder is missing, its parent is a regular
  // file, or its own name is taken by a directory. The directory must still be there, and empty,
  // afterwards.
  struct Case {
    std::string out;
    const char *message;
  } cases[] = {
      {d + "/nodir/out.dat.gz", "cannot create"},
      {d + "/in.svm/out.bin.gz", "cannot create"},
      {d + "/taken.dat.gz", "is a directory"},
  };
  for (const Case &c : cases) {
    RunResult r = convert({d + "/in.svm", c.out});
    EXPECT_EQ(r.status, 12) << c.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The second output cannot be created: the first goes too.
  RunResult r = convert({"--split", "0.5", d + "/in.svm", d + "/ok.dat.gz", d + "/nodir/t.svm"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"in.svm", "taken.dat.gz"}));
  EXPECT_TRUE(fs::is_empty(d + "/taken.dat.gz"));

  // A full disk, as a file size limit: the limit's signal is ignored so that
  // the write itself fails.
  for (const char *out : {"full.dat.gz", "full.svm", "full.bin.gz"}) {
    // An ignored signal stays ignored across exec, so once the limit is reached the converter's
    // write returns an error instead of the process being killed. The shell receives the program
    // path as $0 and the file names as $@, which saves quoting the paths inside the script.
    r = run("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", SORVEX_CONVERT_BIN,
                        d + "/in.svm", d + "/" + out});
    EXPECT_EQ(r.status, 12) << out << ": " << r.err;
    EXPECT_NE(r.err.find("cannot write " + d + "/" + out), std::string::npos) << r.err;
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"in.svm", "taken.dat.gz"}));
  }
}

// Runs the converter as a user that permissions bind: as itself, or when run
// by root (as CI is) as "nobody", from a copy of the program in a folder that
// user can reach, so that where the build lies does not matter.
RunResult convert_unprivileged(const std::vector<std::string> &args) {
  // An ordinary user is already bound by file permissions, so no copy or fork is needed.
  if (geteuid() != 0) return convert(args);
  struct passwd *nobody = getpwnam("nobody");
  if (!nobody) {
    ADD_FAILURE() << "no user 'nobody' to drop root's privileges to";
    return {};
  }
  std::string bin = scratch_dir();
  // Lets the other user enter the folder and start the program copied into it.
  chmod(bin.c_str(), 0755);
  fs::copy_file(SORVEX_CONVERT_BIN, bin + "/sorvex-convert");
  std::string out = bin + "/stdout", err = bin + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    // Opened while the child is still root, since the folder is writable by its owner only. The
    // descriptors stay usable after the privileges are dropped and are inherited by the converter.
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    // The order is essential: once setuid has given up root, the process may no longer change its
    // groups. The last test confirms that root is really gone, for otherwise permissions would not
    // bind and the result would mean nothing.
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0 || geteuid() == 0)
      _exit(126);
    std::vector<std::string> words = {bin + "/sorvex-convert"};
    words.insert(words.end(), args.begin(), args.end());
    // execv wants an array of writable strings ended by a null pointer. The pointers refer into
    // words, which must not change after this loop.
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit ends the child without running exit handlers or flushing
    // stream buffers copied from the parent, which would print test output twice.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  // Death by a signal is reported the way a shell does, as 128 plus the signal number. The child's
  // own codes 126 and 127 also arrive here, so a failed setup cannot pass for the status a test
  // expects.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_gz(out);
  r.err = read_gz(err);
  return r;
}

TEST(ConvertOutput, ReadOnlyDirectoryIsRefused) {
  std::string d = scratch_dir();
  // The converter may run as another user, who has to be able to reach the input in this folder.
  chmod(d.c_str(), 0755);
  write_file(d + "/in.svm", "+1 1:1\n");
  fs::create_directory(d + "/ro");
  chmod((d + "/ro").c_str(), 0555);
  write_file(d + "/ro/old.dat.gz", "old");
  // Tries a new name and one that already exists. Both must be refused, and the existing file must
  // keep its content.
  for (const char *name : {"out.dat.gz", "old.dat.gz"}) {
    SCOPED_TRACE(name);
    RunResult r = convert_unprivileged({d + "/in.svm", d + "/ro/" + name});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(d + "/ro"), std::vector<std::string>{"old.dat.gz"});
    EXPECT_EQ(read_gz(d + "/ro/old.dat.gz"), "old");
  }
  // Gives the write permission back, because without it an ordinary user could not delete the file
  // inside.
  chmod((d + "/ro").c_str(), 0755);
}

TEST(ConvertSelect, MaxTakesTheFirstExamplesAndReadsNoFurther) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "# head\n+1 1:1\n\n-1 2:1\n+1 3:1\nbroken line\n");
  RunResult r = convert({"--max", "3", d + "/in.svm", d + "/out.dat.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_sorvex(d + "/out.dat.gz"),
            (std::vector<Example>{{1, {{1, 1.0f}}}, {-1, {{2, 1.0f}}}, {1, {{3, 1.0f}}}}));
  // Asking for a fourth example makes the converter go on to the broken line, which shows that the
  // file really is faulty and that the limit alone spared the run above.
  EXPECT_EQ(convert({"--max", "4", d + "/in.svm", d + "/out.dat.gz"}).status, 13);

  // An empty data set is still a gzip file that sorvex reads.
  ASSERT_EQ(convert({"--max=0", d + "/in.svm", d + "/none.dat.gz"}).status, 0);
  RunResult s = run(SORVEX_BIN, {"-epochs", "1", d + "/none.dat.gz"});
  EXPECT_NE(s.out.find("Read 0+0=0 examples."), std::string::npos) << s.out;
}

TEST(ConvertSelect, SplitIsReproducibleAndKeepsEveryExampleOnce) {
  std::string d = scratch_dir();
  std::vector<Example> all;
  write_file(d + "/in.svm", many_lines(60000, &all));
  // Runs one split and names its two outputs by tag, training part in binary and test part in
  // LIBSVM text. A null max leaves the --max option out.
  auto split = [&](const std::string &seed, const std::string &tag, const char *max = nullptr) {
    std::vector<std::string> args = {"--split", "0.2", "--seed", seed};
    if (max) args.insert(args.end(), {"--max", max});
    args.insert(args.end(), {d + "/in.svm", d + "/tr" + tag + ".bin.gz", d + "/te" + tag + ".svm"});
    RunResult r = convert(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
  };
  // Runs a and b share a seed and must agree byte for byte, c has another seed and must differ,
  // and m repeats a on the first 1000 examples only.
  split("5", "a");
  split("5", "b");
  split("6", "c");
  split("5", "m", "1000");
  EXPECT_EQ(read_gz(d + "/tra.bin.gz"), read_gz(d + "/trb.bin.gz"));
  EXPECT_EQ(read_gz(d + "/tea.svm"), read_gz(d + "/teb.svm"));
  EXPECT_NE(read_gz(d + "/tea.svm"), read_gz(d + "/tec.svm"));

  std::vector<Example> train = read_sorvex(d + "/tra.bin.gz"), test = read_libsvm(d + "/tea.svm");
  EXPECT_EQ(train.size() + test.size(), all.size());
  // For 60000 independent draws at 0.2 the standard deviation of the share is about 0.0016, so the
  // tolerance of 0.01 is roughly six times that.
  EXPECT_NEAR(static_cast<double>(test.size()) / all.size(), 0.2, 0.01);
  // Both parts are in input order, so merging them gives the input back.
  size_t a = 0, b = 0;
  std::vector<bool> in_test;
  // Walks the input once with a cursor in each part. Every example must be the next unread one of
  // a part, which catches lost and reordered examples, and in_test records which part took it for
  // the checks below.
  for (const Example &e : all) {
    if (a < train.size() && train[a] == e) {
      a++;
      in_test.push_back(false);
    } else if (b < test.size() && test[b] == e) {
      b++;
      in_test.push_back(true);
    } else {
      ADD_FAILURE() << "example " << in_test.size() << " is in neither part: " << e;
      break;
    }
  }
  // Both cursors at their ends means that neither part holds an example left over after the merge.
  EXPECT_EQ(a, train.size());
  EXPECT_EQ(b, test.size());

  // The rule --help gives: example k goes to the test part when the k-th
  // output of splitmix64 seeded with S, as a 53-bit fraction, is below F.
  uint64_t state = 5;
  size_t differ = 0;
  for (size_t k = 0; k < in_test.size(); k++) {
    // The state is advanced before it is mixed, so example 0 uses the first output of the
    // generator. Shifting right by 11 leaves 53 bits, which a double holds exactly, and scaling by
    // 2^-53 gives a fraction from 0 up to but not including 1.
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    differ += in_test[k] != (static_cast<double>(z >> 11) * 0x1p-53 < 0.2);
  }
  EXPECT_EQ(differ, 0u);

  // --max splits its examples as the whole run did.
  std::vector<Example> tm = read_libsvm(d + "/tem.svm");
  size_t first = 0;
  // Counts the test examples among the first 1000 of the full run. The limited run must choose the
  // same number, so an example's part depends on its position and the seed, not on how many
  // examples are read.
  for (size_t k = 0; k < 1000 && k < in_test.size(); k++) first += in_test[k];
  EXPECT_EQ(tm.size(), first);
  EXPECT_EQ(read_sorvex(d + "/trm.bin.gz").size() + tm.size(), 1000u);
}

TEST(ConvertSelect, ManyBlocksLoadInSorvex) {
  std::string d = scratch_dir();
  std::vector<Example> all;
  write_gz(d + "/in.svm.gz", many_lines(120000, &all));
  for (const char *out : {"out.dat.gz", "out.bin.gz"}) {
    RunResult r = convert({d + "/in.svm.gz", d + "/" + out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sorvex(d + "/" + out), all);
    RunResult s = run(SORVEX_BIN, {"-epochs", "1", d + "/" + out});
    // Sorvex prints positives, negatives and their sum. It also reports 20007 features, which by
    // the largest index plus 1 rule means a largest index of 20006.
    EXPECT_NE(s.out.find("Read 40000+80000=120000 examples."), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("Number of features 20007."), std::string::npos) << s.out;
  }
}

TEST(ConvertUsage, BadCommandLinesAndHelp) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "+1 1:1\n");
  write_gz(d + "/in.bin.gz", std::string("\1\0\0\0\0", 5));
  std::string in = d + "/in.svm", out = d + "/o.dat.gz", t = d + "/t.dat.gz";
  // Covers missing and surplus files, unknown options, values out of range, a file count that does
  // not fit --split, --seed without --split, unknown output endings, one output named twice, and
  // --positive with a binary input or without its label.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {in},
      {"--bogus", in, out},
      {"--max", "ten", in, out},
      {"--max", "-1", in, out},
      {"--split", "1.5", in, out, t},
      {"--split", "0.1", in, out},
      {in, out, t},
      {"--seed", "3", in, out},
      {in, d + "/o.csv"},
      {in, d + "/o.gz"},
      {"--split", "0.1", in, out, out},
      {"--positive", "2", d + "/in.bin.gz", out},
      {"--positive", in, out},
      {in, out, t, d + "/x.svm"},
  };
  for (const auto &args : cases) {
    RunResult r = convert(args);
    std::string shown;
    for (const std::string &a : args) shown += a + " ";
    EXPECT_EQ(r.status, 10) << shown;
    // A match of rfind at position 0 is a prefix test: the message must begin with the program's
    // name.
    EXPECT_EQ(r.err.rfind("sorvex-convert: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n(see sorvex-convert --help)\n"), std::string::npos) << r.err;
  }
  // A refused command line must not have created any output, even where its output names were
  // valid.
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"in.bin.gz", "in.svm"}));

  RunResult h = convert({"--help"});
  EXPECT_EQ(h.status, 0);
  for (const char *word : {"--positive", "--zero-based", "--max", "--split", "--seed", "--help",
                           ".dat.gz", ".bin.gz", ".svm", ".libsvm", ".txt", "Exit status"})
    EXPECT_NE(h.out.find(word), std::string::npos) << word;
}

TEST(ConvertProgress, ShownOnlyOnATerminal) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", many_lines(1000));
  RunResult r = convert({d + "/in.svm", d + "/a.dat.gz"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // Same conversion with a terminal attached. The progress text is matched in fragments because
  // the amounts and speeds vary from run to run.
  RunResult t = run_on_terminal(SORVEX_CONVERT_BIN, {d + "/in.svm", d + "/b.dat.gz"});
  EXPECT_EQ(t.status, 0);
  EXPECT_NE(t.err.find("1000 examples, "), std::string::npos) << t.err;
  EXPECT_NE(t.err.find(" MB read, "), std::string::npos) << t.err;
  EXPECT_NE(t.err.find(" MB/s"), std::string::npos) << t.err;
}

// The counts of the data folder's README; features is the largest index + 1.
struct RealSet {
  const char *file;
  int positive, negative, features;
};

// The sum of the first two numbers is the example count: rcv1.train has 572 + 677 = 1249.
const RealSet real_sets[] = {
    {"rcv1.train", 572, 677, 47118},    {"rcv1.test", 245, 255, 47043},
    {"a9a.train", 7841, 24720, 124},    {"a9a.test", 3846, 12435, 123},
    {"w8a.train", 1479, 48270, 301},    {"mushrooms", 4208, 3916, 113},
    {"splice.train", 517, 483, 61},     {"splice.test", 1131, 1044, 61},
    {"madelon.train", 1000, 1000, 501}, {"breast-cancer_scale", 239, 444, 11},
    {"heart_scale", 120, 150, 14},
};

TEST(ConvertRealData, EverySetLoadsInSorvexWithTheReadmeCounts) {
  std::string data = SORVEX_SHARED_DATA;
  if (!fs::exists(data + "/rcv1.train.svm.gz")) GTEST_SKIP() << "no shared data in " << data;
  std::string d = scratch_dir();
  for (const RealSet &s : real_sets) {
    std::string in = data + "/" + s.file + ".svm.gz";
    int total = s.positive + s.negative;
    // Checks the counts twice for each form, in the converter's own summary and in what sorvex
    // prints after loading the file, so a mistake shared by the converter's writer and its summary
    // would still be noticed.
    for (const char *form : {".dat.gz", ".bin.gz"}) {
      std::string out = d + "/" + s.file + form;
      RunResult r = convert({in, out});
      ASSERT_EQ(r.status, 0) << in << ": " << r.err;
      EXPECT_NE(r.out.find(": " + std::to_string(total) + " examples, " +
                           std::to_string(s.features) + " features, "),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find(" nonzeros, " + std::to_string(s.positive) + " positive"),
                std::string::npos)
          << r.out;
      RunResult t = run(SORVEX_BIN, {"-epochs", "1", out});
      EXPECT_EQ(t.status, 0) << t.err;
      EXPECT_NE(t.out.find("Read " + std::to_string(s.positive) + "+" + std::to_string(s.negative) +
                           "=" + std::to_string(total) + " examples."),
                std::string::npos)
          << s.file << form << "\n"
          << t.out;
      EXPECT_NE(t.out.find("Number of features " + std::to_string(s.features) + "."),
                std::string::npos)
          << s.file << form << "\n"
          << t.out;
    }
  }
}

TEST(ConvertRealData, RcvTextRoundTripsExactly) {
  std::string in = std::string(SORVEX_SHARED_DATA) + "/rcv1.train.svm.gz";
  if (!fs::exists(in)) GTEST_SKIP() << "no shared data";
  std::string d = scratch_dir();
  // The source's values have 8 significant digits, which the .dat.gz text keeps.
  ASSERT_EQ(convert({in, d + "/a.dat.gz"}).status, 0);
  ASSERT_EQ(convert({d + "/a.dat.gz", d + "/b.bin.gz"}).status, 0);
  ASSERT_EQ(convert({d + "/b.bin.gz", d + "/c.dat.gz"}).status, 0);
  ASSERT_EQ(convert({d + "/c.dat.gz", d + "/d.svm"}).status, 0);
  // As in the small round trip, the second text file went through the binary form, so equal text
  // shows that the binary step lost nothing.
  EXPECT_EQ(read_gz(d + "/a.dat.gz"), read_gz(d + "/c.dat.gz"));
  std::vector<Example> source = read_libsvm(in);
  ASSERT_EQ(source.size(), 1249u);
  EXPECT_EQ(read_libsvm(d + "/d.svm"), source);
  EXPECT_EQ(read_sorvex(d + "/b.bin.gz"), source);
}

TEST(ConvertRealData, TrainAndTestSetsMakeAReport) {
  std::string data = SORVEX_SHARED_DATA;
  if (!fs::exists(data + "/a9a.train.svm.gz")) GTEST_SKIP() << "no shared data";
  std::string d = scratch_dir();
  ASSERT_EQ(convert({data + "/a9a.train.svm.gz", d + "/a9a.train.bin.gz"}).status, 0);
  ASSERT_EQ(convert({data + "/a9a.test.svm.gz", d + "/a9a.test.bin.gz"}).status, 0);
  RunResult r = run(SORVEX_BIN, {"-epochs", "2", d + "/a9a.train.bin.gz", d + "/a9a.test.bin.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  // These are the counts of the second file, the test set; its 3846 positives and 12435 negatives
  // match the table above.
  EXPECT_NE(r.out.find("Read 3846+12435=16281 examples."), std::string::npos) << r.out;
  // A linear model reaches about 15% test error on this set.
  const std::string tag = "test:  Misclassification: ";
  // Searches from the end, because the report may be printed after each of the two epochs and the
  // last one is wanted.
  size_t at = r.out.rfind(tag);
  ASSERT_NE(at, std::string::npos) << r.out;
  // strtod stops at the first character that is not part of the number. The bounds are in percent,
  // so an error rate printed as a fraction such as 0.15 would fail the lower one.
  double err = std::strtod(r.out.c_str() + at + tag.size(), nullptr);
  EXPECT_GT(err, 10);
  EXPECT_LT(err, 20);
}

}  // namespace
