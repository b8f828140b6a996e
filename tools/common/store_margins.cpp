/*
 * Instantiates margins_of() for an ExampleStore behind a plain function that callers can link to.
 */
#include "store_margins.h"

namespace sorvex {

void store_margins(const FVector &w, double bias, const ExampleStore &store, size_t first,
                   size_t last, unsigned threads, std::vector<double> &scores) {
  margins_of(w, bias, store, first, last, threads, scores);
}

}  // namespace sorvex
