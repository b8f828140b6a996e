// How a model's learners name an example's label: of two labels the larger
// when w.x + b > 0, else the smaller; of more, the label whose learner gives
// the largest decision value, ties to the label that sorts first.
#ifndef SORVEX_CLASSIFIER_H
#define SORVEX_CLASSIFIER_H

#include <vector>

#include "data_set.h"
#include "model_file.h"
#include "vectors.h"

namespace sorvex {

class Classifier {
 public:
  // Keeps a reference to m, which must outlive it.
  explicit Classifier(const ModelFile &m) : m(m) {}

  // The number of decision values an example gets: one per learner.
  size_t values() const { return m.learners.size(); }
  // Writes the decision value w.x + b of each learner into scores (values()
  // of them) and returns the place of the predicted label in the labels.
  int classify(const SVector &x, double *scores) const;
  // The same for an example held as a run of pairs ended by index -1 (an
  // example store's), with the same arithmetic to the bit.
  int classify(const SVector::Pair *x, double *scores) const;
  // Whether an example of class c (a place in the labels; -1 for a label the
  // model does not know) whose decision values are scores is an error. With
  // one learner it is one when y (w.x + b) <= 0 for y = +1 of the larger
  // label, else -1, as sorvex counts: a value of exactly 0 is an error
  // whatever the label. With one learner per label it is one when the
  // predicted class is not c. An unknown label is always an error.
  bool error(int c, const double *scores, int predicted) const;
  // The errors among the examples 0..imax of d, by d.classes.
  long long errors(const DataSet &d, int imax) const;

 private:
  const ModelFile &m;
};

}  // namespace sorvex

#endif
