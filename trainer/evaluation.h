// How a model's fit to examples is added up: the misclassification and cost
// of the evaluation pass, on a Loss policy. sorvex's passes, sorvex-predict
// and the lambda grid all score examples through it, so their figures agree.
#ifndef SORVEX_EVALUATION_H
#define SORVEX_EVALUATION_H

#include <ostream>
#include <vector>

#include "vectors.h"

struct Evaluation {
  long long examples = 0;
  long long errors = 0;  // examples with margin <= 0
  double loss = 0;       // summed loss, in the order the examples came

  // Counts an example of label y (+1 or -1) whose score w.x + b is score,
  // its loss as the policy gives it (hinge_loss.h).
  template <class Loss>
  void add(const Loss &policy, double y, double score) {
    double z = y * score;
    if (z <= 0) errors += 1;
    loss += policy.value(z);
    examples += 1;
  }
  // Returns the percentage of misclassified examples.
  double misclassification() const { return double(errors) * 100 / examples; }
  // Returns the objective: mean loss plus lambda/2 times wnorm2 = w.w.
  double cost(double lambda, double wnorm2) const {
    return loss / examples + 0.5 * lambda * wnorm2;
  }
};

// Writes "Misclassification: X%." and "Cost: C." after prefix, with 4 and 12
// significant digits; the precision stays set on the stream, as the report
// has it.
void print_evaluation(std::ostream &o, const char *prefix, double misclassification, double cost);

#endif
