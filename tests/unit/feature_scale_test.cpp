// The max-abs factors: measured alike by table and by map, applied as the
// converter divides, and written and read back exactly, every defect of a
// factors file named by line.
#include "feature_scale.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "exit_status.h"

using namespace sorvex;

namespace {

// A few examples held as the converter holds them: pairs per example.
struct Examples {
  std::vector<std::vector<Pair>> rows;
  int64_t max_index() const {
    int64_t m = -1;
    for (const auto &r : rows)
      for (const Pair &p : r) m = std::max<int64_t>(m, p.i);
    return m;
  }
  uint64_t nonzeros() const {
    uint64_t n = 0;
    for (const auto &r : rows) n += r.size();
    return n;
  }
  template <class F>
  void for_each_example(F f) const {
    for (const auto &r : rows) f(r.data(), r.size());
  }
  struct Example {
    const Pair *pairs;
    size_t n;
  };
  Example at(uint64_t k) const { return {rows[k].data(), rows[k].size()}; }
};

std::vector<std::pair<int, float>> listed(const FeatureScale &s) {
  std::vector<std::pair<int, float>> v;
  for (const Pair &p : s.factors()) v.emplace_back(p.i, p.v);
  return v;
}

TEST(FeatureScale, MeasuresTheLargestMagnitudeByTableAndByMap) {
  // A small index range is measured in a table; an index far past the
  // pairs' count in a map. Both give the same factors, indices increasing.
  for (int far : {9, 2000000000}) {
    SCOPED_TRACE(far);
    Examples e{{{{1, 0.5f}, {3, -4.0f}}, {{1, -2.5f}, {far, 7.0f}}, {}}};
    FeatureScale s = FeatureScale::measure(e);
    std::vector<std::pair<int, float>> want = {{1, 2.5f}, {3, 4.0f}, {far, 7.0f}};
    EXPECT_EQ(listed(s), want);
    EXPECT_EQ(s.factor(far), 7.0f);
    EXPECT_EQ(s.factor(2), 0.0f);
    EXPECT_EQ(s.factor(far + 1), 0.0f);
    EXPECT_EQ(s.max_index(), far);
    // Measured as the examples come, their extent unknown ahead: the table
    // grows, or gives way to the map with what it holds, to the same factors.
    FeatureScale::Measure growing;
    for (const auto &r : e.rows) growing.add(r.data(), r.size());
    EXPECT_EQ(listed(growing.finish()), want);
  }
  EXPECT_TRUE(FeatureScale::measure(Examples{}).factors().empty());
  // Of a subset: the examples it numbers alone.
  Examples e{{{{1, 0.5f}, {3, -4.0f}}, {{1, -2.5f}}, {{3, 1.0f}}}};
  std::vector<uint64_t> subset = {2, 0};
  std::vector<std::pair<int, float>> want = {{1, 0.5f}, {3, 4.0f}};
  EXPECT_EQ(listed(FeatureScale::measure(e, &subset)), want);
  EXPECT_EQ(listed(FeatureScale::measure(e, nullptr)),
            (std::vector<std::pair<int, float>>{{1, 2.5f}, {3, 4.0f}}));
}

TEST(FeatureScale, DividesInDoublePrecisionAndDropsWhatBecomesZero) {
  FeatureScale s = FeatureScale::from_factors({{0, 3.0f}, {2, 1e30f}});
  std::vector<Pair> p = {{0, 1.0f}, {1, 5.0f}, {2, 1e-20f}};
  uint64_t zeros = 0;
  size_t n = s.apply(p.data(), p.size(), zeros);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(zeros, 1u);
  EXPECT_EQ(p[0].v, static_cast<float>(1.0 / 3.0f));
  EXPECT_EQ(p[1].i, 1);  // no factor: kept as it is
  EXPECT_EQ(p[1].v, 5.0f);
  FeatureScale tiny = FeatureScale::from_factors({{0, 1e-30f}});
  std::vector<Pair> big = {{0, 1e30f}};
  EXPECT_EQ(tiny.apply(big.data(), 1, zeros), SIZE_MAX);
}

std::string temp_path(const char *name) { return ::testing::TempDir() + "feature_scale_" + name; }

TEST(FeatureScale, WritesWhatReadsBackExactly) {
  FeatureScale s = FeatureScale::from_factors({{0, 0.1f}, {5, 3.4028235e38f}, {7, 1e-45f}});
  std::string path = temp_path("roundtrip");
  std::FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  ASSERT_TRUE(s.write(f));
  std::fclose(f);
  FeatureScale back;
  ASSERT_FALSE(FeatureScale::read(path, back)) << FeatureScale::read(path, back).msg;
  EXPECT_EQ(listed(back), listed(s));
  EXPECT_EQ(back.factor(7), 1e-45f);
}

TEST(FeatureScale, NamesTheDefectOfAFactorsFile) {
  struct Row {
    std::string text, message;
  } rows[] = {
      {"", ":1: empty, expected 'sorvex-scale 1'"},
      {"sorvex-scale 2\n", ":1: expected 'sorvex-scale 1'"},
      {"sorvex-scale 1\n3 1\n3 2\n", ":3: index 3 does not come after index 3"},
      {"sorvex-scale 1\n3 0\n", ":2: bad factor '0' (expected a positive 32-bit float)"},
      {"sorvex-scale 1\n3 inf\n", ":2: bad factor 'inf' (expected a positive 32-bit float)"},
      {"sorvex-scale 1\n-3 1\n", ":2: bad index '-3'"},
      {"sorvex-scale 1\n31\n", ":2: expected '<index> <factor>', found '31'"},
      {"sorvex-scale 1\n3 1", ":2: the line has no line end"},
  };
  std::string path = temp_path("defect");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    std::ofstream(path, std::ios::binary) << r.text;
    FeatureScale s;
    Failure f = FeatureScale::read(path, s);
    EXPECT_EQ(f.status, exit_status::bad_data);
    EXPECT_EQ(f.msg, path + r.message);
  }
  FeatureScale s;
  Failure f = FeatureScale::read(path + ".none", s);
  EXPECT_EQ(f.status, exit_status::no_input);
  EXPECT_EQ(f.msg.rfind("cannot open " + path + ".none: ", 0), 0u) << f.msg;
}

}  // namespace
