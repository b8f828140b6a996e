// The scaling a run decides for itself: a training set whose rows have unit
// norm, or whose values all lie within [-1, 1], is left as it is; any other
// is divided by its max-abs factors, as -scale divides it.
#ifndef SORVEX_SCALING_CHOICE_H
#define SORVEX_SCALING_CHOICE_H

#include <cstddef>
#include <string>

#include "data_set.h"
#include "feature_scale.h"
#include "pair.h"

namespace sorvex {

// Whether every example that holds a pair has unit Euclidean norm (within
// 1e-4 in its square, as float values of unit rows give), gathered one
// example at a time.
class RowNorms {
  bool unit_ = true;
  bool any_ = false;

 public:
  void add(const Pair *p, size_t n);
  bool all_unit() const { return unit_ && any_; }
  // What another part of the same examples found (over MPI ranks).
  bool unit_so_far() const { return unit_; }
  bool any_so_far() const { return any_; }
  void merge(bool unit, bool any) {
    unit_ = unit_ && unit;
    any_ = any_ || any;
  }
};

RowNorms row_norms(const DataSet &data);

enum class ScalingChoice { unit_rows, within_one, scaled };

// The choice for a training set of max-abs factors measured and rows.
ScalingChoice choose_scaling(const FeatureScale &measured, const RowNorms &rows);

// The one line that says the choice, with its end.
std::string scaling_choice_line(ScalingChoice c, const FeatureScale &measured);

}  // namespace sorvex

#endif
