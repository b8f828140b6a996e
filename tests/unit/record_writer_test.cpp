// The record writers against the sorvex readers: binary records read back bit
// for bit, sorvex text is what the library's vector writer writes, LIBSVM text
// holds each float exactly, and no record passes record_bound().
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "record_writer.h"
#include "vectors.h"
#include "vectors_support.h"

using namespace sorvex;

namespace {

struct Case {
  const char *name;
  int label;
  std::vector<Pair> pairs;
};

float from_bits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"no pairs", -1, {}},
      {"one pair", 1, {{0, 1}}},
      {"whole numbers", -1, {{1, 32767}, {2, -32768}, {3, 32768}, {4, -0.5f}}},
      {"extremes",
       5,
       {{0, FLT_TRUE_MIN},
        {9, -FLT_MAX},
        {70000, from_bits(0x83aa242d)},  // -1.00000075e-36, the longest shortest text
        {2147483646, 0.1f}}},
  };
  return c;
}

Pairs pairs_of(const std::vector<Pair> &p) {
  Pairs r;
  for (const Pair &q : p) r.emplace_back(q.i, q.v);
  return r;
}

// Runs write on a buffer of exactly record_bound(n) + extra bytes.
template <class Write>
std::string written(size_t n, Write write, size_t extra = 0) {
  std::vector<char> buf(record_bound(n) + extra);
  char *end = write(buf.data());
  EXPECT_LE(end - buf.data(), static_cast<std::ptrdiff_t>(buf.size()));
  return std::string(buf.data(), end);
}

TEST(RecordWriter, BinaryRecordsReadBackBitForBit) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    size_t n = c.pairs.size();
    std::string bytes =
        written(n, [&](char *o) { return put_binary_record(o, c.label, c.pairs.data(), n); });
    EXPECT_EQ(bytes.size(), 5 + 8 * n);
    std::istringstream in(bytes);
    EXPECT_EQ(in.get(), c.label > 0 ? 1 : 0);
    SVector x;
    ASSERT_TRUE(x.load(in));
    EXPECT_EQ(in.peek(), EOF);
    EXPECT_EQ(pairs(x), pairs_of(c.pairs));
  }
}

TEST(RecordWriter, SorvexTextIsWhatTheLibraryWrites) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    size_t n = c.pairs.size();
    std::string text = written(
        n, [&](char *o) { return put_text_record(o, c.label, c.pairs.data(), n, sorvex_text); });
    std::ostringstream want;
    want << (c.label > 0 ? "1" : "-1") << sparse(pairs_of(c.pairs));
    EXPECT_EQ(text, want.str());
  }
}

// LIBSVM text with either index shift, and the sorvex text with shortest
// values (what sorvex-gendata writes), which the library's reader reads back.
TEST(RecordWriter, ShortestValueTextHoldsTheExactFloats) {
  for (const Case &c : cases()) {
    size_t n = c.pairs.size();
    for (int shift : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + ", shift " + std::to_string(shift));
      std::string text = written(n, [&](char *o) {
        return put_text_record(o, c.label, c.pairs.data(), n, libsvm_text(shift));
      });
      ASSERT_EQ(text.back(), '\n');
      std::istringstream in(text);
      std::string tok;
      in >> tok;
      EXPECT_EQ(tok, c.label > 0 ? "+1" : "-1");
      Pairs got;
      while (in >> tok) {
        size_t colon = tok.find(':');
        ASSERT_NE(colon, std::string::npos) << text;
        got.emplace_back(std::stoll(tok.substr(0, colon)) - shift,
                         std::strtof(tok.c_str() + colon + 1, nullptr));
      }
      EXPECT_EQ(got, pairs_of(c.pairs)) << text;
    }
    SCOPED_TRACE(std::string(c.name) + ", sorvex text with shortest values");
    const TextForm shortest{false, 0, true};
    std::string text = written(
        n, [&](char *o) { return put_text_record(o, c.label, c.pairs.data(), n, shortest); });
    std::istringstream in(text);
    double y = 0;
    SVector x;
    in >> y >> x;
    ASSERT_TRUE(in.good()) << text;
    EXPECT_EQ(y, c.label > 0 ? 1 : -1);
    EXPECT_EQ(pairs(x), pairs_of(c.pairs));
    EXPECT_EQ(in.peek(), EOF);
  }
}

// A label kept as written is its shortest text, the longest within the
// bound, and the rest of the record is LIBSVM text's.
TEST(RecordWriter, LabelsAsWrittenAreTheirShortestText) {
  const Case &c = cases()[3];
  size_t n = c.pairs.size();
  std::string rest = written(n, [&](char *o) {
    return put_text_record(o, 1, c.pairs.data(), n, libsvm_text(1));
  });
  rest = rest.substr(2);  // after "+1"
  struct Row {
    double label;
    const char *text;
  } rows[] = {{3, "3"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1e-300, "1e-300"},
              {-1.7976931348623157e308, "-1.7976931348623157e+308"},
              {-2.2250738585072014e-308, "-2.2250738585072014e-308"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    std::string text = written(
        n, [&](char *o) { return put_libsvm_record(o, r.label, c.pairs.data(), n, 1); },
        kLabelTextBound);
    EXPECT_EQ(text, r.text + rest);
  }
}

// Every pair at its longest in each form: ten index digits after the shift,
// and the longest value text of each rule.
TEST(RecordWriter, LongestRecordsFitTheBound) {
  const float longest_shortest = from_bits(0x83aa242d);  // "-1.00000075e-36"
  const float longest_library = -FLT_MIN;                 // "-1.1754944e-38"
  for (size_t n : {0, 1, 7, 100}) {
    SCOPED_TRACE(n);
    std::vector<Pair> p(n);
    for (size_t k = 0; k < n; k++)
      p[k] = {2147483646 - static_cast<int>(n - k), k % 2 ? longest_shortest : longest_library};
    const TextForm forms[] = {sorvex_text, libsvm_text(1), {false, 0, true}};
    for (const TextForm &f : forms)
      written(n, [&](char *o) { return put_text_record(o, -1, p.data(), n, f); });
    written(n, [&](char *o) { return put_binary_record(o, -1, p.data(), n); });
  }
}

}  // namespace
