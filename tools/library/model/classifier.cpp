/*
 * Scores an example with each learner as w.x + b, then derives the label's place from those
 * values; counting errors reuses the same scores. The two classify overloads differ only in how
 * the example is held.
 */
#include "classifier.h"

namespace sorvex {

namespace {

// The predicted label's place, from the decision values of n learners.
int predicted(const double *scores, size_t n) {
  if (n == 1) return scores[0] > 0 ? 1 : 0;
  size_t best = 0;
  // The comparison is strict, so a tie keeps the earlier place: 0.4, 0.7, 0.7 gives 1.
  for (size_t k = 1; k < n; k++)
    if (scores[k] > scores[best]) best = k;
  return static_cast<int>(best);
}

}  // namespace

int Classifier::classify(const SVector &x, double *scores) const {
  const size_t n = m.learners.size();
  for (size_t k = 0; k < n; k++) {
    const ClassLearner &l = m.learners[k];
    scores[k] = l.dot(x) + l.bias;
  }
  return predicted(scores, n);
}

int Classifier::classify(const SVector::Pair *x, double *scores) const {
  const size_t n = m.learners.size();
  for (size_t k = 0; k < n; k++) {
    const ClassLearner &l = m.learners[k];
    scores[k] = l.dot(x) + l.bias;
  }
  return predicted(scores, n);
}

bool Classifier::error(int c, const double *scores, int predicted) const {
  if (c < 0) return true;
  // At a score of 0 with c = 0 the predicted place is 0 as well, yet this counts an error.
  if (m.learners.size() == 1) return (c == 1 ? 1.0 : -1.0) * scores[0] <= 0;
  return predicted != c;
}

long long Classifier::errors(const DataSet &d, int imax) const {
  std::vector<double> scores(values());
  std::vector<SVector::Pair> buffer;
  long long wrong = 0;
  // imax is inclusive, so -1 gives no errors.
  for (int i = 0; i <= imax; i++) {
    size_t j = static_cast<size_t>(i);
    int p = classify(d.x.pairs(j, buffer), scores.data());
    wrong += error(d.classes[j], scores.data(), p);
  }
  return wrong;
}

}  // namespace sorvex
