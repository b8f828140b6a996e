// Helpers of the vector tests: a view of the sparse representation, checks
// of a sparse vector's pairs, size, capacity and storage invariants, and the
// bytes of the binary forms.
#ifndef SORVEX_TEST_VECTORS_SUPPORT_H
#define SORVEX_TEST_VECTORS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vectors.h"

struct SVectorTestAccess {
  static const SVector::Rep *rep(const SVector &v) { return v.rep(); }
  static SVector::Rep *mutable_rep(SVector &v) { return v.rep(); }
};

using Elems = std::vector<float>;
using Pairs = std::vector<std::pair<int, float>>;

inline Elems elems(const FVector &v) {
  const VFloat *d = v;
  return Elems(d, d + v.size());
}

inline FVector dense(const Elems &e) {
  FVector v(static_cast<int>(e.size()));
  for (size_t i = 0; i < e.size(); i++) v.set(static_cast<int>(i), e[i]);
  return v;
}

inline Pairs pairs(const SVector &v) {
  Pairs r;
  const SVector::Pair *p = v;
  for (int k = 0; k < v.npairs(); k++) r.emplace_back(p[k].i, p[k].v);
  return r;
}

inline SVector sparse(const Pairs &ps) {
  SVector v;
  for (const auto &p : ps) v.set(p.first, p.second);
  return v;
}

inline int capacity(const SVector &v) { return SVectorTestAccess::rep(v)->mpairs; }

// The storage invariants every sparse vector keeps between operations.
inline ::testing::AssertionResult keeps_invariants(const SVector &v) {
  const SVector::Rep *r = SVectorTestAccess::rep(v);
  if (!r->pairs) return ::testing::AssertionFailure() << "no pair array";
  if (static_cast<const SVector::Pair *>(v) != r->pairs)
    return ::testing::AssertionFailure() << "the conversion gives another array";
  if (r->npairs < 0 || r->npairs > r->mpairs)
    return ::testing::AssertionFailure() << "npairs " << r->npairs << ", mpairs " << r->mpairs;
  if (v.npairs() != r->npairs) return ::testing::AssertionFailure() << "npairs() differs";
  for (int k = 0; k < r->npairs; k++) {
    int i = r->pairs[k].i;
    if (i < 0 || (k > 0 && i <= r->pairs[k - 1].i) || i >= r->size)
      return ::testing::AssertionFailure()
             << "pair " << k << " has index " << i << " (size " << r->size << ")";
  }
  for (int k = r->npairs; k <= r->mpairs; k++)
    if (r->pairs[k].i != -1)
      return ::testing::AssertionFailure()
             << "entry " << k << " past the pairs has index " << r->pairs[k].i;
  return ::testing::AssertionSuccess();
}

constexpr int kAnyCapacity = -2;

// Checks the invariants, the held pairs, the size and, unless kAnyCapacity,
// the capacity; and that get() agrees with the pairs everywhere.
inline void expect_sparse(const SVector &v, const Pairs &want, int size, int cap = kAnyCapacity) {
  EXPECT_TRUE(keeps_invariants(v));
  EXPECT_EQ(pairs(v), want);
  EXPECT_EQ(v.size(), size);
  if (cap != kAnyCapacity) {
    EXPECT_EQ(capacity(v), cap);
  }
  std::map<int, float> held(want.begin(), want.end());
  for (const auto &p : want) EXPECT_EQ(v.get(p.first), p.second) << "get(" << p.first << ")";
  for (int i = 0; size <= 100000 && i <= size + 1; i++) {
    if (!held.count(i)) {
      EXPECT_EQ(v.get(i), 0) << "get(" << i << ")";
    }
  }
}

// The bytes of x, little-endian.
inline std::string le32(uint32_t x) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[k] = static_cast<char>((x >> (8 * k)) & 0xff);
  return s;
}

inline std::string f32(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  return le32(bits);
}

inline std::string pair_bytes(int i, float v) {
  return le32(static_cast<uint32_t>(i)) + f32(v);
}

// The sparse binary form of the pairs as they stand: their count, then them.
inline std::string binary(const std::vector<SVector::Pair> &ps) {
  std::string bytes = le32(static_cast<uint32_t>(ps.size()));
  for (const SVector::Pair &p : ps) bytes += pair_bytes(p.i, p.v);
  return bytes;
}

#endif
