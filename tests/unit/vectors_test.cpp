// Dense and sparse vectors: element access, sizes, slices, the arithmetic of
// each kind, and the operations that mix the two kinds.
#include "vectors.h"
#include "vectors_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "check.h"

namespace {

// One misuse and its expected report. The message is a regular expression searched for in what the
// child process writes to stderr, so it needs to be only part of the output.
struct DeathCase {
  const char *name;
  std::function<void()> body;
  const char *message;
};

TEST(VectorChecksDeathTest, MisuseEndsTheProgramNamingTheCheck) {
  const std::vector<DeathCase> cases = {
      {"dense get(-1)", [] { FVector(3).get(-1); }, "check failed: i>=0"},
      {"dense set(-1) on empty", [] { FVector().set(-1, 1); }, "check failed: i>=0"},
      {"dense set(-1)", [] { FVector(3).set(-1, 0); }, "check failed: i>=0"},
      {"dense resize(-1)", [] { FVector(3).resize(-1); }, "check failed: n >= 0"},
      {"dense slice(3, 2)", [] { FVector(10).slice(3, 2); }, "check failed: ti >= fi"},
      {"dense slice(0, -1)", [] { FVector(10).slice(0, -1); }, "check failed: ti >= 0"},
      {"empty dense slice(0, -1)", [] { FVector().slice(0, -1); }, "check failed: ti >= 0"},
      {"sparse get(-1) on empty", [] { SVector().get(-1); }, "check failed: i >= 0"},
      {"sparse get(-1)",
       [] {
         sparse({{2, 1}}).get(-1);
       },
       "check failed: i >= 0"},
      {"sparse set(-1, 1) on empty", [] { SVector().set(-1, 1); }, "check failed: i >= 0"},
      {"sparse set(-1, 1)",
       [] {
         sparse({{2, 1}}).set(-1, 1);
       },
       "check failed: i >= 0"},
      {"sparse slice(2, 1)",
       [] {
         sparse({{2, 1}}).slice(2, 1);
       },
       "check failed: ti >= fi"},
      {"sparse slice(0, -1)",
       [] {
         sparse({{2, 1}}).slice(0, -1);
       },
       "check failed: ti >= 0"},
      {"sparse append of INT_MAX", [] { SVector().set(INT_MAX, 1); }, "check failed: i < INT_MAX"},
      {"append below size",
       [] {
         // Index 5 makes the size 6. The append routine is called directly on the representation
         // because set(3, 1) would treat 3 as an insertion and not reach this check.
         SVector v = sparse({{5, 1}});
         SVectorTestAccess::mutable_rep(v)->qset(3, 1);
       },
       "check failed: i >= size"},
  };
  // EXPECT_EXIT runs the body in a child process, so one ended program does not stop the rows
  // after it. The child must exit normally with the given status; death by a signal fails the row.
  for (const DeathCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.body(), ::testing::ExitedWithCode(sorvex::kCheckFailStatus), c.message);
  }
}


// Reading past the end gives 0 and leaves the size alone, while set() past the end lengthens the
// vector and fills the gap with zeros: set(5, ...) on an empty vector gives six elements.
TEST(FVectorTest, ElementsPastTheEndReadAsZeroAndSetGrows) {
  FVector empty;
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.get(0), 0);
  EXPECT_EQ(empty.get(1000), 0);

  FVector v;
  EXPECT_EQ(v.set(5, 0.1), 0.1);  // the value passed in, not the stored one
  EXPECT_EQ(elems(v), (Elems{0, 0, 0, 0, 0, 0.1f}));
  EXPECT_EQ(v.get(5), static_cast<double>(0.1f));
  // 0.1 and 0.1f differ once widened to double, so this tells the stored float apart from the
  // double that set() returned.
  EXPECT_NE(v.get(5), 0.1);
  EXPECT_EQ(v.get(v.size()), 0);

  // A set inside the vector replaces one element and keeps the size at 6.
  EXPECT_EQ(v.set(2, -3), -3);
  EXPECT_EQ(elems(v), (Elems{0, 0, -3, 0, 0, 0.1f}));
}

// A negative or zero length makes an empty vector, whose data pointer is null. Growing by resize()
// keeps the old elements and appends zeros; shrinking keeps the front part.
TEST(FVectorTest, ConstructionResizeAndTouch) {
  EXPECT_EQ(FVector(-1).size(), 0);
  EXPECT_EQ(static_cast<const VFloat *>(FVector(0)), nullptr);
  EXPECT_EQ(elems(FVector(3)), (Elems{0, 0, 0}));

  FVector v = dense({1, 2, 3});
  v.resize(5);
  EXPECT_EQ(elems(v), (Elems{1, 2, 3, 0, 0}));
  v.resize(2);
  EXPECT_EQ(elems(v), (Elems{1, 2}));
  v.resize(0);
  EXPECT_EQ(v.size(), 0);
  EXPECT_EQ(static_cast<const VFloat *>(v), nullptr);

  // touch below the end (or negative) neither changes nor copies.
  FVector a = dense({1, 2, 3});
  FVector b = a;
  // A copy starts out on the same storage as its source, so an equal pointer below proves that
  // touch() did not make a private copy.
  const VFloat *shared = static_cast<const FVector &>(a);
  for (int i : {-5, 0, 2}) {
    b.touch(i);
    EXPECT_EQ(static_cast<const VFloat *>(static_cast<const FVector &>(b)), shared) << i;
    EXPECT_EQ(elems(b), (Elems{1, 2, 3}));
  }
  // Index 3 is the first one past the end of three elements, so here touch() has to grow b to 4.
  // The vector a, which shared the storage until now, must keep its three elements.
  b.touch(3);
  EXPECT_EQ(elems(b), (Elems{1, 2, 3, 0}));
  b.touch(5);
  EXPECT_EQ(elems(b), (Elems{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(elems(a), (Elems{1, 2, 3}));
}

// Both bounds are inclusive and are clamped to the last index. For ten elements slice(2, 20) ends
// at 9 and gives eight elements, and slice(15, 20) clamps both bounds to 9, giving the last
// element instead of nothing. An empty vector gives an empty slice.
TEST(FVectorTest, SliceCopiesAClampedRangeToTheStart) {
  Elems ten;
  for (int i = 0; i < 10; i++) ten.push_back(i + 0.5f);
  const FVector v = dense(ten);
  struct Row {
    int fi, ti;
    Elems want;
  };
  const std::vector<Row> rows = {
      {2, 5, {2.5f, 3.5f, 4.5f, 5.5f}},
      {2, 20, {2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f}},
      {15, 20, {9.5f}},
      {9, 9, {9.5f}},
      {-3, 1, {0.5f, 1.5f}},  // a negative start is the first element
      {0, 9, ten},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(::testing::Message() << "slice(" << r.fi << ", " << r.ti << ")");
    EXPECT_EQ(elems(v.slice(r.fi, r.ti)), r.want);
  }
  EXPECT_EQ(elems(v), ten);
  EXPECT_EQ(FVector().slice(0, 3).size(), 0);
  EXPECT_EQ(FVector().slice(-2, 0).size(), 0);
}

// Random vectors for the property tests: sizes from 0, some zero elements,
// values with full float mantissas; coefficients include 1 and 0, which take
// paths of their own.
class Random {
  // The seed is fixed, so every Random object starts the same sequence and a failing trial number
  // can be reproduced with the same standard library.
  std::mt19937 g{20240611};

 public:
  // Gives 0 to n - 1, since the distribution includes both of its bounds; n must be at least 1.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(g); }
  float value() { return std::uniform_real_distribution<float>(-4, 4)(g); }
  // The values 1, 0 and -1 each come up one time in six; the remaining half of the draws are
  // spread over -3 to 3.
  double coef() {
    switch (below(6)) {
      case 0:
        return 1;
      case 1:
        return 0;
      case 2:
        return -1;
      default:
        return std::uniform_real_distribution<double>(-3, 3)(g);
    }
  }
  // The size is 0 to maxsize inclusive, and about a quarter of the elements are exactly zero.
  Elems elems(int maxsize) {
    Elems e(below(maxsize + 1));
    for (float &x : e) x = below(4) == 0 ? 0.0f : value();
    return e;
  }
  // Built by set(), zeros included, so the size can lie past the last pair.
  SVector sparse(int maxindex) {
    // Makes up to seven sets at indices 0 to maxindex. An index can repeat, so a later zero may
    // remove an earlier pair: setting 9 to 1 and then to 0 leaves no pair there but a size of 10.
    SVector v;
    for (int k = below(8); k > 0; k--) v.set(below(maxindex + 1), below(4) == 0 ? 0.0 : value());
    return v;
  }
};

// The dense arithmetic, each against the element-wise formula: computed in
// double, rounded once to float; the vector grows to the operand it needs.
TEST(FVectorTest, ArithmeticFollowsTheElementFormulas) {
  using Run = std::function<void(FVector &, const FVector &, const FVector &, double, double)>;
  using ModelFile = std::function<void(Elems &, const Elems &, const Elems &, double, double)>;
  // Only lengthens. An operand shorter than the vector must not cut it down.
  auto grow = [](Elems &d, size_t n) {
    if (d.size() < n) d.resize(n, 0.0f);
  };
  // The product and the sum are both taken in double because c2 is a double, and the cast is the
  // single rounding to float. Elements of d past the end of v2 stay as they are.
  auto add_c = [grow](Elems &d, const Elems &v2, const Elems &, double, double c2) {
    grow(d, v2.size());
    for (size_t i = 0; i < v2.size(); i++) d[i] = static_cast<float>(c2 * v2[i] + d[i]);
  };
  // The range ends at q2's size, and d grows no further than that. With sizes 3 for d, 7 for v2
  // and 4 for q2, m is min(7, 4) = 4, so d grows to 4. With a q2 of size 2, d keeps its three
  // elements and only the first two can change. The grouping (v2 * q2) * c2 matters, because
  // another order could round differently.
  auto add_q = [grow](Elems &d, const Elems &v2, const Elems &q2, double, double c2) {
    size_t m = std::min(std::max(d.size(), v2.size()), q2.size());
    grow(d, m);
    for (size_t i = 0; i < std::min(m, v2.size()); i++)
      d[i] = static_cast<float>((static_cast<double>(v2[i]) * q2[i]) * c2 + d[i]);
  };
  // Unlike the add models, this one changes every element of d: those past the end of v2 are still
  // multiplied by c1.
  auto comb = [grow](Elems &d, const Elems &v2, const Elems &, double c1, double c2) {
    grow(d, v2.size());
    for (size_t i = 0; i < d.size(); i++)
      d[i] = static_cast<float>(i < v2.size() ? c1 * d[i] + c2 * v2[i] : c1 * d[i]);
  };
  // Pairs a call on real vectors with the same calculation on plain element lists. Both take the
  // same five arguments and ignore those that the operation does not use.
  struct Op {
    const char *name;
    bool self;  // the operand is the vector itself
    Run run;
    ModelFile model;
  };
  const std::vector<Op> ops = {
      {"scale", false,
       [](FVector &d, const FVector &, const FVector &, double c1, double) { d.scale(c1); },
       [](Elems &d, const Elems &, const Elems &, double c1, double) {
         for (float &x : d) x = static_cast<float>(c1 * x);
       }},
      {"add(c1)", false,
       [](FVector &d, const FVector &, const FVector &, double c1, double) { d.add(c1); },
       [](Elems &d, const Elems &, const Elems &, double c1, double) {
         for (float &x : d) x = static_cast<float>(c1 + x);
       }},
      {"add(v2)", false,
       [](FVector &d, const FVector &v2, const FVector &, double, double) { d.add(v2); },
       [add_c](Elems &d, const Elems &v2, const Elems &q2, double c1, double) {
         // This form has no coefficient, so the shared model is run with c2 = 1 whatever was
         // drawn.
         add_c(d, v2, q2, c1, 1.0);
       }},
      {"add(v2, c2)", false,
       [](FVector &d, const FVector &v2, const FVector &, double, double c2) { d.add(v2, c2); },
       add_c},
      {"add(v2, c2, q2)", false,
       [](FVector &d, const FVector &v2, const FVector &q2, double, double c2) {
         d.add(v2, c2, q2);
       },
       add_q},
      {"combine(c1, v2, c2)", false,
       [](FVector &d, const FVector &v2, const FVector &, double c1, double c2) {
         d.combine(c1, v2, c2);
       },
       comb},
      {"free combine", false,
       [](FVector &d, const FVector &v2, const FVector &, double c1, double c2) {
         // The free function returns a new vector; assigning it to d lets the loop compare it in
         // the same way as the members that change d.
         FVector r = combine(d, c1, v2, c2);
         d = r;
       },
       comb},
      {"add(self, c2)", true,
       [](FVector &d, const FVector &, const FVector &, double, double c2) { d.add(d, c2); },
       add_c},
      {"add(self, c2, self)", true,
       [](FVector &d, const FVector &, const FVector &, double, double c2) { d.add(d, c2, d); },
       add_q},
      {"combine(c1, self, c2)", true,
       [](FVector &d, const FVector &, const FVector &, double c1, double c2) {
         d.combine(c1, d, c2);
       },
       comb},
  };
  Random rnd;
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    for (int trial = 0; trial < 300; trial++) {
      // The three sizes are drawn independently, so each operand can be shorter than, equal to or
      // longer than the vector, or empty.
      Elems d = rnd.elems(8), v2 = rnd.elems(8), q2 = rnd.elems(8);
      double c1 = rnd.coef(), c2 = rnd.coef();
      // For the self forms the model gets separate copies of the starting values. The real call
      // reads and writes one vector, so it matches only if no element is used as an operand after
      // it has been overwritten.
      if (op.self) v2 = q2 = d;
      FVector fd = dense(d);
      const FVector fv2 = dense(v2), fq2 = dense(q2);
      op.run(fd, fv2, fq2, c1, c2);
      op.model(d, v2, q2, c1, c2);
      // The comparison is exact, without a tolerance, so a change in the order of operations or an
      // extra rounding to float can fail here.
      ASSERT_EQ(elems(fd), d) << "trial " << trial << ", c1 " << c1 << ", c2 " << c2;
      ASSERT_EQ(elems(fv2), v2);
      ASSERT_EQ(elems(fq2), q2);
    }
  }
}

// v1 and v2 share storage, so a combine that wrote its result into an argument would show up in
// both. Index 1 of the mixed results is 2 * 2 + 3 * 1 = 7, and index 4, past the dense end, is 3 *
// 2 = 6.
TEST(FVectorTest, FreeCombinesLeaveSharedArgumentsAlone) {
  const FVector v1 = dense({1, 2, 3});
  const FVector v2 = v1;
  const VFloat *shared = v1;
  const SVector s = sparse({{1, 1}, {4, 2}});

  EXPECT_EQ(elems(combine(v1, 2, v2, 3)), (Elems{5, 10, 15}));
  EXPECT_EQ(elems(combine(v1, 2, s, 3)), (Elems{2, 7, 6, 0, 6}));
  EXPECT_EQ(elems(combine(s, 3, v2, 2)), (Elems{2, 7, 6, 0, 6}));

  EXPECT_EQ(static_cast<const VFloat *>(v1), shared);
  EXPECT_EQ(static_cast<const VFloat *>(v2), shared);
  EXPECT_EQ(elems(v1), (Elems{1, 2, 3}));
  expect_sparse(s, {{1, 1}, {4, 2}}, 5);
}


// Lists count pairs of equal value, step indices apart: run_of(0, 16, 2) covers 0, 2, ... 30. A
// positive step keeps the list in index order, as the expected lists need.
Pairs run_of(int first, int count, int step, float value = 1) {
  Pairs r;
  for (int k = 0; k < count; k++) r.emplace_back(first + k * step, value);
  return r;
}

// Adds one pair to a copy of the list and sorts it back into index order. The index must not be in
// the list already, since duplicates are not merged.
Pairs with(Pairs ps, std::pair<int, float> extra) {
  ps.push_back(extra);
  std::sort(ps.begin(), ps.end());
  return ps;
}

// The size is given apart from the pairs because it can lie beyond the last index plus one after a
// removal. The capacity is the exact number of pairs the storage has room for.
struct SparseCase {
  const char *name;
  std::function<SVector()> build;
  Pairs want;
  int size;
  int capacity;
};

TEST(SVectorTest, OperationsKeepPairsSizeAndCapacity) {
  const Pairs p1357 = {{1, 1}, {3, 2}, {5, 3}, {7, 4}};
  const std::vector<SparseCase> cases = {
      {"default", [] { return SVector(); }, {}, 0, 0},
      {"one append",
       [] {
         return sparse({{5, 2.5f}});
       },
       {{5, 2.5f}},
       6,
       16},
      {"insertions sort",
       [] {
         return sparse({{3, 1}, {1, 2}, {2, 3}});
       },
       {{1, 2}, {2, 3}, {3, 1}},
       4,
       16},
      {"descending sets",
       [] {
         SVector v;
         // Each set lands before all the pairs already held, so each one after the first is an
         // insertion at the front; the 17th also has to grow the full storage from 16 to 32.
         for (int i = 19; i >= 0; i--) v.set(i, 1);
         return v;
       },
       run_of(0, 20, 1), 20, 32},
      {"overwrite",
       [] {
         return sparse({{2, 1}, {2, -4}});
       },
       {{2, -4}},
       3,
       16},
      {"17 appends", [] { return sparse(run_of(0, 17, 1)); }, run_of(0, 17, 1), 17, 32},
      {"17 appends, trim",
       [] {
         SVector v = sparse(run_of(0, 17, 1));
         v.trim();
         return v;
       },
       run_of(0, 17, 1), 17, 17},
      {"insert into 16 full",
       [] {
         // The sixteen pairs fill the storage, so inserting index 1 has to grow it and shift the
         // later pairs in the same call. The size stays 31, from index 30.
         SVector v = sparse(run_of(0, 16, 2));
         v.set(1, 1);
         return v;
       },
       with(run_of(0, 16, 2), {1, 1}), 31, 32},
      {"insert into 5000 full",
       [] {
         SVector v = sparse(run_of(0, 5000, 2));
         // The trim leaves exactly 5000 places, which forces growth on the next insertion. The
         // expected capacity of 9096 is 5000 + 4096, not double as in the step from 16 to 32.
         v.trim();
         v.set(1, 1);
         return v;
       },
       with(run_of(0, 5000, 2), {1, 1}), 9999, 9096},
      {"remove keeps size",
       [] {
         return sparse({{5, 1}, {5, 0}});
       },
       {},
       6,
       16},
      {"remove, trim",
       [] {
         // Removal alone keeps size 6 and capacity 16, as in the row above; the trim brings both
         // down to 0.
         SVector v = sparse({{5, 1}, {5, 0}});
         v.trim();
         return v;
       },
       {},
       0,
       0},
      {"remove middle",
       [] {
         return sparse({{1, 1}, {3, 2}, {5, 3}, {3, 0}});
       },
       {{1, 1}, {5, 3}},
       6,
       16},
      {"remove first",
       [] {
         return sparse({{1, 1}, {3, 2}, {5, 3}, {1, 0}});
       },
       {{3, 2}, {5, 3}},
       6,
       16},
      {"remove last",
       [] {
         return sparse({{1, 1}, {3, 2}, {5, 3}, {5, 0}});
       },
       {{1, 1}, {3, 2}},
       6,
       16},
      {"zeros where nothing is held",
       [] {
         // Writing zero where no pair exists does nothing: it neither extends the size at 50 nor
         // fails on -1, though a nonzero value at -1 ends the program.
         SVector v = sparse({{1, 1}, {3, 2}});
         v.set(2, 0);
         v.set(-1, 0);
         v.set(50, 0);
         return v;
       },
       {{1, 1}, {3, 2}},
       4,
       16},
      {"insert after a removal keeps size",
       [] {
         return sparse({{9, 1}, {9, 0}, {4, 1}});
       },
       {{4, 1}},
       10,
       16},
      {"growth recomputes size before an insert",
       [] {
         // Growth first brings the stale size 21 down to 18, from index 17. Setting 19 then lies
         // past the end and makes the size 20; without the recalculation it would stay 21.
         SVector v = sparse(with(run_of(0, 15, 1), {20, 1}));  // full: 16 of 16
         v.set(20, 0);                                         // size stays 21
         v.set(17, 1);                                         // full again, last index 17
         v.set(19, 1);                                         // grows: size from index 17, then 20
         return v;
       },
       with(with(run_of(0, 15, 1), {17, 1}), {19, 1}), 20, 32},
      {"tiny value held as zero",
       [] {
         SVector v;
         // The value is nonzero as a double but becomes 0 as a float. Since set() removes a pair
         // only for a zero argument, a pair holding 0 is stored.
         v.set(5, 1e-50);
         return v;
       },
       {{5, 0}},
       6,
       16},
      {"largest index",
       [] {
         // The size is the index plus one, so this index gives INT_MAX, the largest size an int
         // can hold.
         return sparse({{INT_MAX - 1, 1}});
       },
       {{INT_MAX - 1, 1}},
       INT_MAX,
       16},
      {"copy keeps the size",
       [] {
         // The copy takes over size 10, although its only pair is at 5, while its storage has room
         // for just that one pair.
         const SVector v = sparse({{5, 1}, {9, 1}, {9, 0}});  // size 10
         SVector c = v;
         c.scale(2);  // a tight private copy, then doubled
         return c;
       },
       {{5, 2}},
       10,
       1},
      {"clear",
       [] {
         SVector v = sparse({{1, 1}, {3, 2}});
         v.clear();
         return v;
       },
       {},
       0,
       0},
      {"scale(0)",
       [] {
         SVector v = sparse({{1, 1}, {3, 2}});
         // A factor of exactly zero empties the vector and gives up its storage, unlike the tiny
         // factor further down, which keeps the pairs with zeros in them.
         v.scale(0);
         return v;
       },
       {},
       0,
       0},
      {"scale(2)",
       [] {
         SVector v = sparse({{1, 1}, {3, -2}});
         v.scale(2);
         return v;
       },
       {{1, 2}, {3, -4}},
       4,
       16},
      {"scale keeps pairs that round to zero",
       [] {
         SVector v = sparse({{1, 1}, {3, 2}});
         v.scale(1e-50);
         return v;
       },
       {{1, 0}, {3, 0}},
       4,
       16},
      {"slice [2, 5]", [p1357] { return sparse(p1357).slice(2, 5); }, {{3, 2}, {5, 3}}, 6, 16},
      {"slice [-5, 3]", [p1357] { return sparse(p1357).slice(-5, 3); }, {{1, 1}, {3, 2}}, 4, 16},
      {"slice [8, 10]", [p1357] { return sparse(p1357).slice(8, 10); }, {}, 0, 0},
      {"slice of 17", [] { return sparse(run_of(0, 40, 1)).slice(3, 19); }, run_of(3, 17, 1), 20,
       32},
      {"combine drops zero sums",
       [] {
         // At index 4 the sum is 2 * 1 + 1 * -2 = 0, so no pair is written. The result's capacity
         // matches the two pairs that remain.
         return combine(sparse({{1, 1}, {4, 1}}), 2, sparse({{4, -2}, {6, 3}}), 1);
       },
       {{1, 2}, {6, 3}},
       7,
       2},
      {"combine interleaves",
       [] {
         return combine(sparse({{0, 1}, {5, 2}}), 3, sparse({{3, 1}, {9, 1}, {12, 2}}), -1);
       },
       {{0, 3}, {3, -1}, {5, 6}, {9, -1}, {12, -2}},
       13,
       5},
      {"combine keeps sums that round to zero",
       [] {
         // At index 1 the product is about 1e-60, nonzero in double but 0 as a float. Pairs are
         // dropped by the double sum, before rounding, so this one stays.
         return combine(sparse({{1, 1e-30f}, {2, 1}}), 1e-30, sparse({{3, 1}}), 1);
       },
       {{1, 0}, {2, static_cast<float>(1e-30)}, {3, 1}},
       4,
       3},
      {"combine drops zero products",
       [] {
         return combine(sparse({{1, 1}}), 1, sparse({{2, 5}}), 0);
       },
       {{1, 1}},
       2,
       1},
      {"combine sizes by its own pairs",
       [] {
         // The first operand has size 10 left over from the removed index 9. The result takes its
         // size from its own last pair, 1 + 1 = 2.
         return combine(sparse({{1, 1}, {9, 1}, {9, 0}}), 1, SVector(), 1);
       },
       {{1, 1}},
       2,
       1},
      {"combine with itself to zero",
       [] {
         SVector v = sparse({{1, 0.1f}, {4, -3}});
         return combine(v, 1, v, -1);
       },
       {},
       0,
       0},
      {"member combine with itself",
       [] {
         SVector v = sparse({{1, 0.1f}, {4, -3}});
         // The vector is both source and destination, so its old pairs must stay readable until
         // the merge is done.
         v.combine(1, v, -1);
         return v;
       },
       {},
       0,
       0},
      {"add itself doubles",
       [] {
         SVector v = sparse({{1, 0.75f}, {4, -3}});
         // The capacity of 2 instead of the original 16 shows that the vector ends up with the
         // tight storage of a merged result.
         v.add(v);
         return v;
       },
       {{1, 1.5f}, {4, -6}},
       5,
       2},
      {"add times c",
       [] {
         SVector v = sparse({{1, 1}, {4, 1}});
         // Index 4 cancels, 1 + -2 * 0.5 = 0, and is dropped; index 7 exists only in the operand
         // and becomes -2 * 1 = -2.
         v.add(sparse({{4, 0.5f}, {7, 1}}), -2);
         return v;
       },
       {{1, 1}, {7, -2}},
       8,
       2},
  };
  for (const SparseCase &c : cases) {
    SCOPED_TRACE(c.name);
    expect_sparse(c.build(), c.want, c.size, c.capacity);
  }
}

// Only an overwrite returns the value after rounding to float; an append or an insertion hands
// back the double it was given, and a zero returns 0 whether or not a pair was there.
TEST(SVectorTest, SetReturnsTheValueHeld) {
  SVector v;
  EXPECT_EQ(v.set(0, 0.1), 0.1);                        // append: as passed
  EXPECT_EQ(v.set(0, 0.1), static_cast<double>(0.1f));  // overwrite: as stored
  EXPECT_EQ(v.set(9, 0.3), 0.3);                        // append
  EXPECT_EQ(v.set(4, 0.7), 0.7);                        // insert: as passed
  EXPECT_EQ(v.set(4, 0), 0);                            // remove
  EXPECT_EQ(v.set(6, 0), 0);                            // nothing to remove
  expect_sparse(v, {{0, 0.1f}, {9, 0.3f}}, 10);
}

// Random sets against a map, with an occasional trim or clear: after every
// step the invariants hold and the pairs are the map's; a trim makes the
// capacity tight and, when that changes the capacity, the size exact.
TEST(SVectorTest, RandomSetsMatchAMap) {
  Random rnd;
  for (int round = 0; round < 20; round++) {
    SVector v;
    std::map<int, float> model;
    for (int step = 0; step < 300; step++) {
      // Clear and trim each come up about once in 40 steps, which leaves runs of sets long enough
      // to grow the storage and to leave stale sizes.
      int what = rnd.below(40);
      if (what == 0) {
        v.clear();
        model.clear();
      } else if (what == 1) {
        // Must be read before the trim. A full vector can still have a stale size: trim pairs at
        // 2, 5 and 9, remove 9 and insert 4, and all three places are used while the size is still
        // 10, not 6. Trimming then changes no capacity and leaves that size alone.
        const bool tight = capacity(v) == v.npairs();
        const int size_before = v.size();
        v.trim();
        ASSERT_EQ(capacity(v), static_cast<int>(model.size()));
        if (tight)
          ASSERT_EQ(v.size(), size_before);
        else
          ASSERT_EQ(v.size(), model.empty() ? 0 : model.rbegin()->first + 1);
      } else {
        int i = rnd.below(100);
        // Zero comes from the one-in-three choice and also from 9 - 9, so the model decides by the
        // value of x and not by which choice made it.
        float x = rnd.below(3) == 0 ? 0.0f : static_cast<float>(rnd.below(19) - 9);
        v.set(i, x);
        if (x == 0)
          model.erase(i);
        else
          model[i] = x;
      }
      ASSERT_TRUE(keeps_invariants(v)) << "round " << round << ", step " << step;
      ASSERT_EQ(pairs(v), Pairs(model.begin(), model.end()));
      // The size may be larger than the last pair needs, but it must not be smaller.
      ASSERT_GE(v.size(), model.empty() ? 0 : model.rbegin()->first + 1);
      // Sets reach index 99 at most, so 100 and 101 also check reads past the end.
      for (int i = 0; i < 102; i++) {
        auto it = model.find(i);
        ASSERT_EQ(v.get(i), it == model.end() ? 0.0f : it->second) << "get(" << i << ")";
      }
    }
  }
}

// The merge and its member forms against a map, with small integer values so
// that sums cancel often.
TEST(SVectorTest, CombineMatchesAMap) {
  Random rnd;
  // These factors and the small integers drawn below give exact products and sums, so cancelling
  // terms come to exactly zero and the expected floats need no rounding.
  const double factors[] = {-1, 0, 0.5, 1, 2};
  // Builds the vector and its map by the same steps. The map must be empty on entry, because the
  // vector starts empty.
  auto draw = [&rnd](std::map<int, float> &m) {
    SVector v;
    for (int k = rnd.below(8); k > 0; k--) {
      int i = rnd.below(16);
      float x = static_cast<float>(rnd.below(5) - 2);
      v.set(i, x);
      if (x == 0)
        m.erase(i);
      else
        m[i] = x;
    }
    return v;
  };
  for (int trial = 0; trial < 500; trial++) {
    std::map<int, float> m1, m2;
    const SVector v1 = draw(m1), v2 = draw(m2);
    double a1 = factors[rnd.below(5)], a2 = factors[rnd.below(5)];
    std::map<int, double> sums;
    for (const auto &p : m1) sums[p.first] = a1 * p.second;
    // An index held by both operands replaces the entry made by the first loop with the full sum.
    // With a1 = 2, a2 = -1 and values 1 and 2, that is 2 - 2 = 0, and the filter below leaves the
    // index out.
    for (const auto &p : m2) {
      auto it = m1.find(p.first);
      sums[p.first] = it == m1.end() ? a2 * p.second : a1 * it->second + a2 * p.second;
    }
    Pairs want;
    for (const auto &s : sums)
      if (s.second != 0) want.emplace_back(s.first, static_cast<float>(s.second));
    // A merged result has an exact size and no spare room, whatever sizes and capacities the
    // operands had.
    int size = want.empty() ? 0 : want.back().first + 1;
    int cap = static_cast<int>(want.size());
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", a1 " << a1 << ", a2 " << a2);
    const Pairs p1 = pairs(v1), p2 = pairs(v2);

    expect_sparse(combine(v1, a1, v2, a2), want, size, cap);
    // A fresh copy for each member form keeps v1 unchanged for the next one, as long as changing a
    // copy leaves its source alone; the checks at the end of the trial confirm that.
    SVector m = v1;
    m.combine(a1, v2, a2);
    expect_sparse(m, want, size, cap);
    // add() has no factor for the vector itself, so the expected pairs apply to it only when a1 is
    // 1, and to the form without a factor only when a2 is 1 too.
    if (a1 == 1) {
      SVector a = v1;
      a.add(v2, a2);
      expect_sparse(a, want, size, cap);
      if (a2 == 1) {
        SVector b = v1;
        b.add(v2);
        expect_sparse(b, want, size, cap);
      }
    }
    ASSERT_EQ(pairs(v1), p1);
    ASSERT_EQ(pairs(v2), p2);
  }
}


// Only indices present in both operands count. In the first case that is 3 * 1.5 = 4.5 at index 2,
// and in the last 4 * 0.5 + 1 * -1 = 1 at indices 3 and 8.
TEST(MixedTest, DotEdgeCases) {
  const FVector d5 = dense({1, 2, 3, 4, 5});
  const SVector s27 = sparse({{2, 1.5f}, {7, -3}});
  EXPECT_EQ(dot(d5, s27), 4.5);  // index 7 lies past the dense end
  EXPECT_EQ(dot(s27, d5), 4.5);
  EXPECT_EQ(dot(FVector(), FVector()), 0);
  EXPECT_EQ(dot(FVector(), SVector()), 0);
  EXPECT_EQ(dot(SVector(), FVector()), 0);
  EXPECT_EQ(dot(SVector(), SVector()), 0);
  EXPECT_EQ(dot(FVector(), s27), 0);
  EXPECT_EQ(dot(sparse({{1, 2}, {3, 4}}), sparse({{0, 2}, {2, 4}, {4, 1}})), 0);
  EXPECT_EQ(dot(sparse({{1, 2}, {3, 4}, {8, 1}}), sparse({{3, 0.5f}, {5, 1}, {8, -1}})), 1);
}

// Products of the same floats added in the same index order: a sparse operand
// gives exactly what its dense conversion gives.
TEST(MixedTest, DotsEqualDotsOfTheConvertedVectors) {
  Random rnd;
  for (int trial = 0; trial < 1000; trial++) {
    // The dense vector has up to 12 elements and the sparse ones can reach size 15, so either side
    // may end first.
    const FVector d = dense(rnd.elems(12));
    const SVector s1 = rnd.sparse(14), s2 = rnd.sparse(14);
    const double want = dot(d, FVector(s1));
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ASSERT_EQ(dot(d, s1), want);
    ASSERT_EQ(dot(s1, d), want);
    ASSERT_EQ(dot(s1, s2), dot(FVector(s1), FVector(s2)));
  }
}

TEST(MixedTest, ConversionsBothWays) {
  struct ToSparse {
    const char *name;
    Elems in;
    Pairs want;
    int size;
  };
  const float nz = -0.0f;
  const std::vector<ToSparse> to_sparse = {
      {"empty", {}, {}, 0},
      {"zeros", {0, 0, 0}, {}, 0},
      {"trailing zeros", {0, 2, 0, 0}, {{1, 2}}, 2},
      {"negative zero", {nz, 1, nz}, {{1, 1}}, 2},
      {"no zeros", {1, -2, 3}, {{0, 1}, {1, -2}, {2, 3}}, 3},
  };
  for (const ToSparse &c : to_sparse) {
    SCOPED_TRACE(c.name);
    // The sparse size comes from the last nonzero element and not from the dense length, so {0, 2,
    // 0, 0} becomes size 2. Negative zero compares equal to zero and is left out too.
    const SVector s(dense(c.in));
    expect_sparse(s, c.want, c.size, static_cast<int>(c.want.size()));
  }

  // A NaN is not equal to zero, so the conversion must keep it as a pair. It is checked apart from
  // the table because NaN is also unequal to itself and a comparison of pairs would fail.
  FVector with_nan = dense({0, 1, 0});
  with_nan.set(2, std::numeric_limits<double>::quiet_NaN());
  const SVector s_nan(with_nan);
  // An assertion that stops the test, since the lines below read the second pair.
  ASSERT_EQ(s_nan.npairs(), 2);
  EXPECT_TRUE(keeps_invariants(s_nan));
  EXPECT_EQ(static_cast<const SVector::Pair *>(s_nan)[1].i, 2);
  EXPECT_TRUE(std::isnan(static_cast<const SVector::Pair *>(s_nan)[1].v));

  EXPECT_EQ(elems(FVector(sparse({{2, 1.5f}, {7, -3}}))), (Elems{0, 0, 1.5f, 0, 0, 0, 0, -3}));
  EXPECT_EQ(elems(FVector(SVector(dense({0, 2, 0, 0})))), (Elems{0, 2}));
  // The dense length follows the sparse size, not the last pair: removing index 5 leaves size 6,
  // so zeros fill the places after index 2.
  EXPECT_EQ(elems(FVector(sparse({{2, 1}, {5, 1}, {5, 0}}))), (Elems{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(FVector(SVector()).size(), 0);
}

TEST(MixedTest, SparseOperandEdgeCases) {
  FVector d = dense({1, 1, 1, 1, 1});
  SVector s11 = sparse({{0, 1}, {10, 2}});
  d.add(s11);
  EXPECT_EQ(elems(d), (Elems{2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 2}));

  FVector e = dense({1, 2, 3});
  // An empty operand adds nothing, but the vector's own factor still applies to each element.
  e.combine(2, SVector(), 3);
  EXPECT_EQ(elems(e), (Elems{2, 4, 6}));
  e.combine(2, sparse({{1, 1}}), 3);
  EXPECT_EQ(elems(e), (Elems{4, 11, 12}));

  FVector f = dense({1, 1, 1});
  // Index 0 becomes 1 * 2 * 10 + 1 = 21. Indices 2 and 6 lie past the end of q2, so their pairs
  // add nothing and f does not grow.
  f.add(sparse({{0, 1}, {2, 1}, {6, 1}}), 10, dense({2, 2}));  // q2 ends at 2
  EXPECT_EQ(elems(f), (Elems{21, 1, 1}));
  FVector g = dense({1});
  g.add(sparse({{0, 1}, {2, 1}, {6, 1}}), 10, dense({2, 2, 3, 4}));
  EXPECT_EQ(elems(g), (Elems{21, 0, 30, 0}));  // grows to q2's size, not to 7
}

// Every dense operation with a sparse operand gives exactly what it gives
// with the sparse operand's dense conversion.
TEST(MixedTest, SparseOperandsActLikeTheirDenseConversion) {
  // Each operation is held twice, with s sparse in one and dense in the other, so the same source
  // text picks different overloads. The vector d is passed by value, which leaves the caller's
  // vector unchanged for the second run.
  struct Op {
    const char *name;
    std::function<FVector(FVector, const SVector &, const FVector &, double, double)> with_sparse;
    std::function<FVector(FVector, const FVector &, const FVector &, double, double)> with_dense;
  };
  // The same code, once for each kind of operand.
#define BOTH(name, ...)                                                                     \
  Op {                                                                                      \
    name,                                                                                   \
        [](FVector d, [[maybe_unused]] const SVector &s, [[maybe_unused]] const FVector &q, \
           [[maybe_unused]] double c1, [[maybe_unused]] double c2) __VA_ARGS__,             \
        [](FVector d, [[maybe_unused]] const FVector &s, [[maybe_unused]] const FVector &q, \
           [[maybe_unused]] double c1, [[maybe_unused]] double c2) __VA_ARGS__              \
  }
  const std::vector<Op> ops = {
      BOTH("add(s)",
           {
             d.add(s);
             return d;
           }),
      BOTH("add(s, c2)",
           {
             d.add(s, c2);
             return d;
           }),
      BOTH("add(s, c2, q2)",
           {
             d.add(s, c2, q);
             return d;
           }),
      BOTH("combine(c1, s, c2)",
           {
             d.combine(c1, s, c2);
             return d;
           }),
      BOTH("combine(1, s, c2)",
           {
             d.combine(1, s, c2);
             return d;
           }),
      BOTH("free combine(s, d)", { return combine(s, c1, d, c2); }),
      BOTH("free combine(d, s)", { return combine(d, c1, s, c2); }),
  };
#undef BOTH
  Random rnd;
  for (const Op &op : ops) {
    SCOPED_TRACE(op.name);
    for (int trial = 0; trial < 300; trial++) {
      const FVector d = dense(rnd.elems(10)), q = dense(rnd.elems(12));
      const SVector s = rnd.sparse(12);
      const Pairs ps = pairs(s);
      const double c1 = rnd.coef(), c2 = rnd.coef();
      const FVector got = op.with_sparse(d, s, q, c1, c2);
      // The conversion is as long as the sparse size, including any part left by removed pairs, so
      // the two results must also agree in length.
      const FVector want = op.with_dense(d, FVector(s), q, c1, c2);
      ASSERT_EQ(elems(got), elems(want)) << "trial " << trial << ", c1 " << c1 << ", c2 " << c2;
      ASSERT_EQ(pairs(s), ps);
    }
  }
  // combine(1, s, c2) and add(s, c2) agree.
  for (int trial = 0; trial < 300; trial++) {
    FVector a = dense(rnd.elems(10));
    // Since b begins as a copy of a, changing a must leave b's elements untouched, or the second
    // calculation would start from the wrong values.
    FVector b = a;
    const SVector s = rnd.sparse(12);
    const double c2 = rnd.coef();
    a.combine(1, s, c2);
    b.add(s, c2);
    ASSERT_EQ(elems(a), elems(b)) << "trial " << trial;
  }
}

}  // namespace
