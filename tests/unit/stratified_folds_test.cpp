// Cross-validation folds: every class spread evenly over the folds, the
// folds even in size, the same folds for the same seed and others for
// another, and the order within a class drawn, not dealt by position.
#include "stratified_folds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace sorvex;

namespace {

// Classes of n examples, class c holding about share[c] of them, mixed.
std::vector<int> mixed_classes(int n, const std::vector<int> &share) {
  std::vector<int> classes;
  int total = 0;
  for (int s : share) total += s;
  for (int i = 0; i < n; i++) {
    int r = (i * 7919) % total, c = 0;
    while (r >= share[static_cast<size_t>(c)]) r -= share[static_cast<size_t>(c++)];
    classes.push_back(c);
  }
  return classes;
}

TEST(StratifiedFolds, SpreadsEveryClassEvenly) {
  struct Row {
    int n, k;
    std::vector<int> share;
  } rows[] = {
      {1000, 5, {1, 1}}, {103, 5, {9, 1}}, {57, 10, {3, 2, 1, 1}}, {7, 7, {1, 1, 5}}, {12, 2, {1}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.n << " examples, " << r.k << " folds");
    std::vector<int> classes = mixed_classes(r.n, r.share);
    int count = static_cast<int>(r.share.size());
    std::vector<int> fold = stratified_folds(classes, count, r.k, 3);
    ASSERT_EQ(fold.size(), classes.size());
    std::vector<int> size(static_cast<size_t>(r.k), 0);
    std::vector<std::vector<int>> by_class(static_cast<size_t>(count),
                                           std::vector<int>(static_cast<size_t>(r.k), 0));
    for (size_t i = 0; i < fold.size(); i++) {
      ASSERT_GE(fold[i], 0);
      ASSERT_LT(fold[i], r.k);
      size[static_cast<size_t>(fold[i])]++;
      by_class[static_cast<size_t>(classes[i])][static_cast<size_t>(fold[i])]++;
    }
    EXPECT_LE(
        *std::max_element(size.begin(), size.end()) - *std::min_element(size.begin(), size.end()),
        1);
    for (const std::vector<int> &c : by_class)
      EXPECT_LE(*std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()), 1);
  }
}

TEST(StratifiedFolds, DrawnFromTheSeed) {
  std::vector<int> classes = mixed_classes(400, {3, 1});
  std::vector<int> a = stratified_folds(classes, 2, 5, 1);
  EXPECT_EQ(stratified_folds(classes, 2, 5, 1), a);
  EXPECT_NE(stratified_folds(classes, 2, 5, 2), a);
  // Not the dealing of each class by its order alone.
  std::vector<int> dealt(classes.size());
  int next = 0;
  for (int c = 0; c < 2; c++)
    for (size_t i = 0; i < classes.size(); i++)
      if (classes[i] == c) {
        dealt[i] = next;
        next = (next + 1) % 5;
      }
  EXPECT_NE(a, dealt);
  EXPECT_EQ(stratified_folds({}, 2, 5, 1), std::vector<int>());
}

}  // namespace
