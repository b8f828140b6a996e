// The factors of sorvex-convert's --scale: for each feature its largest
// absolute value in the training input, by which its values are divided, so
// that they lie in [-1, 1]. Measured from held examples, applied to pairs,
// and written to and read from a small text file:
//   sorvex-scale 1
//   <index> <factor>      one line per feature, indices increasing
#ifndef SORVEX_FEATURE_SCALE_H
#define SORVEX_FEATURE_SCALE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.h"
#include "held_examples.h"
#include "pair.h"

class FeatureScale {
  std::vector<Pair> factors_;  // (index, factor), indices increasing
  std::vector<float> table_;   // factor by index, 0 for none; empty when too sparse

  void index_factors();

 public:
  // Returns the largest absolute value of each feature that occurs in the
  // examples, or in those of them numbered in subset when it is not null.
  static FeatureScale measure(const HeldExamples &examples,
                              const std::vector<uint64_t> *subset = nullptr);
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

#endif
