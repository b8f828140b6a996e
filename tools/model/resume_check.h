// What a resumed run must share with the model it goes on from: the data's
// dimension, labels and example count, and lambda, class weights and scale;
// each difference named, for a refusal the user can act on (or -force).
#ifndef SORVEX_RESUME_CHECK_H
#define SORVEX_RESUME_CHECK_H

#include <string>
#include <vector>

#include "pair.h"

struct TrainingShape {
  int dimension = 0;
  std::vector<double> labels;  // ascending
  long long examples = 0;      // the examples the passes run over
  double lambda = 0;
  std::vector<double> class_weights;  // one per label
  std::vector<Pair> scale;            // (index, factor); empty: none
};

// One phrase per difference between the model's shape and the run's, in the
// order of the fields above, such as "the dimension: 47152 in the model,
// 47153 in the data"; empty when they agree.
std::vector<std::string> shape_differences(const TrainingShape &model, const TrainingShape &run);

#endif
