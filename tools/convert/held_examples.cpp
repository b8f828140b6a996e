/*
 * Packs parsed examples into exact-size blocks and finds them again by number. BlockBuilder
 * gathers examples until take copies them out and empties it; HeldExamples::add then takes over
 * the block and extends starts, which at searches.
 */
#include "held_examples.h"

#include <algorithm>
#include <cstring>

namespace sorvex {

void BlockBuilder::add(double label, const Pair *p, size_t n) {
  pairs.insert(pairs.end(), p, p + n);
  ends.push_back(pairs.size());
  labels.push_back(label);
  if (n) max_index = std::max<int64_t>(max_index, p[n - 1].i);
}

ExampleBlock BlockBuilder::take() {
  ExampleBlock b;
  b.examples = ends.size();
  b.max_index = max_index;
  b.pairs.reset(new Pair[pairs.size()]);
  b.ends.reset(new uint64_t[ends.size()]);
  b.labels.reset(new double[labels.size()]);
  if (!pairs.empty()) std::memcpy(b.pairs.get(), pairs.data(), pairs.size() * sizeof(Pair));
  if (!ends.empty()) std::memcpy(b.ends.get(), ends.data(), ends.size() * sizeof(uint64_t));
  if (!labels.empty()) std::memcpy(b.labels.get(), labels.data(), labels.size() * sizeof(double));
  pairs.clear();
  ends.clear();
  labels.clear();
  max_index = -1;
  return b;
}

void HeldExamples::add(ExampleBlock &&b) {
  // An empty block has no last end to read below.
  if (b.examples == 0) return;
  // Reserving first means the last push_back cannot fail and leave blocks longer than starts
  // accounts for.
  starts.reserve(starts.size() + 1);
  nonzeros_ += b.ends[b.examples - 1];
  max_index_ = std::max(max_index_, b.max_index);
  blocks.push_back(std::move(b));
  starts.push_back(starts.back() + blocks.back().examples);
}

HeldExamples::Example HeldExamples::at(uint64_t k) const {
  // Finds the last start not above k: with starts 0, 3, 7, example 3 gives block 1 and j = 0,
  // example 6 block 1 and j = 3.
  size_t b =
      static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), k) - starts.begin()) - 1;
  const ExampleBlock &block = blocks[b];
  uint64_t j = k - starts[b];
  uint64_t from = j ? block.ends[j - 1] : 0;
  return {block.labels[j], block.pairs.get() + from, static_cast<size_t>(block.ends[j] - from)};
}

}  // namespace sorvex
