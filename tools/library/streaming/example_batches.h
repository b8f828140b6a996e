// The examples of a streamed pass read in batches on a thread of their own,
// a few batches ahead of the learner that takes them, in the parts' order.
#ifndef SORVEX_EXAMPLE_BATCHES_H
#define SORVEX_EXAMPLE_BATCHES_H

#include <cstddef>
#include <vector>

#include "ahead_ring.h"
#include "example_store.h"
#include "failure.h"
#include "streamed_learner.h"

namespace sorvex {

struct ExampleBatch {
  ExampleStore x;
  std::vector<int> c;  // each example's class, as its part's ClassMap gives it
  // Set on the batch that ends the pass early: what the reading met after
  // the batch's examples.
  Failure failure;
};

class ExampleBatches {
 public:
  // Reads the first `count` examples of parts, in batches of up to
  // batch_examples examples and about batch_pairs pairs; with ahead, on a
  // thread of its own (here, as next() asks, when none can start).
  ExampleBatches(const std::vector<StreamedPart> &parts, long long count, bool ahead,
                 size_t batch_examples = 4096, size_t batch_pairs = size_t{1} << 19);
  ExampleBatches(const ExampleBatches &) = delete;
  ExampleBatches &operator=(const ExampleBatches &) = delete;

  // The next batch, valid until the next call; null after the last. A batch
  // with a failure is the last. Throws std::bad_alloc where the reading did.
  const ExampleBatch *next();

 private:
  static constexpr unsigned kAhead = 3;

  PartsReader in;
  long long left;
  size_t batch_examples, batch_pairs;
  AheadRing<ExampleBatch> ring;

  // Fills b with the next batch; false when there is none.
  bool fill(ExampleBatch &b);
};

}  // namespace sorvex

#endif
