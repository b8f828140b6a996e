// sorvex-convert --zero-one-labels: LIBSVM text as Spark's reader and
// LinearSVC take it (labels 0 and 1, indices from 1, ascending) and the
// feature count to give the reader; refused for other outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

TEST(ConvertSpark, ZeroOneLabelsAndTheFeatureCount) {
  std::string dir = scratch_dir();
  write_gz(dir + "/in.dat.gz", "1 0:0.5 7:2\n-1 3:1\n1 9:-1\n");
  struct Case {
    std::vector<std::string> options;
    const char *text;
    const char *count;
  };
  // The input uses indices 0, 7, 3 and 9. With --zero-based each is written one higher, so 0
  // becomes 1 and the largest, 9, gives a count of 10; without it they stay as they are and the
  // count is 9. The shuffled case has a null text, as the order of its rows is not pinned down
  // here.
  const Case cases[] = {
      {{"--zero-based"}, "1 1:0.5 8:2\n0 4:1\n1 10:-1\n", "Number of features for Spark: 10"},
      {{}, "1 0:0.5 7:2\n0 3:1\n1 9:-1\n", "Number of features for Spark: 9"},
      {{"--shuffle", "--zero-based"}, nullptr, "Number of features for Spark: 10"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options.empty() ? "as indexed" : c.options[0]);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--zero-one-labels", dir + "/in.dat.gz", dir + "/out.svm"});
    RunResult r = run(SORVEX_CONVERT_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.count), std::string::npos) << r.out;
    std::string text = read_file(dir + "/out.svm");
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    for (const std::string &line : lines(text)) EXPECT_TRUE(line[0] == '0' || line[0] == '1');
    // The word must appear in the output exactly when no option was given, the one case whose text
    // still holds an index 0 (1 0:0.5).
    EXPECT_EQ(r.out.find("refuses") != std::string::npos, c.options.empty()) << r.out;
  }
  RunResult refused =
      run(SORVEX_CONVERT_BIN, {"--zero-one-labels", dir + "/in.dat.gz", dir + "/out.bin.gz"});
  EXPECT_EQ(refused.status, 10);
  EXPECT_NE(refused.err.find("--zero-one-labels applies to LIBSVM text output"), std::string::npos)
      << refused.err;
}

}  // namespace
