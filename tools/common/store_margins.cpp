#include "store_margins.h"

#include <algorithm>

#include "job_runner.h"
#include "pair_run.h"

void store_margins(const FVector &w, double bias, const ExampleStore &store, size_t first,
                   size_t last, unsigned threads, std::vector<double> &scores) {
  size_t n = last > first ? last - first : 0;
  scores.resize(n);
  auto score = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; k++) scores[k - first] = dot_pairs(w, store.pairs(k)) + bias;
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
