// The example store rewritten in place: examples that keep fewer pairs are
// compacted, the rest read as before, and a stop leaves every later example
// whole.
#include "example_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace sorvex;

namespace {

using Row = std::vector<SVector::Pair>;

// Labels alternate by position, -1 at even k and 1 at odd k, so the test can check them from the
// index alone.
ExampleStore store_of(const std::vector<Row> &rows) {
  ExampleStore s;
  for (size_t k = 0; k < rows.size(); k++) s.add(k % 2 ? 1 : -1, rows[k].data(), rows[k].size());
  return s;
}

std::vector<Row> rows_of(const ExampleStore &s) {
  std::vector<Row> rows;
  for (size_t k = 0; k < s.size(); k++) {
    const SVector::Pair *p = s.pairs(k);
    rows.emplace_back(p, p + s.npairs(k));
    // Reads one past the last pair: a rewrite that shortens an example must leave an index of -1
    // right after the pairs it kept.
    EXPECT_EQ(p[s.npairs(k)].i, -1) << "example " << k << " has no end marker";
  }
  return rows;
}

std::string text(const std::vector<Row> &rows) {
  std::string t;
  for (const Row &r : rows) {
    for (const SVector::Pair &p : r) t += std::to_string(p.i) + ":" + std::to_string(p.v) + " ";
    // The bar closes each row, so an emptied example still shows and pairs can't shift between
    // neighbours unnoticed.
    t += "|";
  }
  return t;
}

struct Case {
  const char *name;
  std::vector<Row> rows;
  int stop_at;  // the example whose rewrite stops, -1 for none
};

class StoreRewrite : public ::testing::TestWithParam<Case> {};

// The rewrite doubles each value and drops the pairs of odd index.
TEST_P(StoreRewrite, CompactsTheKeptPairsInOrder) {
  const Case &c = GetParam();
  ExampleStore s = store_of(c.rows);
  size_t seen = 0;
  size_t stopped = s.rewrite([&](SVector::Pair *p, size_t n) -> size_t {
    // Returns before touching p, so the example it stops at must stay whole too; with stop_at -1
    // the comparison never holds.
    if (static_cast<int>(seen++) == c.stop_at) return SIZE_MAX;
    size_t kept = 0;
    // Filtering in place works because kept never passes k, so no unread pair is overwritten: 1:1
    // 2:2 3:3 becomes 2:4 at the front and returns 1.
    for (size_t k = 0; k < n; k++)
      if (p[k].i % 2 == 0) p[kept++] = SVector::Pair{p[k].i, 2 * p[k].v};
    return kept;
  });
  std::vector<Row> want;
  for (size_t k = 0; k < c.rows.size(); k++) {
    Row r;
    for (const SVector::Pair &p : c.rows[k])
      if (c.stop_at >= 0 && static_cast<int>(k) >= c.stop_at)
        r.push_back(p);
      else if (p.i % 2 == 0)
        r.push_back({p.i, 2 * p.v});
    want.push_back(r);
  }
  // A stop returns the index of the refused example, a full pass the number of examples.
  EXPECT_EQ(stopped, c.stop_at < 0 ? c.rows.size() : static_cast<size_t>(c.stop_at));
  EXPECT_EQ(text(rows_of(s)), text(want));
  ASSERT_EQ(s.size(), c.rows.size());
  for (size_t k = 0; k < s.size(); k++) EXPECT_EQ(s.label(k), k % 2 ? 1 : -1);
  // The total must follow the compaction: stop_after_a_drop keeps 1 pair, then 2 and 2 untouched,
  // giving 5.
  EXPECT_EQ(s.total_pairs(), [&] {
    size_t n = 0;
    for (const Row &r : want) n += r.size();
    return n;
  }());
}

// Each case name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StoreRewrite,
    ::testing::Values(
        Case{"nothing_dropped", {{{0, 1}, {2, 3}}, {{4, 5}}}, -1},
        Case{"drops_then_keeps", {{{1, 1}, {2, 2}, {3, 3}}, {{0, 4}, {6, 5}}, {{8, 6}}}, -1},
        Case{"an_example_emptied", {{{0, 1}}, {{1, 2}, {3, 3}}, {}, {{2, 4}, {5, 5}}}, -1},
        Case{"stop_after_a_drop", {{{1, 1}, {2, 2}}, {{3, 3}, {4, 4}}, {{5, 5}, {6, 6}}}, 1},
        Case{"stop_at_the_first", {{{1, 1}, {2, 2}}, {{3, 3}}}, 0}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
