/*
 * Divides the feature values of examples by the factors of a FeatureScale, either over a whole
 * data set in memory or one example at a time as a stream is read. Both ways go through
 * scale_vector, so they give the same values and refuse the same examples.
 */
#include "scaled_examples.h"

#include <algorithm>
#include <cstdint>

#include "exit_status.h"

bool scale_vector(const FeatureScale &scale, std::vector<Pair> &buffer, SVector &x) {
  const Pair *p = x;
  int n = x.npairs();
  buffer.assign(p, p + n);
  uint64_t zeros = 0;
  size_t kept = scale.apply(buffer.data(), buffer.size(), zeros);
  // SIZE_MAX marks a value that left the float range; x is still unchanged then.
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
  // Indices start at 0, so an empty data set with dim 0 gives -1.
  int64_t max_index() const { return static_cast<int64_t>(data.dim) - 1; }
  uint64_t nonzeros() const {
    uint64_t n = 0;
    for (const SVector &x : data.x) n += static_cast<uint64_t>(x.npairs());
    return n;
  }
  template <class F>
  void for_each_example(F f) const {
    for (const SVector &x : data.x)
      f(static_cast<const Pair *>(x), static_cast<size_t>(x.npairs()));
  }
};

}  // namespace

FeatureScale measure_scale(const DataSet &data) {
  return FeatureScale::measure(DataSetPairs{data});
}

Failure scale_data_set(const FeatureScale &scale, DataSet &data) {
  std::vector<Pair> buffer;
  // Measured afresh, because scaling may drop pairs and so shorten the longest vector.
  int dim = 0;
  for (size_t i = 0; i < data.x.size(); i++) {
    if (!scale_vector(scale, buffer, data.x[i]))
      return Failure(exit_status::bad_data, data.source + ": example " + std::to_string(i + 1) +
                                                ": a value divided by its factor lies beyond "
                                                "the float range");
    dim = std::max(dim, data.x[i].size());
  }
  data.dim = dim;
  return Failure();
}

bool ScaledExamples::next(double &y, SVector &x) {
  if (!in->next(y, x)) {
    err = in->error();
    return false;
  }
  // Counted before scaling, so the message numbers examples from 1.
  read++;
  if (scale_vector(scale, buffer, x)) return true;
  err = name + ": example " + std::to_string(read) +
        ": a value divided by its factor lies beyond the float range";
  return false;
}
