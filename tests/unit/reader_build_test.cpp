// How the readers build a sparse vector from pairs in any order, repeated
// and removed, against one set() after another; how fast they do it; and
// what a stream that throws leaves in the vector.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "differential.h"
#include "vectors.h"
#include "vectors_support.h"

namespace {

// The character the stream would give next once its state is cleared.
int next_char(std::istream &in) {
  in.clear();
  return in.peek();
}

// Pairs in any order, repeated and removed: every reader must leave exactly
// what one set() after another leaves, with the size of the last pair.

SVector set_one_by_one(const std::vector<std::pair<int, double>> &ps) {
  SVector v;
  for (const auto &p : ps) v.set(p.first, p.second);
  return v;
}

void expect_as_set(const SVector &got, const SVector &want) {
  EXPECT_TRUE(keeps_invariants(got));
  ASSERT_EQ(got.npairs(), want.npairs());
  const SVector::Pair *a = got, *b = want;
  for (int k = 0; k < got.npairs(); k++) {
    ASSERT_EQ(a[k].i, b[k].i) << "pair " << k;
    ASSERT_EQ(bits_of(a[k].v), bits_of(b[k].v)) << "pair " << k;
  }
  EXPECT_EQ(got.size(), got.npairs() ? a[got.npairs() - 1].i + 1 : 0);
  EXPECT_EQ(SVectorTestAccess::rep(got)->mpairs, got.npairs()) << "not trimmed";
}

TEST(ReaderOrderTest, AnyOrderRepeatsAndZerosGiveWhatSetGives) {
  std::mt19937 g(1312);
  auto below = [&g](int n) { return std::uniform_int_distribution<int>(0, n - 1)(g); };
  // Around the collection's first capacity and its doublings too.
  const int lengths[] = {0, 1, 2, 5, 40, 1023, 1024, 1025, 2049, 5000, 30000};
  const double values[] = {1, -2, 0.5, 0, -0.0, 1e-50, -1e-50, 3.25e38, 1e39, 0.1};
  for (int trial = 0; trial < 132; trial++) {
    const int n = lengths[trial % (sizeof lengths / sizeof *lengths)];
    // Few distinct indices make many repeats; zeros from one in two to none.
    const int range = std::vector<int>{3, 50, 2 * n + 1, 1000000}[trial % 4];
    const int zeros = std::vector<int>{2, 5, 1000000}[trial % 3];
    std::vector<std::pair<int, double>> ps;
    for (int k = 0; k < n; k++) {
      double x = below(zeros) == 0 ? 0.0 : values[below(10)];
      if (below(4) == 0) x = std::ldexp(static_cast<double>(below(1 << 30)), below(60) - 40);
      int i = below(range);
      switch (trial % 6) {
        case 0: i = n - k; break;                                          // decreasing
        case 1: i = k / 3 * 2; break;                                      // increasing, repeated
        case 2: if (k > n / 2) i = k; break;                               // then appending
        default: break;                                                    // shuffled
      }
      ps.emplace_back(i, x);
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << n << " pairs");
    const SVector want = set_one_by_one(ps);

    std::ostringstream text;
    text.precision(17);
    for (const auto &p : ps) text << ' ' << p.first << ':' << p.second;
    text << "\nX";
    for (const ReadPath &path : kPaths) {
      SCOPED_TRACE(path.name);
      std::istringstream in(text.str());
      use_path(in, path);
      SVector v;
      in >> v;
      EXPECT_TRUE(in.good());
      expect_as_set(v, want);
      EXPECT_EQ(next_char(in), 'X');
    }

    std::vector<SVector::Pair> raw;
    for (const auto &p : ps) raw.push_back({p.first, static_cast<float>(p.second)});
    std::istringstream in(binary(raw) + "X");
    SVector v;
    EXPECT_TRUE(v.load(in));
    // The binary form holds floats: set() sees them widened.
    std::vector<std::pair<int, double>> widened;
    for (const SVector::Pair &p : raw) widened.emplace_back(p.i, p.v);
    expect_as_set(v, set_one_by_one(widened));
    EXPECT_EQ(next_char(in), 'X');
  }
}

// A long decreasing line in both forms (its cost is measured by
// bench/vectors_bench.cpp BM_read_line).
TEST(ReaderOrderTest, LongDecreasingLineReadsTheSameInBothForms) {
  const int n = 300000;
  std::string text;
  std::vector<SVector::Pair> raw;
  for (int k = n; k > 0; k--) {
    text += ' ' + std::to_string(k) + ":1";
    raw.push_back({k, 1.0f});
  }
  text += '\n';
  std::istringstream t(text), b(binary(raw));
  SVector from_text, from_binary;
  t >> from_text;
  EXPECT_TRUE(from_binary.load(b));
  EXPECT_EQ(from_text.npairs(), n);
  EXPECT_EQ(from_binary.npairs(), n);
  EXPECT_EQ(pairs(from_text), pairs(from_binary));
  EXPECT_TRUE(keeps_invariants(from_text));
}

// Streams that throw: the vector read into must still be a valid vector,
// holding the complete pairs read before the failure.

TEST(ReaderExceptionTest, ThrowingStreamLeavesAValidVector) {
  struct Row {
    const char *name;
    std::string bytes;
    bool text;
    Pairs want;
  };
  const std::vector<Row> rows = {
      {"binary: cut inside the pairs",
       le32(5) + pair_bytes(4, 1) + pair_bytes(2, 3) + pair_bytes(9, 5) + "xyz", false,
       {{2, 3}, {4, 1}, {9, 5}}},
      {"binary: negative index", le32(3) + pair_bytes(4, 1) + pair_bytes(-1, 2) + pair_bytes(6, 1),
       false, {{4, 1}}},
      {"binary: short count", std::string("\1\0", 2), false, {}},
      {"text: value that is not a number", "4:1 2:3 5:x\n", true, {{2, 3}, {4, 1}}},
      {"text: end of the data", "4:1 2:3 5:", true, {{2, 3}, {4, 1}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::istringstream in(r.bytes);
    in.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
    SVector v = sparse({{0, 9}, {40, 9}});
    if (r.text) {
      EXPECT_THROW(in >> v, std::ios::failure);
    } else {
      EXPECT_THROW(v.load(in), std::ios::failure);
    }
    expect_sparse(v, r.want, r.want.empty() ? 0 : r.want.back().first + 1);
    EXPECT_EQ(dot(v, v), dot(sparse(r.want), sparse(r.want)));
  }
}

}  // namespace
