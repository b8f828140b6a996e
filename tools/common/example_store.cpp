/*
 * Bulk operations that keep the store's three arrays in step, starts_ holding offsets into pairs_.
 */
#include "example_store.h"

namespace sorvex {

void ExampleStore::add(const ExampleStore &o) {
  if (o.size() == 0) return;
  uint64_t base = pairs_.size();
  starts_.reserve_more(o.size());
  // With 5 entries already in pairs_, starts 0 and 3 become 5 and 8.
  for (size_t k = 0; k < o.size(); k++) starts_.push_back(base + o.starts_[k]);
  pairs_.append(o.pairs_.data(), o.pairs_.size());
  labels_.append(o.labels_.data(), o.labels_.size());
}

void ExampleStore::clear() {
  borrowed_ = false;
  pairs_.clear();
  starts_.clear();
  labels_.clear();
}

void ExampleStore::shrink() {
  pairs_.shrink();
  starts_.shrink();
  labels_.shrink();
}

void ExampleStore::truncate(size_t n) {
  if (n >= size()) return;
  // Read before starts_ is cut: starts_[n] is where the first dropped example begins.
  pairs_.truncate(starts_[n]);
  starts_.truncate(n);
  labels_.truncate(n);
}

void ExampleStore::reserve_more(size_t examples, size_t pairs) {
  starts_.reserve_more(examples);
  labels_.reserve_more(examples);
  // Each example also needs an entry for its end marker.
  pairs_.reserve_more(pairs + examples);
}

}  // namespace sorvex
