#include "example_row.h"

namespace sorvex {

namespace {

// The loops of dot_pairs() and add_pairs() over indices and values apart,
// each value rounded to float first as the pair layout holds it.
template <class V>
double dot_csr(const FVector &w, const int *idx, const V *val, int n) {
  const VFloat *d = w;
  const unsigned size = static_cast<unsigned>(w.size());
  double sum = 0;
  // Indices increase: the first one past w's end ends the sum, as in dot_pairs.
  for (int j = 0; j < n && static_cast<unsigned>(idx[j]) < size; j++)
    sum += double(d[idx[j]]) * double(static_cast<float>(val[j]));
  return sum;
}

template <class V>
void add_csr(FVector &w, const int *idx, const V *val, int n, double c) {
  VFloat *d = w;  // detaches from other holders
  for (int j = 0; j < n; j++)
    d[idx[j]] = static_cast<VFloat>(c * static_cast<float>(val[j]) + d[idx[j]]);
}

}  // namespace

double dot_row(const FVector &w, const ExampleRow &x) {
  if (x.pairs) return dot_pairs(w, x.pairs);
  return x.values64 ? dot_csr(w, x.indices, x.values64, x.npairs)
                    : dot_csr(w, x.indices, x.values32, x.npairs);
}

void add_row(FVector &w, const ExampleRow &x, double c) {
  if (x.pairs) return add_pairs(w, x.pairs, x.size, c);
  if (w.size() < x.size) w.resize(x.size);
  if (x.values64)
    add_csr(w, x.indices, x.values64, x.npairs, c);
  else
    add_csr(w, x.indices, x.values32, x.npairs, c);
}

const SVector::Pair *row_pairs(const ExampleRow &x, std::vector<SVector::Pair> &buffer) {
  if (x.pairs) return x.pairs;
  buffer.resize(static_cast<size_t>(x.npairs) + 1);
  for (int j = 0; j < x.npairs; j++) buffer[static_cast<size_t>(j)] = SVector::Pair{x.indices[j], x.value(j)};
  buffer[static_cast<size_t>(x.npairs)] = SVector::Pair{-1, 0};
  return buffer.data();
}

}  // namespace sorvex
