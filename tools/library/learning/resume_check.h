// What a resumed run must share with the model it goes on from: the data's
// dimension, labels and example count, and lambda, class weights, scale and
// loss; each difference named, for a refusal the user can act on (or -force).
#ifndef SORVEX_RESUME_CHECK_H
#define SORVEX_RESUME_CHECK_H

#include <string>
#include <vector>

#include "failure.h"
#include "loss.h"
#include "model_file.h"
#include "pair.h"

namespace sorvex {

struct TrainingShape {
  int dimension = 0;
  std::vector<double> labels;  // ascending
  long long examples = 0;      // the examples the passes run over
  double lambda = 0;
  std::vector<double> class_weights;  // one per label
  std::vector<Pair> scale;            // (index, factor); empty: none
  sgd::LossKind loss = sgd::LossKind::hinge;
};

// The shape of a run on `examples` training examples of which the passes
// run over the first maxtrain when it is above 0; class_weights by label,
// empty when every label weighs 1.
TrainingShape training_shape(int dimension, const std::vector<double> &labels, long long examples,
                             int maxtrain, double lambda, const std::vector<double> &class_weights,
                             const std::vector<Pair> &scale);

// One phrase per difference between the model's shape and the run's, in the
// order of the fields above, such as "the dimension: 47152 in the model,
// 47153 in the data"; empty when they agree.
std::vector<std::string> shape_differences(const TrainingShape &model, const TrainingShape &run);

// The shape of the run that made a model, as the model file records it.
TrainingShape model_shape(const ModelFile &m);

// The verdict on resuming the model at path (program's words): a usage
// failure naming every difference, unless force; labels or a loss that
// differ refuse it even then. With force and other differences, warning is
// the line to print (else empty).
Failure resume_refusal(const std::string &program, const std::string &path, bool force,
                       const TrainingShape &model, const TrainingShape &run, std::string &warning);

}  // namespace sorvex

#endif
