/*
 * Checks the training rows' norms first and the measured factors second to pick a scaling, then
 * words that choice for the user.
 */
#include "scaling_choice.h"

#include <cmath>

namespace sorvex {

void RowNorms::add(const Pair *p, size_t n) {
  // An empty example changes neither flag, so a set of only empty rows does not count as unit.
  if (n == 0) return;
  any_ = true;
  double s = 0;
  for (size_t k = 0; k < n; k++) s += double(p[k].v) * double(p[k].v);
  // Values 0.6 and 0.8 give about 1 and pass; 0.6 and 0.7 give 0.85 and clear the flag for good.
  unit_ = unit_ && std::fabs(s - 1) <= 1e-4;
}

RowNorms row_norms(const DataSet &data) {
  RowNorms r;
  std::vector<SVector::Pair> buffer;
  for (size_t k = 0; k < data.x.size(); k++)
    r.add(data.x.pairs(k, buffer), static_cast<size_t>(data.x.npairs(k)));
  return r;
}

ScalingChoice choose_scaling(const FeatureScale &measured, const RowNorms &rows) {
  // Comes before the factors because a unit row may hold 1.00001, within tolerance, which the loop
  // would answer with scaling.
  if (rows.all_unit()) return ScalingChoice::unit_rows;
  for (const Pair &f : measured.factors())
    if (f.v > 1) return ScalingChoice::scaled;
  return ScalingChoice::within_one;
}

std::string scaling_choice_line(ScalingChoice c, const FeatureScale &measured) {
  switch (c) {
    case ScalingChoice::unit_rows:
      return "Leaving the features as they are: every example has unit norm.\n";
    case ScalingChoice::within_one:
      return "Leaving the features as they are: every value lies within [-1, 1].\n";
    case ScalingChoice::scaled:
      break;
  }
  return "Scaling " + std::to_string(measured.factors().size()) +
         " features by their largest absolute value in the training set: some values lie "
         "outside [-1, 1].\n";
}

}  // namespace sorvex
