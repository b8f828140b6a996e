// The LIBSVM parser's own contract, below the converter's messages: examples
// and dropped zeros per block, line numbers counted from the block's first
// line, and a fresh start after a block that failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libsvm_parser.h"
#include "vectors_support.h"

using namespace sorvex;

namespace {

struct Read {
  std::vector<std::pair<int, Pairs>> examples;
  uint64_t zeros = 0;
  std::string error;
  uint64_t line = 0;
};

Read parse(LibsvmParser &p, const std::string &text, uint64_t first_line) {
  Read r;
  p.start(text.data(), text.data() + text.size(), first_line);
  int label = 0;
  std::vector<Pair> pairs;
  while (p.next(label, pairs)) {
    Pairs e;
    for (const Pair &q : pairs) e.emplace_back(q.i, q.v);
    r.examples.emplace_back(label, e);
  }
  r.zeros = p.zeros();
  r.error = p.error();
  r.line = p.line();
  return r;
}

LibsvmSyntax syntax(int shift, bool has_positive = false, double positive = 0) {
  LibsvmSyntax s;
  s.index_shift = shift;
  s.has_positive = has_positive;
  s.positive = positive;
  return s;
}

TEST(LibsvmParser, ExamplesZerosAndLines) {
  const std::string mixed = "+1 1:0.5 3:0 qid:7 4:-2 # note\n\n  # comment\n-1\t2:1e-50\r\n3 9:1";
  struct Row {
    const char *name;
    LibsvmSyntax syntax;
    std::string text;
    std::vector<std::pair<int, Pairs>> examples;
    uint64_t zeros;
    const char *error;  // "" when the block reads to its end
    uint64_t line;      // of the last line read, from first line 41
  } rows[] = {
      {"kept as written", syntax(0), mixed, {{1, {{1, 0.5f}, {4, -2}}}, {-1, {}}, {1, {{9, 1}}}}, 2,
       "", 45},
      {"zero-based", syntax(1), mixed, {{1, {{0, 0.5f}, {3, -2}}}, {-1, {}}, {1, {{8, 1}}}}, 2, "",
       45},
      {"one versus rest", syntax(0, true, 3), mixed,
       {{-1, {{1, 0.5f}, {4, -2}}}, {-1, {}}, {1, {{9, 1}}}}, 2, "", 45},
      {"error after blank lines", syntax(0), "1 1:1\n\n# c\n-1 2:1 1:1\n+1 1:1\n", {{1, {{1, 1}}}},
       0, "index 1 comes after index 2", 44},
      // Below the doubles as 1e-320 is below the floats: a zero, left out.
      {"below the doubles", syntax(0), "+1 1:1e-400 2:-1e-99999 3:1\n1e-400 4:0.0e-999\n",
       {{1, {{3, 1}}}, {-1, {}}}, 3, "", 42},
      {"beyond the doubles", syntax(0), "+1 1:1e400\n", {}, 0, "bad value in '1:1e400'", 41},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    LibsvmParser p(r.syntax);
    Read got = parse(p, r.text, 41);
    EXPECT_EQ(got.examples, r.examples);
    EXPECT_EQ(got.zeros, r.zeros);
    EXPECT_EQ(got.line, r.line);
    if (*r.error)
      EXPECT_EQ(got.error.rfind(r.error, 0), 0u) << got.error;
    else
      EXPECT_EQ(got.error, "");
  }
}

TEST(LibsvmParser, EachBlockStartsAfresh) {
  LibsvmParser p(syntax(0));
  Read bad = parse(p, "1 1:0 2:0\n1 2:x\n", 1);
  EXPECT_EQ(bad.zeros, 2u);
  EXPECT_NE(bad.error, "");
  Read good = parse(p, "-1 5:1\n", 7);
  EXPECT_EQ(good.examples, (std::vector<std::pair<int, Pairs>>{{-1, {{5, 1}}}}));
  EXPECT_EQ(good.zeros, 0u);
  EXPECT_EQ(good.error, "");
  EXPECT_EQ(good.line, 7u);
}

}  // namespace
