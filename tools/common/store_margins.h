// The decision values w.x + b of stored examples, worked out on threads into
// an array: each is the same double as one thread computes, so that what is
// added up from them in example order is the same to the bit.
#ifndef SORVEX_STORE_MARGINS_H
#define SORVEX_STORE_MARGINS_H

#include <cstddef>
#include <vector>

#include "example_store.h"
#include "vectors.h"

// Sets scores[k - first] to dot_pairs(w, pairs of k) + bias for the examples
// first..last-1 of store, in blocks over up to `threads` threads (1: here,
// in order). Throws std::bad_alloc as the job runner passes it on.
void store_margins(const FVector &w, double bias, const ExampleStore &store, size_t first,
                   size_t last, unsigned threads, std::vector<double> &scores);

#endif
