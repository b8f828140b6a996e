#include "held_examples.h"

#include <algorithm>

#include "store_margins.h"

namespace sorvex {

uint64_t HeldExamples::total_pairs() const {
  if (rows_.empty()) return store_->total_pairs();
  uint64_t n = 0;
  for (uint32_t r : rows_) n += static_cast<uint64_t>(store_->npairs(r));
  return n;
}

ExampleStore &HeldExamples::own() {
  if (rows_.empty() && store_.use_count() == 1 && !store_->borrowed()) return *store_;
  auto copy = std::make_shared<ExampleStore>();
  copy->reserve_more(size(), total_pairs());
  for (size_t k = 0; k < size(); k++)
    copy->add(store_->label(place(k)), pairs(k), static_cast<size_t>(npairs(k)));
  store_ = std::move(copy);
  rows_.clear();
  rows_.shrink_to_fit();
  return *store_;
}

HeldExamples HeldExamples::chosen(const std::vector<uint32_t> &places) const {
  HeldExamples h;
  h.store_ = store_;
  h.rows_.reserve(places.size());
  for (uint32_t p : places) h.rows_.push_back(static_cast<uint32_t>(place(p)));
  return h;
}

void held_margins(const FVector &w, double bias, const HeldExamples &x, size_t first, size_t last,
                  unsigned threads, std::vector<double> &scores) {
  margins_of(w, bias, x, first, last, threads, scores);
}

}  // namespace sorvex
