/*
 * Walks the scale factors and the sparse learners' pairs forward in step with the requested
 * feature, so a whole sweep passes over each list once.
 */
#include "folded_weights.h"

namespace sorvex {

FoldedWeights::FoldedWeights(const ModelFile &m) : m(m), next(m.learners.size(), 0) {}

void FoldedWeights::row(int j, double *row) {
  while (next_factor < m.scale.size() && m.scale[next_factor].i < j) next_factor++;
  double factor = 1;
  if (next_factor < m.scale.size() && m.scale[next_factor].i == j)
    factor = double(m.scale[next_factor].v);
  for (size_t k = 0; k < m.learners.size(); k++) {
    const ClassLearner &l = m.learners[k];
    float w = 0;
    if (l.is_sparse) {
      const SVector::Pair *p = l.sparse;
      // The cursor does not move back, so a smaller j after a larger one would miss weights.
      int &at = next[k];
      while (at < l.sparse.npairs() && p[at].i < j) at++;
      if (at < l.sparse.npairs() && p[at].i == j) w = p[at].v;
    } else if (j < l.weights.size()) {
      w = static_cast<const VFloat *>(l.weights)[j];
    }
    row[k] = double(w) / factor;
  }
}

}  // namespace sorvex
