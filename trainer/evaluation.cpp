#include "evaluation.h"

#include <iomanip>

Evaluation evaluate(const FVector &w, double bias, int imin, int imax,
                    const std::vector<SVector> &xp, const std::vector<double> &yp) {
  Evaluation e;
  for (int i = imin; i <= imax; i++) {
    const SVector &x = xp.at(i);
    double y = yp.at(i);
    e.add(y, dot(w, x) + bias);
  }
  return e;
}

void print_evaluation(std::ostream &o, const char *prefix, double misclassification, double cost) {
  o << prefix << std::setprecision(4) << "Misclassification: " << misclassification << "%."
    << std::endl;
  o << prefix << std::setprecision(12) << "Cost: " << cost << "." << std::endl;
}
