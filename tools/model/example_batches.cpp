/*
 * Cuts the parts' examples into batches, filled by a thread ahead of the caller or, without one,
 * inside next(). Slots of the ring change hands through two counts under the mutex: the filler
 * raises filled, the caller raises taken. A batch handed out stays valid until the following
 * next().
 */
#include "example_batches.h"

#include <algorithm>
#include <system_error>

ExampleBatches::ExampleBatches(const std::vector<StreamedPart> &parts, long long count, bool ahead,
                               size_t examples, size_t pairs)
    : in(parts),
      left(count),
      batch_examples(std::max<size_t>(examples, 1)),
      batch_pairs(std::max<size_t>(pairs, 1)),
      ring(ahead ? kAhead : 1) {
  if (!ahead) return;
  try {
    thread = std::thread(&ExampleBatches::fill_loop, this);
    threaded = true;
  } catch (const std::system_error &) {
    ring.resize(1);  // read here, one batch at a time
  }
}

ExampleBatches::~ExampleBatches() {
  if (!threaded) return;
  {
    std::lock_guard<std::mutex> l(m);
    stopping = true;
  }
  room_cv.notify_one();
  thread.join();
}

bool ExampleBatches::fill(ExampleBatch &b) {
  b.x.clear();
  b.c.clear();
  b.failure = Failure();
  if (left <= 0) return false;
  // The limits are tested before an example is added, so the last one may carry the batch past
  // batch_pairs.
  while (left > 0 && b.x.size() < batch_examples && b.x.total_pairs() < batch_pairs) {
    int c;
    if (Failure f = in.next(b.x, c)) {
      b.failure = f;
      // The batch still goes out with its failure; the zero makes the next fill() report the end.
      left = 0;
      break;
    }
    b.c.push_back(c);
    left--;
  }
  return true;
}

void ExampleBatches::fill_loop() {
  for (uint64_t k = 0;; k++) {
    {
      std::unique_lock<std::mutex> l(m);
      // With a ring of 2 and taken at 0, batches 0 and 1 are filled and batch 2 waits until taken
      // is 1.
      room_cv.wait(l, [&] { return stopping || k - taken < ring.size(); });
      if (stopping) return;
    }
    // The slot is the filler's until it is counted as filled.
    bool more = false;
    std::exception_ptr e;
    try {
      more = fill(ring[k % ring.size()]);
    } catch (...) {
      e = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> l(m);
      if (e) error = e;
      if (!more || e)
        ended = true;
      else
        filled = k + 1;
    }
    filled_cv.notify_one();
    if (!more || e) return;
  }
}

const ExampleBatch *ExampleBatches::next() {
  if (!threaded) return fill(ring[0]) ? &ring[0] : nullptr;
  std::unique_lock<std::mutex> l(m);
  // The batch handed out before is done with.
  if (!first) {
    taken++;
    room_cv.notify_one();
  }
  first = false;
  filled_cv.wait(l, [&] { return filled > taken || ended; });
  if (filled > taken) return &ring[taken % ring.size()];
  // Reached only once the batches filled before the exception have been handed out.
  if (error) std::rethrow_exception(error);
  return nullptr;
}
