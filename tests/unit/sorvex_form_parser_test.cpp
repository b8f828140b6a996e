// The sorvex form parser: examples as the library reads them, line and record
// numbers counted from where the block starts, the reasons it stops, and one
// parser reading block after block as the converter's threads do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sorvex_form_parser.h"
#include "vectors_support.h"

namespace {

struct Read {
  std::vector<std::pair<int, Pairs>> examples;
  std::string error;
  uint64_t place = 0;
  uint64_t zeros = 0;
};

Read parse(SorvexFormParser &p, std::string block, uint64_t first) {
  Read r;
  p.start(&block[0], &block[0] + block.size(), first);
  int label = 0;
  std::vector<Pair> pairs;
  while (p.next(label, pairs)) {
    Pairs e;
    for (const Pair &q : pairs) e.emplace_back(q.i, q.v);
    r.examples.emplace_back(label, e);
  }
  r.error = p.error();
  r.place = p.place();
  r.zeros = p.zeros();
  return r;
}

std::string le32(uint32_t x) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[k] = static_cast<char>((x >> (8 * k)) & 0xff);
  return s;
}

struct Row {
  const char *name;
  bool binary;
  std::string block;
  std::vector<std::pair<int, Pairs>> examples;
  const char *error;  // "" when the block reads to its end
  uint64_t place;     // of the error, from first = 10
  uint64_t zeros;     // values of 0 as floats, left out
};

TEST(SorvexFormParser, ReadsAndStopsAsTheLibraryReads) {
  const std::string one = "\1" + le32(1) + le32(3) + le32(0x3f800000);  // +1, 3:1
  const std::vector<Row> rows = {
      {"text", false, "1 3:1 1:2\n\n-1.0\n", {{1, {{1, 2}, {3, 1}}}, {-1, {}}}, "", 0, 0},
      {"label", false, "1 1:1\n\n\n2 3:1\n", {{1, {{1, 1}}}}, "label is not +1 or -1", 13, 0},
      {"pair", false, "\n1 1:1,2:1\n", {}, "bad index:value pair", 11, 0},
      {"line end", false, "1 1:1\n-1 3:1", {{1, {{1, 1}}}}, "line has no line end", 11, 0},
      {"infinity", false, "1 1:1e39\n", {}, "a value is not finite", 10, 0},
      // A line end inside a pair ends the record, whatever follows.
      {"cut pair", false, "1 1:1\n1 3:\n-1 4:1\n", {{1, {{1, 1}}}}, "bad index:value pair", 11, 0},
      {"cut index", false, "1 3 \r:2\n", {}, "bad index:value pair", 10, 0},
      {"two on a line", false, "1 1:2\r-1 3:4\r\n1 5:1\n",
       {{1, {{1, 2}}}, {-1, {{3, 4}}}, {1, {{5, 1}}}}, "", 0, 0},
      // As the library's set() leaves them: sorted, the last of an index kept,
      // a zero removing the pair; what is 0 as a float is left out.
      {"zeros", false, "1 3:1e-50 4:1 5:0 6:1e-400\n-1 7:1 7:0 2:5 2:3\n",
       {{1, {{4, 1}}}, {-1, {{2, 3}}}}, "", 0, 4},
      {"binary", true, one + std::string("\0", 1) + le32(0), {{1, {{3, 1}}}, {-1, {}}}, "", 0, 0},
      {"binary zeros", true,
       "\1" + le32(2) + le32(5) + le32(0x80000000u) + le32(3) + le32(0x3f800000), {{1, {{3, 1}}}},
       "", 0, 1},
      {"cut short", true, one + one.substr(0, 7), {{1, {{3, 1}}}}, "cut short", 11, 0},
      {"negative count", true, one + one + "\1" + le32(0xffffffffu), {{1, {{3, 1}}}, {1, {{3, 1}}}},
       "negative count", 12, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SorvexFormParser p(r.binary);
    Read got = parse(p, r.block, 10);
    EXPECT_EQ(got.examples, r.examples);
    EXPECT_EQ(got.zeros, r.zeros);
    if (*r.error) {
      EXPECT_EQ(got.error.rfind(r.error, 0), 0u) << got.error;
      EXPECT_EQ(got.place, r.place);
    } else {
      EXPECT_EQ(got.error, "");
    }
  }
}

// A block read to its end, or to an error, leaves nothing behind for the next.
TEST(SorvexFormParser, EachBlockStartsAfresh) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    SorvexFormParser p(binary);
    const std::string good = binary ? std::string("\0", 1) + le32(0) : "-1\n";
    const std::string bad = binary ? "\1\1" : "x\n";
    EXPECT_EQ(parse(p, good, 1).examples.size(), 1u);
    EXPECT_NE(parse(p, bad, 1).error, "");
    Read again = parse(p, good + good, 5);
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.examples.size(), 2u);
  }
}

}  // namespace
