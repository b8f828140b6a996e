// Tests of sorvex-gendata: reproducibility, agreement of the two file forms,
// the shape of the rows and labels, and its handling of bad input and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

namespace {

struct Example {
  int label = 0;
  std::vector<std::pair<int32_t, float>> pairs;
  // Values are compared by their bits, so 0.0 and -0.0 count as different and a NaN equals a NaN
  // with the same bits. The size check comes first because the loop indexes both vectors by the
  // same i.
  bool operator==(const Example &o) const {
    if (label != o.label || pairs.size() != o.pairs.size()) return false;
    for (size_t i = 0; i < pairs.size(); i++)
      if (pairs[i].first != o.pairs[i].first ||
          std::memcmp(&pairs[i].second, &o.pairs[i].second, sizeof(float)) != 0)
        return false;
    return true;
  }
};

// Reads the text form strictly: "1" or "-1", then " index:value" pairs and a
// line feed. Values go through double and then float, as the loader reads them.
std::vector<Example> parse_text(const std::string &text) {
  std::vector<Example> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // Requiring the final line feed catches a file cut off in the middle of its last line. Empty
    // text has no lines and gives an empty vector.
    if (eol == std::string::npos) throw std::runtime_error("last line has no line feed");
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    Example e;
    size_t at;
    // compare() clamps its length to the line, so an empty or one-character line is handled here
    // and an empty one ends as a bad label. A line such as "10 ..." passes the "1" test but fails
    // at the space check below.
    if (line.compare(0, 2, "-1") == 0) {
      e.label = -1;
      at = 2;
    } else if (line.compare(0, 1, "1") == 0) {
      e.label = 1;
      at = 1;
    } else {
      throw std::runtime_error("bad label in: " + line);
    }
    // On each pass at stands on the space before a pair. For "1 3:0.5" at is 1, colon is 3 and
    // next is 7, which gives idx "3" and val "0.5"; at then becomes 7, the line's length, and the
    // loop ends.
    while (at < line.size()) {
      if (line[at] != ' ') throw std::runtime_error("expected one space in: " + line);
      size_t colon = line.find(':', at);
      size_t next = line.find(' ', at + 1);
      if (next == std::string::npos) next = line.size();
      // A colon beyond next belongs to a later pair, so this one has none. That is how a doubled
      // space is rejected: the second space becomes next, ahead of any colon. A trailing space
      // fails because no colon follows it.
      if (colon == std::string::npos || colon > next)
        throw std::runtime_error("bad pair in: " + line);
      std::string idx = line.substr(at + 1, colon - at - 1);
      std::string val = line.substr(colon + 1, next - colon - 1);
      char *end = nullptr;
      long i = std::strtol(idx.c_str(), &end, 10);
      // strtol leaves end at the first character it did not use, so a nonzero *end means trailing
      // junk. An empty string would leave end on the terminator and look valid, hence the separate
      // empty() test. The value below is checked the same way.
      if (idx.empty() || *end) throw std::runtime_error("bad index in: " + line);
      double v = std::strtod(val.c_str(), &end);
      if (val.empty() || *end) throw std::runtime_error("bad value in: " + line);
      e.pairs.emplace_back(static_cast<int32_t>(i), static_cast<float>(v));
      at = next;
    }
    out.push_back(e);
  }
  return out;
}

// Shifting bytes into place gives the same number on hosts of either byte order, and the cast to
// unsigned char keeps bytes of 0x80 and up from being sign-extended. Bytes 2C 01 00 00 give 44 +
// 256 = 300. The caller must have checked that four bytes remain at this position.
uint32_t le32(const std::string &b, size_t at) {
  uint32_t x = 0;
  for (int k = 0; k < 4; k++) x |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
  return x;
}

// Records follow each other with no file header: a label byte, a four-byte pair count, then eight
// bytes per pair, index first and float bits second. A record with two pairs therefore takes 5 +
// 16 = 21 bytes. Empty input gives no examples.
std::vector<Example> decode_binary(const std::string &b) {
  std::vector<Example> out;
  size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 5) throw std::runtime_error("record header cut short");
    Example e;
    unsigned char lab = static_cast<unsigned char>(b[at]);
    if (lab > 1) throw std::runtime_error("label byte is neither 0 nor 1");
    e.label = lab ? 1 : -1;
    int32_t n = static_cast<int32_t>(le32(b, at + 1));
    at += 5;
    // The sign test must come first, since a negative n cast to size_t would become a huge number.
    // The subtraction cannot wrap because the header check above guaranteed the five bytes that at
    // has just moved past.
    if (n < 0 || b.size() - at < 8 * static_cast<size_t>(n))
      throw std::runtime_error("pairs cut short");
    for (int32_t j = 0; j < n; j++, at += 8) {
      uint32_t bits = le32(b, at + 4);
      float v;
      // Copying the bits keeps the stored float exactly, which the bitwise comparison in Example
      // relies on; a numeric cast would convert the integer instead.
      std::memcpy(&v, &bits, 4);
      e.pairs.emplace_back(static_cast<int32_t>(le32(b, at)), v);
    }
    out.push_back(e);
  }
  return out;
}

// The suffix alone picks the decoder, and any name not ending in .bin.gz is read as text. The
// length test keeps size() - 7 from wrapping round on a short path.
std::vector<Example> read_set(const std::string &path) {
  std::string data = read_gz(path);
  return path.size() > 7 && path.compare(path.size() - 7, 7, ".bin.gz") == 0
             ? decode_binary(data)
             : parse_text(data);
}

// Returns the file as stored, still compressed, so that tests can compare the gzip wrapping as
// well as the data inside it.
std::string raw_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

RunResult gen(std::vector<std::string> args) { return run(SORVEX_GENDATA_BIN, args); }

// Runs the generator and expects it to succeed.
void make(const std::vector<std::string> &args) {
  RunResult r = gen(args);
  // A fatal assertion returns only from this function, which must be void for that reason; the
  // calling test carries on after the recorded failure.
  ASSERT_EQ(r.status, 0) << r.err;
}

// Gives bare names without the directory. The iteration order is unspecified, so a caller
// expecting several entries would have to sort them; the tests here expect none or one.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename());
  return v;
}

TEST(GendataReproducible, SameSeedSameBytesOtherSeedDiffers) {
  std::string d = scratch_dir();
  for (const std::string form : {".dat.gz", ".bin.gz"}) {
    SCOPED_TRACE(form);
    std::string a = d + "/a" + form, b = d + "/b" + form, c = d + "/c" + form;
    make({"--examples", "200", "--seed", "7", a});
    make({"--examples", "200", "--seed", "7", b});
    make({"--examples", "200", "--seed", "8", c});
    // Equal seeds must match down to the compressed bytes. The other seed is compared after
    // decompression, so a difference in the gzip wrapping alone cannot satisfy the check.
    EXPECT_EQ(raw_bytes(a), raw_bytes(b));
    EXPECT_NE(read_gz(a), read_gz(c));
  }
}

TEST(GendataReproducible, TestSetLeavesTrainingFileAloneAndHoldsNewRows) {
  std::string d = scratch_dir();
  // Neither run passes --seed, so the comparison also needs the default seed to be the same from
  // run to run.
  make({"--examples", "200", d + "/alone.dat.gz"});
  make({"--examples", "200", "--test-examples", "100", d + "/train.dat.gz", d + "/test.dat.gz"});
  EXPECT_EQ(read_gz(d + "/alone.dat.gz"), read_gz(d + "/train.dat.gz"));

  std::vector<Example> train = read_set(d + "/train.dat.gz");
  std::vector<Example> test = read_set(d + "/test.dat.gz");
  ASSERT_EQ(test.size(), 100u);
  // Only the pairs are compared, so a training row that came back with the opposite label would
  // still count as a copy.
  int copies = 0;
  for (const Example &t : test)
    for (const Example &x : train)
      if (t.pairs == x.pairs) copies++;
  EXPECT_EQ(copies, 0);
}

TEST(GendataForms, TextAndBinaryHoldTheSameExamples) {
  std::string d = scratch_dir();
  std::vector<std::string> opts = {"--examples", "300", "--test-examples", "120", "--seed", "11"};
  std::vector<std::string> t = opts, b = opts;
  t.insert(t.end(), {d + "/tr.dat.gz", d + "/te.dat.gz"});
  b.insert(b.end(), {d + "/tr.bin.gz", d + "/te.bin.gz"});
  make(t);
  make(b);
  for (const std::string name : {"/tr", "/te"}) {
    SCOPED_TRACE(name);
    std::vector<Example> text = read_set(d + name + ".dat.gz");
    std::vector<Example> bin = read_set(d + name + ".bin.gz");
    ASSERT_EQ(text.size(), name == std::string("/tr") ? 300u : 120u);
    ASSERT_EQ(text.size(), bin.size());
    // Equality is by bits, so the text form must print enough digits for each float to survive the
    // trip through decimal. The size assertions above keep bin[i] in range.
    for (size_t i = 0; i < text.size(); i++) EXPECT_TRUE(text[i] == bin[i]) << "example " << i;
  }
}

struct Shape {
  int features, nnz;
  bool mean_near_nnz;  // false where capping at --features pulls the mean down
};

TEST(GendataRows, TfIdfLikeRowsAndTheirSummary) {
  // With 50 features and nnz 50 a row has at most 50 distinct indexes, so no longer rows can
  // balance the shorter ones. With nnz 1 the mean cannot fall below 1, because empty rows are not
  // allowed.
  const Shape shapes[] = {{47152, 70, true}, {1000, 30, true}, {50, 50, false},
                          {47152, 1, false}, {1, 1, false}};
  for (const Shape &s : shapes) {
    SCOPED_TRACE("features " + std::to_string(s.features) + " nnz " + std::to_string(s.nnz));
    std::string d = scratch_dir(), f = d + "/s.bin.gz";
    const int n = 300;
    RunResult r = gen({"--examples", std::to_string(n), "--features", std::to_string(s.features),
                       "--nnz", std::to_string(s.nnz), "--seed", "3", f});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Example> xs = read_set(f);
    ASSERT_EQ(xs.size(), static_cast<size_t>(n));

    long total = 0, positive = 0;
    std::map<int32_t, int> df;
    for (size_t i = 0; i < xs.size(); i++) {
      const Example &x = xs[i];
      ASSERT_FALSE(x.pairs.empty()) << "example " << i;
      double sumsq = 0;
      for (size_t j = 0; j < x.pairs.size(); j++) {
        auto [idx, v] = x.pairs[j];
        ASSERT_GE(idx, 0);
        ASSERT_LT(idx, s.features);
        if (j > 0) {
          // Strictly rising indexes also rule out duplicates within a row, so df below counts rows
          // and not just occurrences.
          ASSERT_LT(x.pairs[j - 1].first, idx) << "example " << i;
        }
        ASSERT_TRUE(std::isfinite(v) && v > 0) << "example " << i << " value " << v;
        sumsq += static_cast<double>(v) * v;
        df[idx]++;
      }
      // Each row must have unit Euclidean length. The tolerance leaves room for the values having
      // been rounded to float, while the sum itself is kept in double.
      ASSERT_NEAR(sumsq, 1.0, 1e-5) << "example " << i;
      total += static_cast<long>(x.pairs.size());
      positive += x.label > 0;
    }
    if (s.mean_near_nnz) {
      // The allowed band is 15 percent either way: 59.5 to 80.5 for nnz 70, and 25.5 to 34.5 for
      // nnz 30.
      EXPECT_NEAR(static_cast<double>(total) / n, s.nnz, 0.15 * s.nnz);
    }
    if (s.features == 1) {
      // Index 0 is the only one possible here and no row is empty, so each row has exactly one
      // pair and the total equals the number of rows.
      EXPECT_EQ(total, n);
    }
    if (s.features > 10000 && s.nnz > 10) {
      // Popular features recur across rows; uniform draws would give each
      // feature about n * nnz / features = 0.45 rows.
      int top = 0;
      for (const auto &kv : df) top = std::max(top, kv.second);
      // Only the first shape gets here. Some feature must occur in more than 60 of the 300 rows.
      EXPECT_GT(top, n / 5);
    }
    // The expected summary is rebuilt from the decoded file, so the printed counts must agree with
    // what was written. Comparing the whole of stdout also rejects any extra output.
    EXPECT_EQ(r.out, f + ": " + std::to_string(n) + " examples, " + std::to_string(positive) +
                         " positive, " + std::to_string(total) + " nonzeros\n");
  }
}

TEST(GendataLabels, PositiveFractionIsNearHalf) {
  for (const std::string seed : {"1", "2", "3"}) {
    for (const std::string nnz : {"70", "5"}) {
      SCOPED_TRACE("seed " + seed + " nnz " + nnz);
      std::string f = scratch_dir() + "/l.bin.gz";
      make({"--examples", "400", "--seed", seed, "--nnz", nnz, f});
      int positive = 0;
      for (const Example &x : read_set(f)) positive += x.label > 0;
      // The band runs from 140 to 240 positives out of 400. Short rows of about 5 features are
      // tried as well as long ones.
      EXPECT_GE(positive, 0.35 * 400);
      EXPECT_LE(positive, 0.60 * 400);
    }
  }
}

TEST(GendataLabels, NoiseFlipsAboutThatFractionOfOtherwiseEqualRows) {
  struct Case {
    std::string noise;
    double lo, hi;
  };
  // The bounds are fractions of 400 rows: 4 to 40 flips for noise 0.05, 48 to 112 for 0.2, and
  // exactly 400 for 1, where every label must change.
  const Case cases[] = {{"0.05", 0.01, 0.10}, {"0.2", 0.12, 0.28}, {"1", 1.0, 1.0}};
  std::string d = scratch_dir();
  make({"--examples", "400", "--noise", "0", "--seed", "5", d + "/clean.bin.gz"});
  std::vector<Example> clean = read_set(d + "/clean.bin.gz");
  for (const Case &c : cases) {
    SCOPED_TRACE("noise " + c.noise);
    std::string f = d + "/noisy" + c.noise + ".bin.gz";
    make({"--examples", "400", "--noise", c.noise, "--seed", "5", f});
    std::vector<Example> noisy = read_set(f);
    ASSERT_EQ(noisy.size(), clean.size());
    int flipped = 0;
    for (size_t i = 0; i < clean.size(); i++) {
      // Changing the noise must leave the rows themselves untouched for a given seed. Without
      // that, comparing labels row by row would not measure flips.
      ASSERT_TRUE(noisy[i].pairs == clean[i].pairs) << "example " << i;
      flipped += noisy[i].label != clean[i].label;
    }
    EXPECT_GE(flipped, c.lo * 400);
    EXPECT_LE(flipped, c.hi * 400);
  }
}

TEST(GendataCommandLine, HelpListsEveryOption) {
  RunResult r = gen({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char *opt : {"--examples", "--test-examples", "--features", "--nnz", "--seed",
                          "--noise", "--progress", "--quiet", "--help", "test-output"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

// Progress on stderr: on a terminal a line kept up to date and blanked
// before the counts; with --progress elsewhere a line each tenth of a file;
// none with -q. The counts on stdout and the files are the same in every case.
TEST(GendataCommandLine, ProgressShowsOnATerminalAndAsLinesElsewhere) {
  std::string d = scratch_dir();
  // more is taken by value, so the options of a row are left unchanged. The name keeps the outputs
  // of each run apart within the one directory.
  auto args = [&d](std::vector<std::string> more, const std::string &name) {
    more.insert(more.end(), {"--examples", "600", "--test-examples", "300", "--features", "100",
                             "--nnz", "5", d + "/" + name + ".dat.gz",
                             d + "/" + name + ".test.dat.gz"});
    return more;
  };
  RunResult plain = gen(args({}, "plain"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  // The quiet rows show that -q wins both on a terminal and over an explicit progress option. The
  // last row also uses the single-dash spelling -progress.
  struct Row {
    const char *name;
    std::vector<std::string> options;
    bool terminal;
  } rows[] = {{"terminal", {}, true},
              {"lines", {"--progress"}, false},
              {"quiet", {"-q"}, true},
              {"quiet lines", {"--quiet", "-progress"}, false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> a = args(r.options, r.name);
    RunResult got = r.terminal ? run_on_terminal(SORVEX_GENDATA_BIN, a) : gen(a);
    ASSERT_EQ(got.status, 0) << got.err;
    std::string counts = plain.out;
    // The counts mention the output paths, so the plain run's names are swapped for this run's
    // before comparing; "/plain" is the 6 characters added to d.size(). The loop ends because no
    // row name starts with "plain"; one that did would be found again forever.
    for (size_t at; (at = counts.find(d + "/plain")) != std::string::npos;)
      counts.replace(at, d.size() + 6, d + "/" + r.name);
    EXPECT_EQ(got.out, counts);
    for (const char *file : {".dat.gz", ".test.dat.gz"})
      EXPECT_EQ(raw_bytes(d + "/" + r.name + file), raw_bytes(d + "/plain" + file)) << file;
    std::string train = d + "/" + r.name + ".dat.gz", test = d + "/" + r.name + ".test.dat.gz";
    if (std::string(r.name) == "terminal") {
      // The leading carriage return shows that the line was redrawn in place. Text after the
      // percentage is not checked.
      EXPECT_NE(got.err.find("\r" + train + ": 600 of 600 examples (100%), "), std::string::npos)
          << got.err;
      EXPECT_NE(got.err.find("\r" + test + ": 300 of 300 examples (100%), "), std::string::npos)
          << got.err;
      EXPECT_EQ(terminal_screen(got.err), std::vector<std::string>()) << got.err;
    } else if (std::string(r.name) == "lines") {
      // The percentages are rounded: 256 of 600 is 42.7, shown as 43, and 512 of 600 is 85.3,
      // shown as 85. The test file starts its own count, so its first batch of 256 out of 300
      // already stands at 85.
      std::vector<std::string> ls = lines(got.err);
      // 600 examples in batches of 256: past 4/10 at 256, 8/10 at 512, the end.
      const std::vector<std::string> want = {train + ": 256 of 600 examples (43%), ",
                                             train + ": 512 of 600 examples (85%), ",
                                             train + ": 600 of 600 examples (100%), ",
                                             test + ": 256 of 300 examples (85%), ",
                                             test + ": 300 of 300 examples (100%), "};
      ASSERT_EQ(ls.size(), want.size()) << got.err;
      // rfind with position 0 can match only at the start of the line, so this is a prefix test
      // and the rest of each line is left open.
      for (size_t k = 0; k < want.size(); k++)
        EXPECT_EQ(ls[k].rfind("sorvex-gendata: " + want[k], 0), 0u) << ls[k];
    } else {
      EXPECT_EQ(got.err, "");
    }
  }
}

TEST(GendataCommandLine, EqualsFormMatchesSeparateValue) {
  std::string d = scratch_dir();
  make({"--examples=50", "--seed=9", "--nnz=20", d + "/a.dat.gz"});
  make({"--examples", "50", "--seed", "9", "--nnz", "20", d + "/b.dat.gz"});
  EXPECT_EQ(read_gz(d + "/a.dat.gz"), read_gz(d + "/b.dat.gz"));
  // Two runs that both ignored the options would also match each other, so the row count shows
  // that --examples was really read.
  EXPECT_EQ(read_set(d + "/a.dat.gz").size(), 50u);
}

TEST(GendataCommandLine, BadCommandLinesGiveUsageAndTheUsageStatus) {
  // Several cases sit just past a limit: 2147483648 is one more than a signed 32-bit integer
  // holds, 18446744073709551616 is 2 to the 64th, and nnz 11 exceeds 10 features. Others cover the
  // suffix being case-sensitive, one path given for both outputs, and a test file and its count
  // given one without the other.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--bogus", "OUT.dat.gz"},
      {"--examples"},
      {"OUT.dat.gz", "--examples"},
      {"--examples", "ten", "OUT.dat.gz"},
      {"--examples", "-5", "OUT.dat.gz"},
      {"--examples", "12x", "OUT.dat.gz"},
      {"--features", "0", "OUT.dat.gz"},
      {"--features", "2147483648", "OUT.dat.gz"},
      {"--nnz", "0", "OUT.dat.gz"},
      {"--features", "10", "--nnz", "11", "OUT.dat.gz"},
      {"--noise", "1.5", "OUT.dat.gz"},
      {"--noise", "-0.1", "OUT.dat.gz"},
      {"--noise", "nan", "OUT.dat.gz"},
      {"--seed", "18446744073709551616", "OUT.dat.gz"},
      {"OUT.gz"},
      {"OUT.DAT.GZ"},
      {"OUT.dat.gz", "TEST.txt", "--test-examples", "5"},
      {"--test-examples", "5", "OUT.dat.gz"},
      {"OUT.dat.gz", "TEST.dat.gz"},
      {"--test-examples", "0", "OUT.dat.gz", "TEST.dat.gz"},
      {"--test-examples", "5", "OUT.dat.gz", "OUT.dat.gz"},
      {"OUT.dat.gz", "TEST.dat.gz", "MORE.dat.gz"},
  };
  for (std::vector<std::string> args : bad) {
    std::string d = scratch_dir(), shown;
    for (std::string &a : args) {
      // OUT, TEST and MORE stand for files in the scratch directory, so a run that wrongly wrote
      // something would leave it where entries() finds it. args is a copy, which is why it can be
      // rewritten here.
      for (const std::string name : {"OUT", "TEST", "MORE"})
        if (a.compare(0, name.size(), name) == 0) a = d + "/" + a;
      shown += " " + a;
    }
    SCOPED_TRACE(shown);
    RunResult r = gen(args);
    // Status 10 marks a usage error, as against 12 for a failed write in the tests below. The
    // usage text must go to stderr, with stdout left empty.
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.err.find("Usage: sorvex-gendata"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(entries(d).empty());
  }
}

TEST(GendataFailures, MissingDirectoryIsAWriteFailure) {
  std::string f = scratch_dir() + "/no/such/dir/x.dat.gz";
  RunResult r = gen({"--examples", "10", f});
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
}

// A file size limit makes the writes fail part way (in the final flush for a
// small set, in the middle for a larger one); the earlier file must survive
// and no temporary file may be left behind. The limit's signal is the
// program's to ignore.
TEST(GendataFailures, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  for (const std::string n : {"100", "5000"}) {
    for (const std::string form : {".dat.gz", ".bin.gz"}) {
      SCOPED_TRACE(n + " examples, " + form);
      std::string d = scratch_dir(), f = d + "/x" + form;
      write_file(f, "old contents");
      // With sh -c the arguments after the script become $0 and $1, so the paths need no quoting
      // of their own. exec replaces the shell but keeps the limit, so the status and stderr seen
      // are the program's.
      std::string script = "ulimit -f 16; exec \"$0\" --examples " + n + " \"$1\"";
      RunResult r = run("/bin/sh", {"-c", script, SORVEX_GENDATA_BIN, f});
      EXPECT_EQ(r.status, 12) << r.err;
      EXPECT_EQ(r.err, "sorvex-gendata: cannot write " + f + ": File too large\n");
      EXPECT_EQ(raw_bytes(f), "old contents");
      // The listing must hold just the original name, which shows that the temporary file was
      // removed.
      EXPECT_EQ(entries(d), std::vector<std::string>{"x" + form});
    }
  }
}

TEST(GendataFailures, FailedTestFileRemovesTheFinishedTrainingTemporary) {
  std::string d = scratch_dir();
  // The limit applies to each file separately: 10 training rows fit under it and 5000 test rows do
  // not, so the failure comes after the training data is complete. An ignored signal stays ignored
  // across exec.
  std::string script = "trap '' XFSZ; ulimit -f 64; exec \"$0\" --examples 10 --test-examples 5000 \"$1\" \"$2\"";
  RunResult r = run("/bin/sh", {"-c", script, SORVEX_GENDATA_BIN, d + "/tr.dat.gz", d + "/te.dat.gz"});
  EXPECT_EQ(r.status, 12) << r.err;
  EXPECT_NE(r.err.find("cannot write " + d + "/te.dat.gz"), std::string::npos) << r.err;
  // Not even the training file may appear, although its data was complete: when the second output
  // fails, neither is put in place.
  EXPECT_TRUE(entries(d).empty());
}

}  // namespace
