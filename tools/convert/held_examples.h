// Examples held in memory for the converter's passes that need the whole
// input before writing (shuffle, scale): blocks built by the parser threads,
// added in input order, reached by example number. A nonzero takes 8 bytes
// and an example 16 (its end and its label as written).
#ifndef SORVEX_HELD_EXAMPLES_H
#define SORVEX_HELD_EXAMPLES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pair.h"

namespace sorvex {

struct ExampleBlock {
  std::unique_ptr<Pair[]> pairs;     // of every example, one after the other
  std::unique_ptr<uint64_t[]> ends;  // example k's pairs end at ends[k]
  std::unique_ptr<double[]> labels;  // as written in the input
  uint64_t examples = 0;
  int64_t max_index = -1;
};

// Collects a block's examples one at a time, then makes the block at its
// exact size.
class BlockBuilder {
  std::vector<Pair> pairs;
  std::vector<uint64_t> ends;
  std::vector<double> labels;
  int64_t max_index = -1;

 public:
  void add(double label, const Pair *p, size_t n);
  // Returns the block of the examples added since the last call.
  ExampleBlock take();
};

class HeldExamples {
  std::vector<ExampleBlock> blocks;
  std::vector<uint64_t> starts{0};  // first example of each block; the total last
  uint64_t nonzeros_ = 0;
  int64_t max_index_ = -1;

 public:
  struct Example {
    double label;
    const Pair *pairs;
    size_t n;
  };

  void add(ExampleBlock &&b);
  uint64_t size() const { return starts.back(); }
  uint64_t nonzeros() const { return nonzeros_; }
  int64_t max_index() const { return max_index_; }
  // Returns example k, k < size().
  Example at(uint64_t k) const;
  // Calls f(pairs, n) for each example in order.
  template <class F>
  void for_each_example(F f) const {
    for (const ExampleBlock &b : blocks)
      for (uint64_t k = 0; k < b.examples; k++) {
        uint64_t from = k ? b.ends[k - 1] : 0;
        f(b.pairs.get() + from, static_cast<size_t>(b.ends[k] - from));
      }
  }
};

}  // namespace sorvex

#endif
