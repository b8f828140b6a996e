// A learner's arithmetic over its weights, held dense or as their pairs. The
// sums run over the example's pairs in index order, as over dense weights:
// an index without a weight adds a zero there, which leaves a sum unchanged.
#include <algorithm>

#include "model_file.h"
#include "pair_run.h"

namespace sorvex {

double ClassLearner::dot(const SVector &x) const {
  if (!is_sparse) return ::dot(weights, x);
  const SVector::Pair *p = x;
  return p ? dot(p) : 0;
}

double ClassLearner::dot(const SVector::Pair *x) const {
  if (!is_sparse) return dot_pairs(weights, x);
  const SVector::Pair *w = sparse, *end = w + sparse.npairs();
  double sum = 0;
  for (; x->i >= 0 && w != end; x++) {
    w = std::lower_bound(w, end, x->i,
                         [](const SVector::Pair &a, int i) { return a.i < i; });
    if (w != end && w->i == x->i) sum += double(w->v) * double(x->v);
  }
  return sum;
}

double ClassLearner::norm2() const {
  if (!is_sparse) return ::dot(weights, weights);
  double sum = 0;
  const SVector::Pair *w = sparse;
  for (int k = 0; k < sparse.npairs(); k++) sum += double(w[k].v) * double(w[k].v);
  return sum;
}

}  // namespace sorvex
