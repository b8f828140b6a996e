/*
 * Divides examples by their features' factors, one vector at a time as a stream is read or a whole
 * store in place. Both ways go through FeatureScale::apply(), whose SIZE_MAX result ends as an
 * error naming the example, counted from 1.
 */
#include "scaled_examples.h"

#include <algorithm>
#include <cstdint>

#include "exit_status.h"

namespace sorvex {

bool scale_vector(const FeatureScale &scale, std::vector<Pair> &buffer, SVector &x) {
  const Pair *p = x;
  int n = x.npairs();
  buffer.assign(p, p + n);
  uint64_t zeros = 0;
  size_t kept = scale.apply(buffer.data(), buffer.size(), zeros);
  if (kept == SIZE_MAX) return false;
  SVector scaled;
  for (size_t k = 0; k < kept; k++) scaled.set(buffer[k].i, buffer[k].v);
  x = scaled;
  return true;
}

namespace {

// A data set seen as FeatureScale::measure sees examples.
struct DataSetPairs {
  const DataSet &data;
  int64_t max_index() const { return static_cast<int64_t>(data.dim) - 1; }
  uint64_t nonzeros() const { return data.x.total_pairs(); }
  template <class F>
  void for_each_example(F f) const {
    std::vector<Pair> buffer;
    for (size_t k = 0; k < data.x.size(); k++)
      f(data.x.pairs(k, buffer), static_cast<size_t>(data.x.npairs(k)));
  }
};

}  // namespace

FeatureScale measure_scale(const DataSet &data) {
  return FeatureScale::measure(DataSetPairs{data});
}

size_t divide_store(const FeatureScale &scale, ExampleStore &store, int &dim) {
  // In place: a divided example keeps at most its pairs, so the store is
  // compacted as it goes and never copied.
  dim = 0;
  return store.rewrite([&](Pair *p, size_t n) {
    uint64_t zeros = 0;
    size_t kept = scale.apply(p, n, zeros);
    if (kept == SIZE_MAX) return kept;
    // What SVector::set() keeps of them: a zero quotient removes its pair.
    size_t left = 0;
    // Writes never pass reads, as left is at most k: quotients 0.5, 0 and 2 leave the pairs of 0.5
    // and 2 in the first two slots.
    for (size_t k = 0; k < kept; k++)
      if (p[k].v != 0) p[left++] = p[k];
    // Indices increase, so the last pair kept bounds the example: a last index of 6 makes dim at
    // least 7.
    if (left > 0) dim = std::max(dim, p[left - 1].i + 1);
    return left;
  });
}

Failure scale_data_set(const FeatureScale &scale, DataSet &data) {
  int dim = 0;
  // own() comes first because the examples may be shared with other data sets or lent by a caller,
  // whose values the division would change.
  size_t stopped = divide_store(scale, data.x.own(), dim);
  if (stopped < data.x.size())
    return Failure(exit_status::bad_data, data.source + ": example " +
                                              std::to_string(stopped + 1) +
                                              ": a value divided by its factor lies beyond "
                                              "the float range");
  data.dim = dim;
  return Failure();
}

bool ScaledExamples::next(double &y, SVector &x) {
  if (!in->next(y, x)) {
    err = in->error();
    return false;
  }
  // Counted before the scaling, so that a failure on the first example names example 1.
  read++;
  if (scale_vector(scale, buffer, x)) return true;
  err = name + ": example " + std::to_string(read) +
        ": a value divided by its factor lies beyond the float range";
  return false;
}

}  // namespace sorvex
