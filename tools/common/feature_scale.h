// The max-abs factors of sorvex-convert --scale and sorvex-fit -scale: for each
// feature its largest absolute value in the training examples, by which its
// values are divided, so that they lie in [-1, 1]. Measured from examples,
// applied to pairs, and written to and read from a small text file:
//   sorvex-scale 1
//   <index> <factor>      one line per feature, indices increasing
#ifndef SORVEX_FEATURE_SCALE_H
#define SORVEX_FEATURE_SCALE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "failure.h"
#include "pair.h"

namespace sorvex {

class FeatureScale {
  std::vector<Pair> factors_;  // (index, factor), indices increasing
  std::vector<float> table_;   // factor by index, 0 for none; empty when too sparse

  void index_factors();

 public:
  // Returns the largest absolute value of each feature that occurs in the
  // examples: anything with max_index(), nonzeros() and for_each_example(f),
  // f called with (pairs, n) per example.
  template <class Examples>
  static FeatureScale measure(const Examples &examples) {
    Measure m(examples.max_index(), examples.nonzeros());
    examples.for_each_example([&m](const Pair *p, size_t n) { m.add(p, n); });
    return m.finish();
  }
  // The same over the examples numbered in subset (by examples.at(k), whose
  // result has pairs and n) when it is not null.
  template <class Examples>
  static FeatureScale measure(const Examples &examples, const std::vector<uint64_t> *subset) {
    if (!subset) return measure(examples);
    Measure m(examples.max_index(), examples.nonzeros());
    for (uint64_t k : *subset) {
      auto e = examples.at(k);
      m.add(e.pairs, e.n);
    }
    return m.finish();
  }
  // Measures the factors one example at a time: max_index is the largest
  // index the examples hold (-1 for none), nonzeros their number of pairs,
  // which choose between a table by index and a map.
  class Measure {
    std::vector<float> table;
    std::unordered_map<int, float> map;
    bool by_table;
    bool growing = false;
    uint64_t seen = 0;  // the pairs added, while growing

   public:
    Measure(int64_t max_index, uint64_t nonzeros);
    // For examples whose extent is not known ahead (read as they come): the
    // table grows with the indices while it fits the pairs added so far,
    // then gives way to the map. The factors are the same either way.
    Measure();
    void add(const Pair *p, size_t n);
    FeatureScale finish();
  };
  // The factors as given: (index, factor), indices increasing, each factor
  // finite and > 0.
  static FeatureScale from_factors(std::vector<Pair> factors);
  // Returns the factor file's largest index, -1 when it has none.
  int64_t max_index() const { return factors_.empty() ? -1 : factors_.back().i; }
  // Reads a factors file into scale; returns an input failure, "FILE:LINE:
  // reason" or "cannot open FILE: reason".
  static Failure read(const std::string &path, FeatureScale &scale);

  const std::vector<Pair> &factors() const { return factors_; }
  // Returns the factor of feature i, 0 when it has none.
  float factor(int i) const;
  // Divides each value with a factor by it (in double precision, rounded to
  // a float) and leaves out those that become 0, counting them in zeros; a
  // feature without a factor keeps its values. Returns the pairs kept, or
  // SIZE_MAX when a quotient lies beyond the float range.
  size_t apply(Pair *p, size_t n, uint64_t &zeros) const;
  // Writes the file's text; returns false when the stream fails.
  bool write(std::FILE *f) const;
};

}  // namespace sorvex

#endif
