// The copy-on-write handle on its own (over a representation that counts its
// instances), and the value semantics it gives both vector kinds.
#include "wrapper.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

#include "vectors.h"

// Drives the handle first over Probe, whose static counters show when a representation is made,
// copied or deleted, then runs one set of typed tests over FVector and SVector. Kind<V> gives
// those tests what differs between the two: a fixed sample, a plain value to compare, and named
// changes to apply. The typed tests copy a vector, change one holder, and compare values and
// storage addresses before and after. SVectorTestAccess lets them read a sparse vector's holder
// count as well.
struct SVectorTestAccess {
  static const SVector::Rep *rep(const SVector &v) { return v.rep(); }
};

namespace {

// A representation that counts its live instances and the copies made.
struct Probe {
  // Neither Probe() nor copy() sets this. The tests expect the handle to have made it 1 for a new
  // representation and for a detached copy.
  int refcount;
  int value = 0;

  static int live;
  static int copies;
  static bool fail_copy;

  Probe() { ++live; }
  ~Probe() { --live; }
  // Carries over the value but not the count, since the new instance starts with holders of its
  // own. A forced failure throws before anything is counted or allocated, so live and copies stay
  // as they were.
  Probe *copy() {
    if (fail_copy) throw std::bad_alloc();
    ++copies;
    Probe *p = new Probe;
    p->value = value;
    return p;
  }
};
int Probe::live = 0;
int Probe::copies = 0;
bool Probe::fail_copy = false;

class WrapperTest : public ::testing::Test {
 protected:
  // The counters are static and outlive each test, so without this reset one test's counts and a
  // fail_copy left on would reach the next.
  void SetUp() override {
    Probe::live = 0;
    Probe::copies = 0;
    Probe::fail_copy = false;
  }
  // Every handle of a test is gone by now: each representation must have
  // been deleted exactly once.
  void TearDown() override { EXPECT_EQ(Probe::live, 0); }
};

TEST_F(WrapperTest, CopiesShareAndTheLastHolderDeletes) {
  {
    Wrapper<Probe> a;
    EXPECT_EQ(Probe::live, 1);
    EXPECT_EQ(a.rep()->refcount, 1);
    {
      Wrapper<Probe> b(a);
      EXPECT_EQ(b.rep(), a.rep());
      EXPECT_EQ(a.rep()->refcount, 2);
      EXPECT_EQ(Probe::live, 1);
    }
    EXPECT_EQ(a.rep()->refcount, 1);
    EXPECT_EQ(Probe::live, 1);
  }
  EXPECT_EQ(Probe::live, 0);
  EXPECT_EQ(Probe::copies, 0);
}

TEST_F(WrapperTest, AssignmentMovesTheShare) {
  Wrapper<Probe> a;
  Wrapper<Probe> b;
  EXPECT_EQ(Probe::live, 2);
  // Two representations become one: live falls from 2 to 1, and b's count rises from 1 to 2.
  a = b;  // a's old representation has no holder left
  EXPECT_EQ(Probe::live, 1);
  EXPECT_EQ(a.rep(), b.rep());
  EXPECT_EQ(b.rep()->refcount, 2);

  // The share given up and the share taken are the same one, so the count must end at 2 again,
  // neither 1 nor 3.
  a = b;  // already sharing
  EXPECT_EQ(b.rep()->refcount, 2);
  const Wrapper<Probe> &same = a;
  // A self-assignment while b holds the representation too; the count must still come back to 2.
  a = same;
  EXPECT_EQ(b.rep()->refcount, 2);

  Wrapper<Probe> sole;
  Probe *p = sole.rep();
  const Wrapper<Probe> &self = sole;
  sole = self;  // the only holder assigned to itself must not free it
  EXPECT_EQ(sole.rep(), p);
  EXPECT_EQ(p->refcount, 1);
  // One representation shared by a and b, and one held by sole.
  EXPECT_EQ(Probe::live, 2);
  EXPECT_EQ(Probe::copies, 0);
}

TEST_F(WrapperTest, DetachCopiesOnlyWhenShared) {
  Wrapper<Probe> a;
  // A value other than the default 0, so that the check for 7 after the detach shows that the copy
  // took it over.
  a.rep()->value = 7;
  Probe *pa = a.rep();
  a.detach();
  EXPECT_EQ(a.rep(), pa);
  EXPECT_EQ(Probe::copies, 0);

  Wrapper<Probe> b(a);
  // With two holders this makes one copy for b and gives back b's share, so both counts end at 1.
  b.detach();
  EXPECT_EQ(Probe::copies, 1);
  EXPECT_NE(b.rep(), pa);
  EXPECT_EQ(a.rep(), pa);
  EXPECT_EQ(a.rep()->refcount, 1);
  EXPECT_EQ(b.rep()->refcount, 1);
  EXPECT_EQ(b.rep()->value, 7);
  b.rep()->value = 8;
  EXPECT_EQ(a.rep()->value, 7);
  EXPECT_EQ(Probe::live, 2);
}

// The copy has to succeed before the share is given up. If detach() lowered the count first, the
// throw would leave two handles on a representation that counts one, and it would be deleted while
// still in use.
TEST_F(WrapperTest, FailedCopyKeepsTheShare) {
  Wrapper<Probe> a;
  Wrapper<Probe> b(a);
  Probe::fail_copy = true;
  EXPECT_THROW(b.detach(), std::bad_alloc);
  Probe::fail_copy = false;
  EXPECT_EQ(b.rep(), a.rep());
  EXPECT_EQ(a.rep()->refcount, 2);
  EXPECT_EQ(Probe::live, 1);
}

// Value semantics of the vectors built on the handle.

template <class V>
struct Change {
  const char *name;
  std::function<void(V &)> apply;
  bool alters = true;  // whether the change gives the sample another value
};

// Declared without a body, so a vector kind that has no specialization fails to compile in the
// typed tests.
template <class V>
struct Kind;

template <>
struct Kind<FVector> {
  using Elem = VFloat;
  using Other = SVector;
  using Value = std::vector<float>;

  static FVector sample() {
    FVector v(5);
    v.set(0, 1);
    v.set(1, -2);
    v.set(2, 0.5);
    v.set(4, 3);
    return v;
  }
  static Value value(const FVector &v) {
    // The const reference selects the const conversion, so reading the value cannot detach the
    // vector being checked.
    const VFloat *d = v;
    return Value(d, d + v.size());
  }
  static FVector dense() {
    FVector d;
    for (int i = 0; i < 3; i++) d.set(i, 0.5);
    return d;
  }
  // Index 4 is the last of the sample's five elements, so adding this vector does not make the
  // sample grow.
  static SVector sparse() {
    SVector s;
    s.set(1, 1);
    s.set(4, -1);
    return s;
  }
  // Five factors, one for each index of the sample, so that the product with the sparse vector has
  // a factor at index 4.
  static FVector factors() {
    FVector q;
    for (int i = 0; i < 5; i++) q.set(i, 2);
    return q;
  }
  static std::string binary() {
    std::ostringstream out;
    dense().save(out);
    return out.str();
  }

  // Changes that keep the size within the sample's, so a sole holder can make
  // them without new storage.
  static std::vector<Change<FVector>> in_place() {
    // The lambdas capture these by value because they run after this function has returned.
    FVector d = dense(), q = factors();
    SVector s = sparse();
    return {
        {"set inside", [](FVector &v) { v.set(1, 7); }},
        {"scale", [](FVector &v) { v.scale(2); }},
        {"add scalar", [](FVector &v) { v.add(1.0); }},
        {"add dense", [d](FVector &v) { v.add(d); }},
        {"add dense times c", [d](FVector &v) { v.add(d, 2); }},
        {"add dense product", [d, q](FVector &v) { v.add(d, 2, q); }},
        {"combine dense", [d](FVector &v) { v.combine(2, d, 3); }},
        {"add itself", [](FVector &v) { v.add(v); }},
        {"add sparse", [s](FVector &v) { v.add(s); }},
        {"add sparse times c", [s](FVector &v) { v.add(s, 2); }},
        {"add sparse product", [s, q](FVector &v) { v.add(s, 2, q); }},
        {"combine sparse", [s](FVector &v) { v.combine(2, s, 3); }},
        {"write through pointer", [](FVector &v) { static_cast<VFloat *>(v)[0] = 42; }},
    };
  }
  // Adds the changes that alter the size or replace the contents. They may need other storage, so
  // they are tested only on shared vectors.
  static std::vector<Change<FVector>> changes() {
    std::vector<Change<FVector>> all = in_place();
    std::string bin = binary();
    std::vector<Change<FVector>> more = {
        {"set past end", [](FVector &v) { v.set(9, 1); }},
        {"clear", [](FVector &v) { v.clear(); }},
        {"resize smaller", [](FVector &v) { v.resize(2); }},
        {"resize larger", [](FVector &v) { v.resize(8); }},
        {"touch past end", [](FVector &v) { v.touch(6); }},
        {"load",
         [bin](FVector &v) {
           // A change is applied more than once, so each run opens its own stream and reads from
           // the first byte.
           std::istringstream in(bin);
           v.load(in);
         }},
        {"read text",
         [](FVector &v) {
           std::istringstream in(" 1:4 6:2\n");
           in >> v;
         }},
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

template <>
struct Kind<SVector> {
  using Elem = SVector::Pair;
  using Other = FVector;
  using Value = std::pair<int, std::vector<std::pair<int, float>>>;  // size, pairs

  static SVector sample() {
    SVector v;
    v.set(1, 1);
    v.set(3, -2);
    v.set(4, 0.5);
    v.set(8, 3);
    return v;  // capacity 16: room to spare
  }
  // Compares the size and the stored pairs rather than the elements, so a pair kept with value 0
  // differs from a missing one.
  static Value value(const SVector &v) {
    Value r{v.size(), {}};
    const SVector::Pair *p = v;
    for (int k = 0; k < v.npairs(); k++) r.second.emplace_back(p[k].i, p[k].v);
    return r;
  }
  // Meets the sample in three ways: index 2 falls between its pairs, 3 matches one, and 12 lies
  // past its last index, 8. In a plain add the values at 3 cancel, as -2 + 2 = 0.
  static SVector other() {
    SVector o;
    o.set(2, 1);
    o.set(3, 2);
    o.set(12, -1);
    return o;
  }
  static std::string binary() {
    std::ostringstream out;
    other().save(out);
    return out.str();
  }

  // Each change starts from a fresh sample of four pairs, so insert and append reach five at most,
  // well within the capacity.
  static std::vector<Change<SVector>> in_place() {
    return {
        {"overwrite", [](SVector &v) { v.set(3, 9); }}, {"insert", [](SVector &v) { v.set(2, 5); }},
        {"append", [](SVector &v) { v.set(20, 1); }},   {"remove", [](SVector &v) { v.set(3, 0); }},
        {"scale", [](SVector &v) { v.scale(2); }},
    };
  }
  static std::vector<Change<SVector>> changes() {
    std::vector<Change<SVector>> all = in_place();
    SVector o = other();
    std::string bin = binary();
    std::vector<Change<SVector>> more = {
        {"clear", [](SVector &v) { v.clear(); }},
        {"trim", [](SVector &v) { v.trim(); }, false},
        {"scale by 0", [](SVector &v) { v.scale(0); }},
        {"add", [o](SVector &v) { v.add(o); }},
        {"add times c", [o](SVector &v) { v.add(o, 2); }},
        {"combine", [o](SVector &v) { v.combine(2, o, 3); }},
        {"add itself", [](SVector &v) { v.add(v); }},
        {"load",
         [bin](SVector &v) {
           std::istringstream in(bin);
           v.load(in);
         }},
        {"read text",
         [](SVector &v) {
           std::istringstream in(" 1:4 6:2\n");
           in >> v;
         }},
    };
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
};

// The element or pair array: equal exactly when two vectors share storage.
template <class V>
const void *storage(const V &v) {
  // Goes through the const conversion, since the one for writing would itself separate a shared
  // vector. The tests only compare the pointer and never read through it.
  return static_cast<const typename Kind<V>::Elem *>(v);
}

// Checks the number of holders of a sparse vector's representation; a dense
// vector doesn't show its count (its sharing shows through storage()).
template <class V>
void expect_holders(const V &v, int n) {
  // The branch has to be dropped at compile time: rep() takes an SVector, so an ordinary if would
  // not compile for FVector.
  if constexpr (std::is_same_v<V, SVector>) {
    EXPECT_EQ(SVectorTestAccess::rep(v)->refcount, n);
  }
}

template <class V>
class CopyOnWriteTest : public ::testing::Test {};

using VectorKinds = ::testing::Types<FVector, SVector>;
// Runs every typed test below once for each kind in the list; a kind added there needs its own
// Kind specialization.
TYPED_TEST_SUITE(CopyOnWriteTest, VectorKinds);

TYPED_TEST(CopyOnWriteTest, ChangingEitherHolderLeavesTheOtherAlone) {
  using V = TypeParam;
  using K = Kind<V>;
  const auto original = K::value(K::sample());
  for (const Change<V> &c : K::changes()) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("change the copy");
      V a = K::sample();
      const void *sa = storage(a);
      V b = a;
      // Stops the test if the copy does not share, since the checks below would then pass without
      // showing any copy-on-write.
      ASSERT_EQ(storage(b), sa);
      c.apply(b);
      EXPECT_EQ(K::value(a), original);
      EXPECT_EQ(storage(a), sa);
      if (c.alters) {
        EXPECT_NE(K::value(b), original);
        EXPECT_NE(storage(b), sa);
      }
      // Holds for trim too: a change that keeps the value must still take b off the shared
      // storage.
      expect_holders(a, 1);
      // a is the only holder again: changing it needs no new storage and
      // does not reach b.
      const auto vb = K::value(b);
      a.scale(2);
      EXPECT_EQ(storage(a), sa);
      EXPECT_EQ(K::value(b), vb);
    }
    {
      SCOPED_TRACE("change the source");
      V a = K::sample();
      V b = a;
      const void *sb = storage(b);
      c.apply(a);
      EXPECT_EQ(K::value(b), original);
      EXPECT_EQ(storage(b), sb);
      expect_holders(b, 1);
    }
  }
}

TYPED_TEST(CopyOnWriteTest, SoleHolderChangesInPlace) {
  using V = TypeParam;
  using K = Kind<V>;
  for (const Change<V> &c : K::in_place()) {
    SCOPED_TRACE(c.name);
    V v = K::sample();
    const void *s = storage(v);
    // Taken before the change so that the test also fails if the change does nothing, which would
    // keep the storage as well.
    const auto before = K::value(v);
    c.apply(v);
    EXPECT_NE(K::value(v), before);
    EXPECT_EQ(storage(v), s);
    expect_holders(v, 1);
  }
}

TYPED_TEST(CopyOnWriteTest, ReadsNeverCopy) {
  using V = TypeParam;
  using K = Kind<V>;
  using Other = typename K::Other;
  V a = K::sample();
  V b = a;
  const void *s = storage(a);
  // Reads go through a const reference so that overload resolution cannot pick a non-const member
  // or conversion, which may detach.
  const V &cb = b;

  (void)cb.size();
  (void)cb.get(1);
  (void)cb.get(100);
  (void)cb.slice(0, 3);
  std::ostringstream out;
  cb.save(out);
  out << cb;
  (void)dot(cb, cb);
  (void)dot(cb, Other(cb));
  (void)dot(Other(cb), cb);
  (void)combine(cb, 1, cb, 2);
  { V c = cb; }

  EXPECT_EQ(storage(a), s);
  EXPECT_EQ(storage(b), s);
  EXPECT_EQ(K::value(b), K::value(K::sample()));
  // Only a and b remain: the copy c in the inner block has given back its share.
  expect_holders(a, 2);
  // b still shares: its first change must copy.
  b.scale(3);
  EXPECT_NE(storage(b), s);
  EXPECT_EQ(K::value(a), K::value(K::sample()));
}

TYPED_TEST(CopyOnWriteTest, AssignmentKeepsTheCountRight) {
  using V = TypeParam;
  using K = Kind<V>;
  V a = K::sample();
  const void *s = storage(a);
  // The only holder assigned to itself: letting go of the old storage before taking the new would
  // free the data it is about to keep.
  a = static_cast<const V &>(a);
  EXPECT_EQ(storage(a), s);
  EXPECT_EQ(K::value(a), K::value(K::sample()));
  expect_holders(a, 1);
  a.scale(2);  // still the only holder: no copy
  EXPECT_EQ(storage(a), s);
  const auto doubled = K::value(a);

  // The copy raises the count to 2, and the two assignments between vectors that already share
  // must leave it there.
  V b = a;
  b = a;
  a = b;
  EXPECT_EQ(storage(b), s);
  expect_holders(a, 2);
  b.scale(3);  // two holders: b must copy
  EXPECT_NE(storage(b), s);
  EXPECT_EQ(K::value(a), doubled);

  V c = a;
  c = V();  // c lets go of a's storage
  expect_holders(a, 1);
  // With c gone the count is back to 1, so this scales in place; a share not given back would
  // force a copy here.
  a.scale(2);
  EXPECT_EQ(storage(a), s);
}

}  // namespace
