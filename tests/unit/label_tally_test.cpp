// The converter's label tally: up to 64 distinct labels kept with their
// counts, in the order they first appear, whether added one at a time or
// merged from later parts of the input; the examples of any label beyond
// are counted together, and the description says "at least" then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "label_tally.h"

using namespace sorvex;

namespace {

std::vector<double> values(const LabelTally &t) {
  std::vector<double> v;
  for (const LabelTally::Label &l : t.labels()) v.push_back(l.value);
  return v;
}

std::vector<double> counting(double from, int n) {
  std::vector<double> v;
  for (int k = 0; k < n; k++) v.push_back(from + k);
  return v;
}

TEST(LabelTally, KeepsSixtyFourLabelsAddedOrMerged) {
  const size_t cap = LabelTally::max_labels;
  ASSERT_EQ(cap, 64u);
  // One tally: 64 labels, then 3 examples of two more and one of a kept label.
  LabelTally one;
  for (double y : counting(0, 66)) one.add(y);
  one.add(65);
  one.add(3);
  EXPECT_EQ(values(one), counting(0, 64));
  EXPECT_EQ(one.others(), 3u);
  EXPECT_EQ(one.labels()[3].count, 2u);
  EXPECT_EQ(one.describe(2),
            "0 (at least 1 example), 1 (at least 1 example), and at least 63 more labels");

  // Parts merged in order: the first 40 labels, then 40 more of which 10 are
  // the same; 70 distinct in all, 6 of them with no room.
  LabelTally first, later, merged;
  for (double y : counting(0, 40)) first.add(y);
  for (double y : counting(30, 40)) later.add(y);
  later.add(69);
  merged.merge(first);
  merged.merge(later);
  EXPECT_EQ(values(merged), counting(0, 64));
  EXPECT_EQ(merged.labels()[35].count, 2u);
  EXPECT_EQ(merged.others(), 7u);  // labels 64 to 69, 69 twice

  // A part that ran out of room passes its others on.
  LabelTally full;
  for (double y : counting(100, 65)) full.add(y);
  LabelTally sum;
  sum.merge(full);
  sum.merge(full);
  EXPECT_EQ(sum.labels().size(), cap);
  EXPECT_EQ(sum.others(), 2u);
  EXPECT_EQ(sum.labels()[0].count, 2u);

  // Within the cap nothing is counted as other.
  LabelTally small;
  for (double y : {1.0, -1.0, 1.0}) small.add(y);
  EXPECT_EQ(small.others(), 0u);
  EXPECT_EQ(small.describe(5), "1 (2 examples), -1 (1 example)");
}

}  // namespace
