/*
 * Cuts the streamed parts into batches of examples: the ring runs fill() for each slot, and next()
 * hands the filled slots on until fill() finds left at zero.
 */
#include "example_batches.h"

#include <algorithm>

namespace sorvex {

ExampleBatches::ExampleBatches(const std::vector<StreamedPart> &parts, long long count, bool ahead,
                               size_t examples, size_t pairs)
    : in(parts),
      left(count),
      batch_examples(std::max<size_t>(examples, 1)),
      batch_pairs(std::max<size_t>(pairs, 1)),
      ring(ahead ? kAhead : 1, [this](ExampleBatch &b) { return fill(b); }) {
  // Without a thread, next() reads here, one batch at a time.
  if (ahead) ring.start();
}

bool ExampleBatches::fill(ExampleBatch &b) {
  b.x.clear();
  b.c.clear();
  b.failure = Failure();
  if (left <= 0) return false;
  // Both limits are tested before an example is read, so its pairs may carry a batch past
  // batch_pairs.
  while (left > 0 && b.x.size() < batch_examples && b.x.total_pairs() < batch_pairs) {
    int c;
    if (Failure f = in.next(b.x, c)) {
      b.failure = f;
      left = 0;
      break;
    }
    b.c.push_back(c);
    left--;
  }
  return true;
}

const ExampleBatch *ExampleBatches::next() { return ring.next(); }

}  // namespace sorvex
