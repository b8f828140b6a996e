// The decision values w.x + b of stored examples, worked out on threads into
// an array: each is the same double as one thread computes, so that what is
// added up from them in example order is the same to the bit.
#ifndef SORVEX_STORE_MARGINS_H
#define SORVEX_STORE_MARGINS_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "example_row.h"
#include "example_store.h"
#include "job_runner.h"
#include "pair_run.h"
#include "vectors.h"

namespace sorvex {

// Sets scores[k - first] to dot_example(w, x.run(k)) + bias for the examples
// first..last-1 of x (any holder of examples with run(k)), in blocks over up
// to `threads` threads (1: here, in order). Throws std::bad_alloc as the job
// runner passes it on.
template <class Examples>
void margins_of(const FVector &w, double bias, const Examples &x, size_t first, size_t last,
                unsigned threads, std::vector<double> &scores) {
  size_t n = last > first ? last - first : 0;
  scores.resize(n);
  auto score = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; k++) scores[k - first] = dot_example(w, x.run(k)) + bias;
  };
  // Blocks of a few thousand examples: enough work per job to pay for taking
  // it, and enough jobs to keep every thread busy to the end.
  const size_t block = 4096;
  size_t blocks = (n + block - 1) / block;
  if (threads <= 1 || blocks <= 1) {
    score(first, last);
    return;
  }
  run_jobs<char>(blocks, threads, [&](size_t b, char &) {
    size_t from = first + b * block;
    score(from, std::min(last, from + block));
  });
}

// margins_of() the examples of a store.
void store_margins(const FVector &w, double bias, const ExampleStore &store, size_t first,
                   size_t last, unsigned threads, std::vector<double> &scores);

}  // namespace sorvex

#endif
