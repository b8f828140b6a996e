// The sorvex form parser: examples as the library reads them, line and record
// numbers counted from where the block starts, the reasons it stops, one
// parser reading block after block as the converter's threads do, and the
// vectors as sorvex's loader holds them, also when lent as runs of pairs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sorvex_form_parser.h"
#include "vectors_support.h"

using namespace sorvex;

namespace {

using Fault = SorvexFormParser::Fault;

struct Read {
  std::vector<std::pair<int, Pairs>> examples;
  std::vector<int> sizes;  // of the vectors, when read into them
  std::string error;
  Fault fault = Fault::none;
  uint64_t place = 0;
  uint64_t zeros = 0;
};

// Reads the block with next() into pairs, into vectors, or as the runs of
// pairs the vectors would hold (sizes then as the vectors' would be).
enum Into { into_pairs, into_vectors, into_runs };
Read parse(SorvexFormParser &p, std::string block, uint64_t first, Into into = into_pairs) {
  Read r;
  p.start(&block[0], &block[0] + block.size(), first);
  int label = 0;
  std::vector<Pair> pairs;
  SVector x;
  const Pair *run = nullptr;
  size_t n = 0;
  auto next = [&] {
    if (into == into_vectors) return p.next(label, x);
    if (into == into_runs) return p.next(label, run, n);
    return p.next(label, pairs);
  };
  while (next()) {
    Pairs e;
    if (into == into_vectors) {
      e = ::pairs(x);
      r.sizes.push_back(x.size());
    } else if (into == into_runs) {
      for (size_t k = 0; k < n; k++) e.emplace_back(run[k].i, run[k].v);
      r.sizes.push_back(n ? run[n - 1].i + 1 : 0);
    } else {
      for (const Pair &q : pairs) e.emplace_back(q.i, q.v);
    }
    r.examples.emplace_back(label, e);
  }
  r.error = p.error();
  r.fault = p.fault();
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
  Fault fault;
  const char *error;  // "" when the block reads to its end
  uint64_t place;     // of the error, from first = 10
  uint64_t zeros;     // values of 0 as floats, left out
};

TEST(SorvexFormParser, ReadsAndStopsAsTheLibraryReads) {
  const std::string one = "\1" + le32(1) + le32(3) + le32(0x3f800000);  // +1, 3:1
  const std::vector<Row> rows = {
      {"text", false, "1 3:1 1:2\n\n-1.0\n", {{1, {{1, 2}, {3, 1}}}, {-1, {}}}, Fault::none, "",
       0, 0},
      {"label", false, "1 1:1\n\n\n2 3:1\n", {{1, {{1, 1}}}}, Fault::label_not_unit,
       "label is not +1 or -1", 13, 0},
      {"label text", false, "1 1:1\n x 3:1\n", {{1, {{1, 1}}}}, Fault::bad_label, "bad label", 11,
       0},
      {"pair", false, "\n1 1:1,2:1\n", {}, Fault::bad_pair, "bad index:value pair", 11, 0},
      {"line end", false, "1 1:1\n-1 3:1", {{1, {{1, 1}}}}, Fault::no_line_end,
       "line has no line end", 11, 0},
      {"infinity", false, "1 1:1e39\n", {}, Fault::not_finite, "a value is not finite", 10, 0},
      // A line end inside a pair ends the record, whatever follows.
      {"cut pair", false, "1 1:1\n1 3:\n-1 4:1\n", {{1, {{1, 1}}}}, Fault::bad_pair,
       "bad index:value pair", 11, 0},
      {"cut index", false, "1 3 \r:2\n", {}, Fault::bad_pair, "bad index:value pair", 10, 0},
      {"two on a line", false, "1 1:2\r-1 3:4\r\n1 5:1\n",
       {{1, {{1, 2}}}, {-1, {{3, 4}}}, {1, {{5, 1}}}}, Fault::none, "", 0, 0},
      // As the library's set() leaves them: sorted, the last of an index kept,
      // a zero removing the pair; what is 0 as a float is left out.
      {"zeros", false, "1 3:1e-50 4:1 5:0 6:1e-400\n-1 7:1 7:0 2:5 2:3\n",
       {{1, {{4, 1}}}, {-1, {{2, 3}}}}, Fault::none, "", 0, 4},
      {"binary", true, one + std::string("\0", 1) + le32(0), {{1, {{3, 1}}}, {-1, {}}}, Fault::none,
       "", 0, 0},
      {"binary zeros", true,
       "\1" + le32(2) + le32(5) + le32(0x80000000u) + le32(3) + le32(0x3f800000), {{1, {{3, 1}}}},
       Fault::none, "", 0, 1},
      {"binary infinity", true, one + "\1" + le32(1) + le32(2) + le32(0xff800000u),
       {{1, {{3, 1}}}}, Fault::not_finite, "a value is not finite", 11, 0},
      {"cut short", true, one + one.substr(0, 7), {{1, {{3, 1}}}}, Fault::cut_short, "cut short", 11,
       0},
      {"negative count", true, one + one + "\1" + le32(0xffffffffu), {{1, {{3, 1}}}, {1, {{3, 1}}}},
       Fault::bad_record, "negative count", 12, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SorvexFormParser p(r.binary);
    Read got = parse(p, r.block, 10);
    EXPECT_EQ(got.examples, r.examples);
    EXPECT_EQ(got.zeros, r.zeros);
    EXPECT_EQ(got.fault, r.fault);
    if (*r.error) {
      EXPECT_EQ(got.error.rfind(r.error, 0), 0u) << got.error;
      EXPECT_EQ(got.place, r.place);
    } else {
      EXPECT_EQ(got.error, "");
    }
    // Into vectors, the reading stops where it does into pairs, but for a
    // value that is not finite, which a vector holds.
    if (r.fault == Fault::not_finite) continue;
    SorvexFormParser v(r.binary);
    Read into = parse(v, r.block, 10, into_vectors);
    EXPECT_EQ(into.examples.size(), r.examples.size());
    EXPECT_EQ(into.fault, r.fault);
    EXPECT_EQ(into.error, got.error);
    EXPECT_EQ(into.place, got.place);
    // As runs, the same pairs and stop as into vectors.
    SorvexFormParser u(r.binary);
    Read runs = parse(u, r.block, 10, into_runs);
    EXPECT_EQ(runs.examples, into.examples);
    EXPECT_EQ(runs.sizes, into.sizes);
    EXPECT_EQ(runs.fault, into.fault);
    EXPECT_EQ(runs.error, into.error);
    EXPECT_EQ(runs.place, into.place);
  }
}

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

// Into vectors, every pair that sorvex's loader keeps is kept: a value that
// is 0 only as a float (with its sign), a subnormal, an infinity, a NaN; a
// value that is 0 before the rounding removes its index.
TEST(SorvexFormParser, VectorsHoldWhatTheLoaderHolds) {
  const uint32_t inf = 0x7f800000u, nan = 0x7fc00001u, minus_zero = 0x80000000u;
  struct Row {
    const char *name;
    bool binary;
    std::string block;
    std::vector<std::pair<int, uint32_t>> pairs;  // index and value bits
    int size;
  } rows[] = {
      {"text", false, "1 3:1e-50 4:1 5:0 6:1e-400 7:1e39 4:2 8:-1e-50 9:1e-45 6:0\n",
       {{3, 0}, {4, 0x40000000u}, {7, inf}, {8, minus_zero}, {9, 1}},
       10},
      {"binary", true,
       std::string("\0", 1) + le32(5) + le32(5) + le32(minus_zero) + le32(2) + le32(inf) + le32(9) +
           le32(1) + le32(4) + le32(nan) + le32(5) + le32(0),
       {{2, inf}, {4, nan}, {9, 1}},
       10},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    SorvexFormParser p(r.binary);
    std::string block = r.block;
    p.start(&block[0], &block[0] + block.size(), 1);
    int label = 0;
    SVector x;
    ASSERT_TRUE(p.next(label, x)) << p.error();
    EXPECT_EQ(label, r.binary ? -1 : 1);
    std::vector<std::pair<int, uint32_t>> got;
    for (const Pair *q = x; q->i >= 0; q++) got.emplace_back(q->i, bits(q->v));
    EXPECT_EQ(got, r.pairs);
    EXPECT_EQ(x.size(), r.size);
    EXPECT_FALSE(p.next(label, x));
    EXPECT_EQ(p.fault(), Fault::none);
    // Lent as a run, the same bits.
    p.start(&block[0], &block[0] + block.size(), 1);
    const Pair *run = nullptr;
    size_t n = 0;
    ASSERT_TRUE(p.next(label, run, n)) << p.error();
    got.clear();
    for (size_t k = 0; k < n; k++) got.emplace_back(run[k].i, bits(run[k].v));
    EXPECT_EQ(got, r.pairs);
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

// A binary record cut short that also holds a bad index before the cut: the
// library reads pairs in blocks sized by what its thread read before, so the
// end or the index could come first; the parser names the bad index on any
// thread, whatever that thread parsed before.
TEST(SorvexFormParser, CutRecordWithABadIndexReadsTheSameOnEveryThread) {
  auto record = [](uint32_t count, int present, int bad_at) {
    std::string s(1, '\1');
    s += le32(count);
    for (int k = 0; k < present; k++) s += le32(k == bad_at ? 0xfffffffbu : static_cast<uint32_t>(k)) + le32(0x3f800000u);
    return s;
  };
  const std::string bad = record(100000, 2000, 100);
  const std::string long_one = record(60000, 60000, -1);
  auto on_thread = [&](bool long_first, Into into) {
    Read r;
    std::thread t([&] {
      SorvexFormParser p(true);
      if (long_first) parse(p, long_one, 1, into);
      r = parse(p, bad, 1, into);
    });
    t.join();
    return r;
  };
  for (Into into : {into_vectors, into_runs})
    for (bool long_first : {false, true}) {
      SCOPED_TRACE(std::string(long_first ? "after a long record" : "on a fresh thread") +
                   (into == into_runs ? ", as runs" : ", into vectors"));
      Read r = on_thread(long_first, into);
      EXPECT_EQ(r.fault, Fault::bad_record) << r.error;
      EXPECT_EQ(r.place, 1u);
    }
  // Cut short with no bad index among the pairs present: cut short.
  for (Into into : {into_vectors, into_runs}) {
    SorvexFormParser p(true);
    Read r = parse(p, record(100000, 2000, -1), 1, into);
    EXPECT_EQ(r.fault, Fault::cut_short) << r.error;
  }
}

}  // namespace
