// The max-abs factors applied to the model tools' examples: a vector divided
// in place as sorvex-convert --scale divides, and a stream whose examples
// come out so divided, for a model that carries its factors.
#ifndef SORVEX_SCALED_EXAMPLES_H
#define SORVEX_SCALED_EXAMPLES_H

#include <memory>
#include <string>
#include <vector>

#include "data_set.h"
#include "example_store.h"
#include "example_stream.h"
#include "feature_scale.h"
#include "vectors.h"

namespace sorvex {

// Divides x's values by their factors (FeatureScale::apply), with buffer as
// room for the pairs; returns false when a quotient lies beyond the float
// range.
bool scale_vector(const FeatureScale &scale, std::vector<Pair> &buffer, SVector &x);

// The factors measured on the examples of data, as sorvex-convert --scale
// measures them on its training part.
FeatureScale measure_scale(const DataSet &data);

// Divides every example of store in place, as scale_data_set does, and sets
// dim to one past the largest index left. Returns the place of the first
// example whose quotient lies beyond the float range (the examples from it
// on left undivided), or store.size().
size_t divide_store(const FeatureScale &scale, ExampleStore &store, int &dim);

// Divides every example of data; the dimension becomes one past the largest
// index left. Returns a bad-data failure naming the first example whose
// quotient lies beyond the float range.
Failure scale_data_set(const FeatureScale &scale, DataSet &data);

// The examples of another stream, each divided by the factors.
class ScaledExamples : public ExampleStream {
  std::unique_ptr<ExampleStream> in;
  FeatureScale scale;
  std::vector<Pair> buffer;
  std::string name;
  long long read = 0;

 public:
  ScaledExamples(std::unique_ptr<ExampleStream> in, FeatureScale scale, std::string name)
      : in(std::move(in)), scale(std::move(scale)), name(std::move(name)) {}
  bool next(double &y, SVector &x) override;
};

}  // namespace sorvex

#endif
