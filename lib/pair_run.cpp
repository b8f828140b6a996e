#include "pair_run.h"

double dot_pairs(const FVector &w, const SVector::Pair *p) {
  if (!p) return 0;
  const VFloat *d = w;
  // One unsigned compare stops both at the end marker (-1) and at the first
  // index past the dense end.
  unsigned n = static_cast<unsigned>(w.size());
  double sum = 0;
  for (; static_cast<unsigned>(p->i) < n; p++) sum += double(d[p->i]) * double(p->v);
  return sum;
}

void add_pairs(FVector &w, const SVector::Pair *p, int size, double c) {
  if (w.size() < size) w.resize(size);
  VFloat *d = w;  // detaches from other holders
  for (; p->i >= 0; p++) d[p->i] = static_cast<VFloat>(c * p->v + d[p->i]);
}
