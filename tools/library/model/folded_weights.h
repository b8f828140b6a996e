// A model's weights feature by feature across its learners, each divided by
// its feature's scale factor, so that another tool applies them to the data
// as it stands: w_j / f_j on x_j is the learner's w_j on x_j / f_j.
#ifndef SORVEX_FOLDED_WEIGHTS_H
#define SORVEX_FOLDED_WEIGHTS_H

#include <vector>

#include "model_file.h"

namespace sorvex {

class FoldedWeights {
 public:
  // Keeps a reference to m, which must outlive it.
  explicit FoldedWeights(const ModelFile &m);

  // Fills row (one value per learner, in the learners' order) with the weights
  // of feature j divided by its factor (in double precision; a feature without
  // a factor keeps its weight, one without a weight gives 0). Calls must come
  // with j increasing, each from 0 to below the model's dimension.
  void row(int j, double *row);

 private:
  const ModelFile &m;
  std::vector<int> next;  // per sparse learner, its next pair's place
  size_t next_factor = 0;
};

}  // namespace sorvex

#endif
