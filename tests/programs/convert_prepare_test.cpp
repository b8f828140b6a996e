// Tests of what sorvex-convert does to prepare data for sorvex: the labels
// of LIBSVM files turned into two classes or refused, the seeded shuffle,
// and the scaling of features with its factors file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convert_support.h"
#include "run.h"

namespace {

// Runs the converter on small inputs written into a scratch folder and judges each run by its exit
// status, its messages and the outputs read back. Inputs are built so that the right answer can be
// worked out apart from the converter: label lists with known counts, values that number their own
// line, and random data whose factors are measured here. The helpers turn outputs into plain
// vectors and maps, while the shuffle and the factors are computed again in this code as a
// reference. Later steps of a test often read files that earlier steps wrote, so their order
// matters. The checks on folder listings need a folder that holds nothing else, and catch outputs
// or temporaries left behind.
std::vector<int> labels_of(const std::string &path) {
  std::vector<int> v;
  for (const Example &e : read_any(path)) v.push_back(e.label);
  return v;
}

// One "label 1:1" line per label.
std::string labelled(const std::vector<std::string> &labels) {
  std::string s;
  for (const std::string &l : labels) s += l + " 1:1\n";
  return s;
}

// The rows pin down the rule for classes. Labels are compared as numbers, so 2, +2 and 2.0 are one
// label. Of two labels the larger becomes +1, even if both lie on one side of zero: -1 becomes +1
// beside -2. A single label goes by its sign, with 0 as -1. Three or more are refused with status
// 13 unless --positive names one, and then every other label becomes -1.
TEST(ConvertLabels, TwoClassesAreMadeOfTwoLabelsAndMoreAreRefused) {
  struct Row {
    const char *name;
    std::vector<std::string> labels;
    std::vector<std::string> options;
    int status;
    std::vector<int> expect;  // the labels written, when status is 0
    const char *out;          // expected in stdout (0: exit status 0), or in stderr
    const char *warning;      // expected in stderr, or ""
  } rows[] = {
      {"plus and minus one", {"+1", "-1", "1", "-1.0"}, {}, 0, {1, -1, 1, -1}, "", ""},
      {"zero and one", {"0", "1", "1", "0"}, {}, 0, {-1, 1, 1, -1},
       "label 1 became +1 (2 examples), label 0 became -1 (2 examples)", ""},
      {"one and two", {"1", "2", "2", "1", "+2.0"}, {}, 0, {-1, 1, 1, -1, 1},
       "label 2 became +1 (3 examples), label 1 became -1 (2 examples)", ""},
      {"both below zero", {"-2", "-1", "-1"}, {}, 0, {-1, 1, 1},
       "label -1 became +1 (2 examples), label -2 became -1 (1 example)", ""},
      {"three labels", {"1", "2", "3", "2", "3", "3"}, {}, 13, {},
       "has 3 labels, and sorvex takes two classes: 1 (1 example), 2 (2 examples), 3 (3 "
       "examples). Name the +1 class with --positive L",
       ""},
      {"six labels", {"1", "2", "3", "4", "5", "6", "6"}, {}, 13, {},
       "has 6 labels, and sorvex takes two classes: 1 (1 example), 2 (1 example), 3 (1 example), "
       "4 (1 example), 5 (1 example), and 1 more label.",
       ""},
      {"one class above zero", {"2", "2", "2"}, {}, 0, {1, 1, 1}, "",
       "warning: all 3 examples are in one class (+1): every one has label 2"},
      {"one class at zero", {"0", "0"}, {}, 0, {-1, -1}, "",
       "warning: all 2 examples are in one class (-1): every one has label 0"},
      {"one versus rest", {"1", "2", "3", "2", "+2", "2.0", "4"}, {"--positive", "2"}, 0,
       {-1, 1, -1, 1, 1, 1, -1}, "", ""},
      {"minus one as the class", {"+1", "-1", "-1"}, {"--positive=-1"}, 0, {-1, 1, 1}, "", ""},
      {"a class nobody has", {"1", "2", "3"}, {"--positive", "5"}, 0, {-1, -1, -1}, "",
       "warning: all 3 examples are in one class (-1): no example has label 5"},
  };
  for (const Row &r : rows) {
    // --scale holds the examples for a second pass, which takes its labels
    // apart from the first; every value here is 1 and stays so.
    for (bool held : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (held ? ", held" : ""));
      std::string d = scratch_dir();
      write_file(d + "/in.svm", labelled(r.labels));
      std::vector<std::string> args = r.options;
      if (held) args.push_back("--scale");
      args.insert(args.end(), {d + "/in.svm", d + "/out.bin.gz"});
      // Output to .bin.gz has room for two classes only, which is why three labels are an error
      // here, while LIBSVM text output may keep them.
      RunResult c = convert(args);
      ASSERT_EQ(c.status, r.status) << c.err;
      // A refused run must leave nothing but the input, neither an output nor a temporary. Its
      // message is looked for in stderr, and the checks of the written labels are skipped as there
      // are none.
      if (r.status) {
        EXPECT_NE(c.err.find(r.out), std::string::npos) << c.err;
        EXPECT_EQ(names_in(d), std::vector<std::string>{"in.svm"});
        continue;
      }
      EXPECT_EQ(labels_of(d + "/out.bin.gz"), r.expect);
      // The added line end makes sure that the message stops where the row says, with no further
      // label after it. An empty text means that no label was renamed or that --positive chose the
      // class, and then no line may speak of a label that became another.
      if (*r.out)
        EXPECT_NE(c.out.find(std::string(r.out) + "\n"), std::string::npos) << c.out;
      else
        EXPECT_EQ(c.out.find("became"), std::string::npos) << c.out;
      // Without an expected warning stderr must be empty, so that any new message on a normal run
      // fails here.
      if (*r.warning)
        EXPECT_NE(c.err.find(r.warning), std::string::npos) << c.err;
      else
        EXPECT_EQ(c.err, "");
    }
  }
}

TEST(ConvertLabels, ManyLabelsAreCountedAtLeast) {
  std::string d = scratch_dir();
  std::vector<std::string> labels;
  // Labels run from 0 to 69, and the last 30 lines repeat 0 to 29. So 0 and 1 each occur twice, at
  // k = 0 and 70 and at k = 1 and 71.
  for (int k = 0; k < 100; k++) labels.push_back(std::to_string(k % 70));
  write_file(d + "/in.svm", labelled(labels));
  RunResult r = convert({d + "/in.svm", d + "/out.dat.gz"});
  EXPECT_EQ(r.status, 13);
  EXPECT_NE(r.err.find("has more than 64 labels, and sorvex takes two classes: 0 (at least 2 "
                       "examples), 1 (at least 2 examples), "),
            std::string::npos)
      << r.err;
  // More than 64 labels means at least 65. The message names five of them, which leaves 65 - 5 =
  // 60, although the file really has 70.
  EXPECT_NE(r.err.find(", and at least 60 more labels."), std::string::npos) << r.err;
}

// The labels and values of LIBSVM text lines "label 1:value".
std::vector<std::pair<std::string, std::string>> label_values(const std::string &text) {
  std::vector<std::pair<std::string, std::string>> v;
  for (const std::string &line : lines(text)) {
    size_t blank = line.find(' ');
    // Works for lines with exactly one pair, as anything after the first colon is taken as the
    // value. On a line without a colon npos + 1 wraps to 0, and the whole line would come back as
    // the value.
    v.emplace_back(line.substr(0, blank), line.substr(line.find(':') + 1));
  }
  return v;
}

// More than two labels are written as they were read into LIBSVM text, on
// every path (read twice, held, cut short by --max, shuffled, scaled); a
// sorvex form and a pipe that would have to be read twice are refused.
TEST(ConvertLabels, MoreThanTwoLabelsStayAsWrittenInLibsvmText) {
  std::string d = scratch_dir();
  // The labels as spelled in the input and as expected in the output. The number is kept but not
  // the spelling: 2.50 comes out as 2.5 and +7 as 7.
  const char *written[] = {"3", "1", "2.50", "+7", "-1"}, *shortest_text[] = {"3", "1", "2.5", "7",
                                                                              "-1"};
  std::string in, two;
  std::vector<std::pair<std::string, std::string>> want;
  for (int k = 0; k < 3000; k++) {
    // Each value is its line's number counted from 1, so an output line can be traced back to its
    // input line after a shuffle.
    std::string value = std::to_string(k + 1);
    in += std::string(written[k % 5]) + " 1:" + value + "\n";
    // The second file has the same values in the same order but only the labels +1 and -1, so that
    // it takes the usual way for two classes and can serve as the reference for the shuffle.
    two += std::string(k % 5 ? "-1" : "+1") + " 1:" + value + "\n";
    want.emplace_back(shortest_text[k % 5], value);
  }
  write_gz(d + "/in.svm.gz", in);
  write_file(d + "/two.svm", two);
  struct Row {
    const char *name;
    std::vector<std::string> options;
    size_t examples;
  } rows[] = {{"read twice", {}, 3000}, {"held", {"--shuffle", "--seed", "3"}, 3000},
              {"cut short", {"--max", "4"}, 4}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {d + "/in.svm.gz", d + "/out.txt"});
    RunResult c = convert(args);
    ASSERT_EQ(c.status, 0) << c.err;
    // Every line has one pair, so the nonzeros equal the examples. The expected feature count is 2
    // although index 1 is the only one in use.
    EXPECT_NE(c.out.find("out.txt: " + std::to_string(r.examples) +
                         " examples, 2 features, " + std::to_string(r.examples) +
                         " nonzeros, labels as written\n"),
              std::string::npos)
        << c.out;
    // The five labels take turns, which gives 3000 / 5 = 600 examples each. With --max 4 the run
    // sees only the first four lines, and so never meets the label -1.
    EXPECT_NE(c.out.find(r.examples > 4 ? "kept 5 labels as written: 3 (600 examples), 1 (600 "
                                          "examples), 2.5 (600 examples), 7 (600 examples), -1"
                                        : "kept 4 labels as written"),
              std::string::npos)
        << c.out;
    auto got = label_values(read_gz(d + "/out.txt"));
    ASSERT_EQ(got.size(), r.examples);
    // These two runs keep the input order. For --max only the first 4 entries of the 3000 in want
    // are compared, since the comparison ends with got.
    if (r.options.empty() || r.options[0] == "--max") {
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
      continue;
    }
    // The same permutation as the shuffle of two labels.
    args = r.options;
    args.insert(args.end(), {d + "/two.svm", d + "/two.out.svm"});
    ASSERT_EQ(convert(args).status, 0);
    auto order = label_values(read_gz(d + "/two.out.svm"));
    for (size_t k = 0; k < got.size(); k++) {
      // The value at place k in the shuffled reference tells which input line landed there. A
      // value of 1500, for example, came from want[1499], and the run with five labels must have
      // that same line at place k.
      size_t from = std::stoul(order[k].second) - 1;
      ASSERT_EQ(got[k], want[from]) << k;
    }
  }
  // Scaled: the values divided, the labels kept.
  ASSERT_EQ(convert({"--scale", d + "/in.svm.gz", d + "/scaled.svm"}).status, 0);
  auto scaled = label_values(read_gz(d + "/scaled.svm"));
  ASSERT_EQ(scaled.size(), 3000u);
  EXPECT_EQ(scaled[4].first, "-1");
  EXPECT_EQ(scaled[2999].second, "1");
  EXPECT_EQ(scaled[1499], (std::pair<std::string, std::string>{"-1", "0.5"}));

  RunResult form = convert({d + "/in.svm.gz", d + "/out.bin.gz"});
  EXPECT_EQ(form.status, 13);
  EXPECT_NE(form.err.find("has 5 labels, and sorvex takes two classes: 3 (600 examples), 1 (600 "
                          "examples), 2.5 (600 examples), 7 (600 examples), -1 (600 examples). "
                          "Name the +1 class with --positive L (every other label becomes -1); "
                          "LIBSVM text outputs keep the labels as written"),
            std::string::npos)
      << form.err;
  RunResult pipe = run("/bin/sh", {"-c", "printf '1 1:1\\n2 1:1\\n3 1:1\\n' | exec \"$0\" "
                                        "/dev/stdin \"$1\"",
                                   SORVEX_CONVERT_BIN, d + "/p.svm"});
  // Status 10 rather than 13: the labels themselves are allowed in text output, but that there are
  // more than two shows only once the pipe has been read, and it cannot be rewound.
  EXPECT_EQ(pipe.status, 10);
  EXPECT_NE(pipe.err.find("/dev/stdin has 3 labels, and it cannot be read a second time to write "
                          "them as written: give --positive L, or convert a file"),
            std::string::npos)
      << pipe.err;
  // Neither refused run may leave its output, so out.bin.gz and p.svm are missing from the list.
  // The file out.txt is there once, as each row above replaced it.
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"in.svm.gz", "out.txt", "scaled.svm",
                                                   "two.out.svm", "two.svm"}));
}

// With labels kept as written, --split goes by label: each label sends its
// rounded share to test-output, at least one to each part once it has two
// examples, each part in input order; held or read twice alike.
TEST(ConvertSplit, ByLabelKeepsEveryLabelInBothParts) {
  std::string d = scratch_dir();
  // Labels 1..5 with 1, 2, 3, 10 and 200 examples, interleaved.
  const int sizes[] = {1, 2, 3, 10, 200};
  std::string in;
  int value = 0;
  // Each round adds one example for every label that still has some left: round 0 writes labels 1
  // to 5, round 1 labels 2 to 5, and from round 10 on only label 5 remains. The values count up to
  // 1 + 2 + 3 + 10 + 200 = 216.
  for (int round = 0; round < 200; round++)
    for (int c = 0; c < 5; c++)
      if (round < sizes[c]) in += std::to_string(c + 1) + " 1:" + std::to_string(++value) + "\n";
  write_file(d + "/in.svm", in);
  // n F rounded, at least one and at most n - 1 from two examples on.
  const size_t want_test[] = {0, 1, 1, 1, 20};
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "read twice");
    std::vector<std::string> args = {"--split", "0.1", "--seed", "5"};
    // Shuffling makes the converter hold the examples instead of reading the file twice. Only the
    // order within the parts may differ between the two ways, not how many examples of a label go
    // to each.
    if (held) args.push_back("--shuffle");
    args.insert(args.end(), {d + "/in.svm", d + "/tr.svm", d + "/te.svm"});
    RunResult c = convert(args);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("split by label"), std::string::npos) << c.out;
    auto tr = label_values(read_gz(d + "/tr.svm")), te = label_values(read_gz(d + "/te.svm"));
    EXPECT_EQ(tr.size() + te.size(), static_cast<size_t>(value));
    // Counts how often each value turns up in the two parts together. Values start at 1, so place
    // 0 stays unused and the count further down begins after it.
    std::vector<int> seen(static_cast<size_t>(value) + 1, 0);
    for (const auto *part : {&tr, &te}) {
      std::vector<int> values;
      for (const auto &e : *part) values.push_back(std::stoi(e.second));
      for (int v : values) seen[static_cast<size_t>(v)]++;
      if (!held) {
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
      }
    }
    // If exactly as many places hold a 1 as there are examples, none was lost and none was written
    // twice or to both parts.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), value) << "each example once";
    for (int c = 0; c < 5; c++) {
      std::string label = std::to_string(c + 1);
      size_t in_test = std::count_if(te.begin(), te.end(), [&](auto &e) { return e.first == label; });
      // With a share of 0.1, label 1 has 1 example, which rounds to 0 and stays in training.
      // Labels 2 and 3 would also round to 0 but are raised to 1, label 4 gives 10 * 0.1 = 1 and
      // label 5 gives 200 * 0.1 = 20.
      EXPECT_EQ(in_test, want_test[c]) << "label " << label;
    }
  }
}

// A file labelled 1 and 2 is read twice: the first pass, over many chunks,
// took both labels as +1. The second writes what --positive 2 writes.
TEST(ConvertLabels, TwoLabelsOnOneSideOfZeroAreReadAgain) {
  std::string d = scratch_dir();
  std::string text = many_lines(90000), relabelled;
  for (const std::string &line : lines(text))
    relabelled += (line[0] == '+' ? "2" : "1") + line.substr(2) + "\n";
  write_gz(d + "/in.svm.gz", relabelled);
  write_file(d + "/out.dat.gz", "old");
  RunResult r = convert({"--split", "0.25", d + "/in.svm.gz", d + "/out.dat.gz", d + "/t.svm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("label 2 became +1 (30000 examples), label 1 became -1 (60000 examples)"),
            std::string::npos)
      << r.out;
  // With --positive the classes are known before the first line is read, so this run is the
  // reference for the one that had to find them out. Both split with the same default seed, which
  // lets the parts be compared byte by byte.
  ASSERT_EQ(convert({"--positive", "2", "--split", "0.25", d + "/in.svm.gz", d + "/p.dat.gz",
                     d + "/p.svm"})
                .status,
            0);
  EXPECT_EQ(read_gz(d + "/out.dat.gz"), read_gz(d + "/p.dat.gz"));
  EXPECT_EQ(read_gz(d + "/t.svm"), read_gz(d + "/p.svm"));

  // Labels 0 and 1 are read once and come out as they always did.
  write_file(d + "/01.svm", "1 1:1\n0 2:1\n");
  ASSERT_EQ(convert({d + "/01.svm", d + "/01.svm.out.txt"}).status, 0);
  EXPECT_EQ(read_gz(d + "/01.svm.out.txt"), "+1 1:1\n-1 2:1\n");

  // A pipe cannot be read twice.
  std::string fifo = d + "/pipe.svm";
  // A FIFO has a name in the folder like a file but gives its data only once. The shell writes
  // into it in the background, because opening it for writing blocks until the converter opens it
  // for reading.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunResult p =
      run("/bin/sh", {"-c", "printf '1 1:1\\n2 1:1\\n' > \"$0\" & exec \"$1\" \"$0\" \"$2\"", fifo,
                      SORVEX_CONVERT_BIN, d + "/fifo.bin.gz"});
  EXPECT_EQ(p.status, 10);
  EXPECT_NE(p.err.find("holds the labels 1 and 2, and it cannot be read a second time"),
            std::string::npos)
      << p.err;
  EXPECT_NE(p.err.find("give --positive 2"), std::string::npos) << p.err;
  // Labels 0 and 1 need no second reading, so a pipe of them converts.
  RunResult z =
      run("/bin/sh", {"-c", "printf '1 1:1\\n0 2:1\\n' > \"$0\" & exec \"$1\" \"$0\" \"$2\"", fifo,
                      SORVEX_CONVERT_BIN, d + "/01.fifo.txt"});
  ASSERT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(read_gz(d + "/01.fifo.txt"), "+1 1:1\n-1 2:1\n");
  // The refused run leaves no fifo.bin.gz, and the FIFO itself is still there, as it was used
  // again for the labels 0 and 1.
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"01.fifo.txt", "01.svm", "01.svm.out.txt",
                                                   "in.svm.gz", "out.dat.gz", "p.dat.gz", "p.svm",
                                                   "pipe.svm", "t.svm"}));
}

// splitmix64 from a seed, one output per call.
struct SplitMix {
  // Starts as the seed itself. The state moves on before it is mixed, so the first output already
  // comes from the seed plus the constant; all sums and products wrap modulo 2^64.
  uint64_t state;
  uint64_t operator()() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// The shuffle --help gives: Fisher-Yates from the end, r mod (i + 1) for the
// next output r below 2^64 - (2^64 mod (i + 1)); returns the examples in
// their shuffled order.
std::vector<Example> shuffled(const std::vector<Example> &in, uint64_t seed) {
  std::vector<size_t> order(in.size());
  for (size_t k = 0; k < order.size(); k++) order[k] = k;
  SplitMix g{seed};
  // The body sees i from the last index down to 1. With no example or just one it never runs, so
  // no number is drawn.
  for (size_t i = order.size(); i-- > 1;) {
    // In unsigned arithmetic 0 - m is 2^64 - m, which leaves the same remainder as 2^64, a number
    // that does not fit the type itself. For m = 3 the excess is 1.
    uint64_t m = i + 1, excess = (0 - m) % m, r;
    // Draws at or above 2^64 - excess are thrown away, as they would favour the small remainders;
    // for m = 3 that is only the highest number. When m is a power of two the excess is 0, and 0 -
    // 0 would reject every draw and loop without end, hence the test of excess first.
    do r = g();
    while (excess && r >= 0 - excess);
    std::swap(order[i], order[r % m]);
  }
  std::vector<Example> out;
  for (size_t k : order) out.push_back(in[k]);
  return out;
}

// Combined with the seed by exclusive or, these give the output and the test output a random
// stream each, so that both can be shuffled from one seed. They must equal the converter's own
// constants, or the comparisons below fail.
const uint64_t output_stream = 0xd1b54a32d192ed03ULL, test_stream = 0xabc98388fb8fac03ULL;

TEST(ConvertShuffle, IsTheDocumentedSeededPermutation) {
  std::string d = scratch_dir();
  std::vector<Example> all;
  write_gz(d + "/in.svm.gz", many_lines(70000, &all));  // several chunks and batches
  auto shuffle = [&](std::vector<std::string> args, const std::string &out) {
    args.insert(args.end(), {"--shuffle", d + "/in.svm.gz", d + "/" + out});
    RunResult r = convert(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(out + ": 70000 examples, 20007 features, 210000 nonzeros, 23334 positive"),
              std::string::npos)
        << r.out;
  };
  shuffle({}, "default.bin.gz");
  shuffle({"--seed", "1"}, "one.bin.gz");
  shuffle({"--seed", "7"}, "seven.bin.gz");
  shuffle({"--seed=7"}, "seven.dat.gz");
  // Leaving out --seed must be the same as giving seed 1.
  EXPECT_EQ(read_gz(d + "/default.bin.gz"), read_gz(d + "/one.bin.gz"));
  EXPECT_EQ(read_sorvex(d + "/one.bin.gz"), shuffled(all, 1 ^ output_stream));
  EXPECT_EQ(read_sorvex(d + "/seven.bin.gz"), shuffled(all, 7 ^ output_stream));
  EXPECT_EQ(read_sorvex(d + "/seven.dat.gz"), read_sorvex(d + "/seven.bin.gz"));

  // With --split each part is the split's part, shuffled from its own stream.
  ASSERT_EQ(convert({"--split", "0.3", "--seed", "7", d + "/in.svm.gz", d + "/tr.bin.gz",
                     d + "/te.bin.gz"})
                .status,
            0);
  ASSERT_EQ(convert({"--split", "0.3", "--seed", "7", "--shuffle", d + "/in.svm.gz",
                     d + "/str.bin.gz", d + "/ste.svm"})
                .status,
            0);
  // The parts of the run without --shuffle are the input of the reference shuffle. This holds only
  // if --shuffle does not change which examples go to which part.
  EXPECT_EQ(read_sorvex(d + "/str.bin.gz"),
            shuffled(read_sorvex(d + "/tr.bin.gz"), 7 ^ output_stream));
  EXPECT_EQ(read_libsvm(d + "/ste.svm"), shuffled(read_sorvex(d + "/te.bin.gz"), 7 ^ test_stream));
}

TEST(ConvertShuffle, SmallAndEmptyInputs) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "");
  RunResult empty = convert({"--shuffle", "--split", "0.5", d + "/in.svm", d + "/a.dat.gz",
                             d + "/b.bin.gz"});
  EXPECT_EQ(empty.status, 13);
  EXPECT_EQ(empty.err, "sorvex-convert: " + d + "/in.svm: no examples\n");
  EXPECT_EQ(names_in(d), std::vector<std::string>{"in.svm"});
  for (const char *text : {"+1 1:1\n", "+1 1:1\n-1 2:1\n"}) {
    SCOPED_TRACE(text);
    write_file(d + "/in.svm", text);
    RunResult r = convert({"--shuffle", "--split", "0.5", d + "/in.svm", d + "/a.dat.gz",
                           d + "/b.bin.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With a single example one of the parts must be empty, and it still has to be written and
    // read back. Which part gets what is left open; only the total is checked.
    std::vector<Example> got = read_sorvex(d + "/a.dat.gz"), b = read_sorvex(d + "/b.bin.gz");
    got.insert(got.end(), b.begin(), b.end());
    EXPECT_EQ(got.size(), lines(text).size());
  }
}

// The largest absolute values are 4, 3, 0.5, 8 and 1.70141183e38 for features 1 to 5. Two of them,
// for features 1 and 4, come from negative values, so a plain maximum would give other factors.
const char *const scale_input =
    "+1 1:2 3:0.5 4:-8 5:1.70141183e38\n"
    "-1 1:-4 2:3\n"
    "+1 1:1 3:-0.25 4:2 5:1e-44\n";

TEST(ConvertScale, DividesByTheLargestAbsoluteValueAndSavesTheFactors) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", scale_input);
  RunResult r = convert({"--scale", "--save-scale", d + "/f.scale", d + "/in.svm", d + "/s.svm"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 1e-44 divided by 2^127 becomes 0 and is left out.
  EXPECT_EQ(read_gz(d + "/s.svm"),
            "+1 1:0.5 3:1 4:-1 5:1\n"
            "-1 1:-1 2:1\n"
            "+1 1:0.25 3:-0.5 4:0.25\n");
  EXPECT_NE(r.out.find("1 values that are 0 as 32-bit floats were not stored"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("scaled 5 features by their largest absolute value; factors saved to " + d +
                       "/f.scale"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_gz(d + "/f.scale"), "sorvex-scale 1\n1 4\n2 3\n3 0.5\n4 8\n5 1.70141183e+38\n");

  // The saved factors applied to the same input give the same bytes; on
  // another input, a feature the factors do not name keeps its value, and
  // values beyond the training ones pass 1.
  ASSERT_EQ(convert({"--load-scale", d + "/f.scale", d + "/in.svm", d + "/l.svm"}).status, 0);
  EXPECT_EQ(read_gz(d + "/l.svm"), read_gz(d + "/s.svm"));
  write_file(d + "/test.svm", "-1 1:8 2:-1.5 9:7\n");
  RunResult t = convert({"--load-scale", d + "/f.scale", d + "/test.svm", d + "/t.bin.gz"});
  ASSERT_EQ(t.status, 0) << t.err;
  // 8 / 4 = 2 goes past 1, -1.5 / 3 = -0.5, and feature 9 has no factor and keeps its 7.
  EXPECT_EQ(read_sorvex(d + "/t.bin.gz"),
            (std::vector<Example>{{-1, {{1, 2.0f}, {2, -0.5f}, {9, 7.0f}}}}));
  EXPECT_NE(t.out.find("scaled by the factors of 5 features from " + d + "/f.scale"),
            std::string::npos)
      << t.out;

  // A sorvex form is scaled alike.
  ASSERT_EQ(convert({d + "/in.svm", d + "/in.bin.gz"}).status, 0);
  ASSERT_EQ(convert({"--scale", d + "/in.bin.gz", d + "/b.svm"}).status, 0);
  EXPECT_EQ(read_gz(d + "/b.svm"), read_gz(d + "/s.svm"));
}

// Per feature the largest absolute value among examples.
std::map<int, float> largest(const std::vector<Example> &examples) {
  std::map<int, float> m;
  // The map starts a feature it has not seen at 0, so the first absolute value always replaces or
  // equals that.
  for (const Example &e : examples)
    for (const auto &p : e.pairs) m[p.first] = std::max(m[p.first], std::fabs(p.second));
  return m;
}

std::map<int, float> read_factors(const std::string &path) {
  std::vector<std::string> l = lines(read_gz(path));
  EXPECT_FALSE(l.empty());
  // The check above does not stop the function, so an empty file has to be handled here before the
  // first line is touched.
  EXPECT_EQ(l.empty() ? "" : l[0], "sorvex-scale 1");
  std::map<int, float> m;
  for (size_t k = 1; k < l.size(); k++) {
    std::istringstream s(l[k]);
    int i;
    std::string f;
    s >> i >> f;
    // The factor is taken as text and turned straight into a float, because the test compares the
    // factors for exact equality.
    m[i] = std::strtof(f.c_str(), nullptr);
  }
  return m;
}

TEST(ConvertScale, FactorsComeFromTheTrainingPartAndReadBackExactly) {
  std::string d = scratch_dir();
  // Values across the float range, so that nine digits are put to the test.
  std::mt19937 rng(11);
  std::string text;
  for (int k = 0; k < 3000; k++) {
    text += k % 2 ? "+1" : "-1";
    for (int i = 1 + k % 3; i < 400; i += 1 + static_cast<int>(rng() % 40)) {
      // The magnitudes lie from 2^-100 to below 2^100, which all fit a float. A quotient of two of
      // them can be as small as about 2^-200 and become 0, so the dropping of zeros is tried as
      // well. The cast to int comes before the subtraction, since unsigned numbers would wrap
      // below zero.
      float v = std::ldexp(1.0f + static_cast<float>(rng() % 1000000) / 1e6f,
                           static_cast<int>(rng() % 200) - 100);
      text += " " + std::to_string(i) + ":" + shortest(rng() % 2 ? v : -v);
    }
    text += "\n";
  }
  write_file(d + "/in.svm", text);
  // The same split without scaling gives the raw parts, from which the expected factors and values
  // are worked out.
  ASSERT_EQ(convert({"--split", "0.3", "--seed", "3", d + "/in.svm", d + "/tr.bin.gz",
                     d + "/te.bin.gz"})
                .status,
            0);
  RunResult r = convert({"--split", "0.3", "--seed", "3", "--scale", "--save-scale",
                         d + "/f.scale", d + "/in.svm", d + "/str.bin.gz", d + "/ste.bin.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Example> train = read_sorvex(d + "/tr.bin.gz"), test = read_sorvex(d + "/te.bin.gz");
  std::map<int, float> factors = largest(train);
  EXPECT_EQ(read_factors(d + "/f.scale"), factors);
  // Makes sure that the data can tell the parts apart: if both had the same largest values,
  // factors taken from the wrong part would go unnoticed.
  EXPECT_NE(largest(test), factors);

  // Each part divided by the training part's factors, in double precision
  // and rounded to a float, zeros left out; a feature that the training part
  // lacks stays.
  auto scaled = [&](std::vector<Example> v) {
    for (Example &e : v) {
      std::vector<std::pair<int, float>> kept;
      for (auto p : e.pairs) {
        // The lookup with count comes first because the brackets would add a missing feature with
        // factor 0, and the value would then be divided by 0. The map is shared with the code
        // around, so the addition would last.
        if (factors.count(p.first))
          p.second = static_cast<float>(static_cast<double>(p.second) / factors[p.first]);
        if (p.second != 0) kept.push_back(p);
      }
      e.pairs = kept;
    }
    return v;
  };
  EXPECT_EQ(read_sorvex(d + "/str.bin.gz"), scaled(train));
  EXPECT_EQ(read_sorvex(d + "/ste.bin.gz"), scaled(test));
  for (const Example &e : read_sorvex(d + "/str.bin.gz"))
    for (const auto &p : e.pairs) ASSERT_LE(std::fabs(p.second), 1.0f);

  // The file's factors, applied to the test part, are the very ones measured.
  ASSERT_EQ(convert({"--load-scale", d + "/f.scale", d + "/te.bin.gz", d + "/lte.bin.gz"}).status,
            0);
  EXPECT_EQ(read_gz(d + "/lte.bin.gz"), read_gz(d + "/ste.bin.gz"));
}

// A feature with a huge index among few: the factors are kept in a list,
// not a table of two billion entries.
TEST(ConvertScale, HugeIndexTakesLittleMemory) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "+1 5:2 2000000000:4\n-1 5:-1 2000000000:1\n");
  RunResult r = convert({"--scale", "--save-scale", d + "/f.scale", d + "/in.svm", d + "/o.svm"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The factors are 2 for feature 5 and 4 for feature 2000000000, so the second line becomes -1 /
  // 2 and 1 / 4.
  EXPECT_EQ(read_gz(d + "/o.svm"), "+1 5:1 2000000000:1\n-1 5:-0.5 2000000000:0.25\n");
  RunResult l = convert({"--load-scale", d + "/f.scale", d + "/in.svm", d + "/l.svm"});
  ASSERT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(read_gz(d + "/l.svm"), read_gz(d + "/o.svm"));
#ifndef SORVEX_SANITIZED
  // A table of two billion floats would take about 8 GB, far above this limit of 200 MB. The limit
  // is left out under sanitizers or a wrapper, whose own memory could count towards the peak.
  if (!std::getenv("SORVEX_TEST_WRAPPER")) {
    EXPECT_LT(r.peak_rss_kb, 200 * 1024);
    EXPECT_LT(l.peak_rss_kb, 200 * 1024);
  }
#endif
}

// The rows show what a factor file must hold: the exact first line, then one index and one factor
// a line, the indexes strictly rising and the factors finite floats above 0, with a line end after
// the last line too.
TEST(ConvertScale, BadFactorFilesNameTheirLine) {
  struct Row {
    const char *text;  // null: no file
    const char *message;
    // Bad contents give 13; only the row without a file sets 14.
    int status = 13;
  } rows[] = {
      {nullptr, "cannot open ", 14},
      {"", "f.scale:1: empty, expected 'sorvex-scale 1'"},
      {"sorvex-scale 2\n", "f.scale:1: expected 'sorvex-scale 1'"},
      {"sorvex-scale 1\n1 2\n1 3\n", "f.scale:3: index 1 does not come after index 1"},
      {"sorvex-scale 1\n5 2\n3 1\n", "f.scale:3: index 3 does not come after index 5"},
      {"sorvex-scale 1\n1 0\n", "f.scale:2: bad factor '0'"},
      {"sorvex-scale 1\n1 -2\n", "f.scale:2: bad factor '-2'"},
      {"sorvex-scale 1\n1 nan\n", "f.scale:2: bad factor 'nan'"},
      {"sorvex-scale 1\n1 inf\n", "f.scale:2: bad factor 'inf'"},
      {"sorvex-scale 1\n1 1e39\n", "f.scale:2: bad factor '1e39'"},
      {"sorvex-scale 1\n1 2 3\n", "f.scale:2: bad factor '2 3'"},
      {"sorvex-scale 1\n1 2\x1b[31m\n", "f.scale:2: bad factor '2\\x1b[31m'"},
      {"sorvex-scale 1\n-1 2\n", "f.scale:2: bad index '-1'"},
      {"sorvex-scale 1\n2147483647 2\n", "f.scale:2: bad index '2147483647'"},
      {"sorvex-scale 1\n\n", "f.scale:2: expected '<index> <factor>', found ''"},
      {"sorvex-scale 1\n1 2", "f.scale:2: the line has no line end"},
      {"sorvex-scale 1\n1 1e-45\n", "in.svm:1: a value divided by its factor from"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.message);
    std::string d = scratch_dir();
    // The last row needs this input: 1e-45 is accepted as a factor, but 1 divided by it is above
    // 1e44 and no longer fits a float. The error therefore names the line of the data and not that
    // of the factor file.
    write_file(d + "/in.svm", "+1 1:1\n-1 1:1e38\n");
    // A null text leaves the file out altogether, while an empty one creates a file of no bytes,
    // which is a different error.
    if (r.text) write_file(d + "/f.scale", r.text);
    RunResult c = convert({"--load-scale", d + "/f.scale", d + "/in.svm", d + "/o.bin.gz"});
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(c.err.find(r.message), std::string::npos) << c.err;
    EXPECT_FALSE(std::filesystem::exists(d + "/o.bin.gz"));
  }
}

}  // namespace
