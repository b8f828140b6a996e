// One held example as the learner's passes read it: a run of pairs ended by
// index -1 (an example store's), or a row of a CSR matrix read where it lies,
// its values rounded to float as they are read: the same arithmetic to the bit.
#ifndef SORVEX_EXAMPLE_ROW_H
#define SORVEX_EXAMPLE_ROW_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pair_run.h"
#include "vectors.h"

namespace sorvex {

// A CSR matrix held by its caller: row k's indices and values at
// [offsets[k], offsets[k + 1]), offsets of 32 or 64 bits, values float or
// double, and row k's label. Nothing of it is written.
struct CsrMatrix {
  size_t rows = 0;
  const int32_t *offsets32 = nullptr;  // one of the two is set
  const int64_t *offsets64 = nullptr;
  const int *indices = nullptr;
  const float *values32 = nullptr;  // one of the two is set
  const double *values64 = nullptr;
  const double *labels = nullptr;

  uint64_t begin(size_t k) const {
    return offsets64 ? static_cast<uint64_t>(offsets64[k]) : static_cast<uint64_t>(offsets32[k]);
  }
  uint64_t end(size_t k) const { return begin(k + 1); }
  float value(uint64_t j) const { return values64 ? static_cast<float>(values64[j]) : values32[j]; }
  uint64_t nonzeros() const { return rows ? end(rows - 1) - begin(0) : 0; }
};

// What the passes of sgd.h take: with pairs set, the pair layout (npairs
// pairs, then the end marker); else npairs indices and values of a CSR row
// (values64 or values32 set), no value of which rounds to a float zero.
struct ExampleRow {
  const SVector::Pair *pairs = nullptr;
  const int *indices = nullptr;
  const float *values32 = nullptr;
  const double *values64 = nullptr;
  int npairs = 0;
  int size = 0;  // one past the largest index, 0 for none

  static ExampleRow of(const PairRun &r) {
    ExampleRow x;
    x.pairs = r.p;
    x.npairs = r.npairs;
    x.size = r.size;
    return x;
  }
  static ExampleRow of(const CsrMatrix &m, size_t k) {
    ExampleRow x;
    const uint64_t from = m.begin(k), n = m.end(k) - from;
    x.indices = m.indices + from;
    if (m.values64)
      x.values64 = m.values64 + from;
    else
      x.values32 = m.values32 + from;
    x.npairs = static_cast<int>(n);
    x.size = n ? x.indices[n - 1] + 1 : 0;
    return x;
  }
  float value(int j) const { return values64 ? static_cast<float>(values64[j]) : values32[j]; }
};

// w.x and w += c x over a row: dot_pairs() and add_pairs() to the bit.
double dot_row(const FVector &w, const ExampleRow &x);
void add_row(FVector &w, const ExampleRow &x, double c);

// The row's pairs ended by index -1: its own in the pair layout, else
// written into buffer.
const SVector::Pair *row_pairs(const ExampleRow &x, std::vector<SVector::Pair> &buffer);

inline int npairs_of(const ExampleRow &x) { return x.npairs; }
inline double dot_example(const FVector &w, const ExampleRow &x) { return dot_row(w, x); }
inline void add_example(FVector &w, const ExampleRow &x, double c) { add_row(w, x, c); }
// f(index, value) for each pair in index order.
template <class F>
void each_pair(const ExampleRow &x, F f) {
  if (x.pairs) {
    for (const SVector::Pair *p = x.pairs; p->i >= 0; p++) f(p->i, p->v);
  } else {
    for (int j = 0; j < x.npairs; j++) f(x.indices[j], x.value(j));
  }
}

}  // namespace sorvex

#endif
