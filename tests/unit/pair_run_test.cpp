// The raw pair-run arithmetic against the SVector operations it stands in
// for: the same bits for every dot product and every scaled add.
#include "pair_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "bits.h"
#include "vectors_support.h"

namespace {

// A run copied out of x's storage into an array of its own, end marker and all.
std::vector<SVector::Pair> run_of(const SVector &x) {
  // The + 1 takes the end marker too, which dot_pairs needs because it is given no count.
  const SVector::Pair *p = x;
  return std::vector<SVector::Pair>(p, p + x.npairs() + 1);
}

// Bit patterns let a NaN match an identical NaN and tell 0 from -0, which comparing floats would
// not.
std::vector<uint32_t> element_bits(const FVector &v) {
  std::vector<uint32_t> b;
  for (float e : elems(v)) b.push_back(bits(e));
  return b;
}

float draw_value(std::mt19937 &g) {
  static const float specials[] = {std::numeric_limits<float>::denorm_min(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::min(),
                                   std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(),
                                   1e-30f,
                                   -3e30f};
  // About one draw in 16 is a special value; the rest are a fraction of magnitude at most 1 scaled
  // by 2^-20 to 2^20.
  if (g() % 16 == 0) return specials[g() % 7];
  std::uniform_real_distribution<float> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-20, 20);
  float v = std::ldexp(mantissa(g), exponent(g));
  // Setting a zero in an SVector removes the pair, so zeros become 1.
  return v == 0 ? 1 : v;
}

struct Shape {
  const char *name;
  int w_size;      // the dense vector's size
  int max_index;   // pairs drawn below this
  // Limits the set() calls; a repeated index overwrites, so x may hold fewer pairs.
  int max_pairs;
};

class PairRun : public ::testing::TestWithParam<Shape> {};

// The seed is fixed, so a failing trial number names the same data on the next run.
TEST_P(PairRun, DotAndAddMatchTheSVectorOperationsBitForBit) {
  const Shape s = GetParam();
  std::mt19937 g(12345);
  for (int trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(trial);
    FVector w(s.w_size);
    for (int i = 0; i < s.w_size; i++) w.set(i, draw_value(g));
    SVector x;
    // The + 1 makes max_pairs reachable, and n = 0 tests a run that is only its end marker.
    int n = static_cast<int>(g() % (s.max_pairs + 1));
    for (int k = 0; k < n; k++) x.set(static_cast<int>(g() % s.max_index), draw_value(g));
    std::vector<SVector::Pair> run = run_of(x);

    EXPECT_EQ(bits(dot(w, x)), bits(dot_pairs(w, run.data())));

    static const double scales[] = {1, -1, 0.3, -7.5e-5, 1e300, 1e-300, 0};
    // Trials take the scales in turn, so 300 trials use each at least 42 times. With 1e300 or
    // 1e-300, the product with any finite nonzero value lies outside float's range.
    double c = scales[trial % 7];
    FVector by_svector = w, by_run = w;  // both share w's storage until written
    by_svector.add(x, c);
    add_pairs(by_run, run.data(), x.size(), c);
    EXPECT_EQ(element_bits(by_svector), element_bits(by_run));
    EXPECT_EQ(by_svector.size(), by_run.size());
  }
}

// In run_past_dense_end, indices reach 39 while w has 10 elements; empty_dense puts every pair
// past the end.
INSTANTIATE_TEST_SUITE_P(Shapes, PairRun,
                         ::testing::Values(Shape{"dense_wider", 64, 40, 30},
                                           Shape{"run_past_dense_end", 10, 40, 20},
                                           Shape{"empty_dense", 0, 8, 5},
                                           Shape{"long_runs", 3000, 3000, 2000}),
                         [](const ::testing::TestParamInfo<Shape> &i) { return i.param.name; });

TEST(PairRunAdd, WritesOnlyItsOwnCopyOfSharedStorage) {
  FVector w = dense({1, 2, 3});
  FVector other = w;
  // Index -1 ends the run. The size passed below is the last index plus one, 2, and element 1
  // becomes 2 + 2 * 0.5 = 3.
  std::vector<SVector::Pair> run = {{1, 0.5f}, {-1, 0}};
  add_pairs(w, run.data(), 2, 2);
  EXPECT_EQ(elems(w), (Elems{1, 3, 3}));
  EXPECT_EQ(elems(other), (Elems{1, 2, 3}));
}

TEST(PairRunDot, NullAndEmptyRunsScoreZero) {
  FVector w = dense({1, 2});
  SVector::Pair end = {-1, 0};
  // Comparing bits also rejects -0.0, which would equal 0.0 as a number.
  EXPECT_EQ(bits(dot_pairs(w, nullptr)), bits(0.0));
  EXPECT_EQ(bits(dot_pairs(w, &end)), bits(0.0));
}

}  // namespace
