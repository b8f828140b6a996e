/*
 * Reads go through place(), which maps k to a row of the backing, a CSR matrix or a store. A write
 * goes through own(), which first turns shared, borrowed, viewed or chosen rows into a private
 * store. An empty rows_ stands for the whole backing.
 */
#include "held_examples.h"

#include <algorithm>

#include "store_margins.h"

namespace sorvex {

SVector HeldExamples::vector(size_t k) const {
  std::vector<SVector::Pair> buffer;
  const ExampleRow x = run(k);
  return SVector::of_pairs(row_pairs(x, buffer), x.npairs);
}

uint64_t HeldExamples::total_pairs() const {
  if (rows_.empty()) return csr_ ? csr_->nonzeros() : store_->total_pairs();
  uint64_t n = 0;
  for (uint32_t r : rows_) n += static_cast<uint64_t>(csr_ ? ExampleRow::of(*csr_, r).npairs
                                                           : store_->npairs(r));
  return n;
}

void HeldExamples::view(const CsrMatrix &m) {
  store_ = std::make_shared<ExampleStore>();
  csr_ = std::make_shared<const CsrMatrix>(m);
  rows_.clear();
}

ExampleStore &HeldExamples::own() {
  if (rows_.empty() && !csr_ && store_.use_count() == 1 && !store_->borrowed()) return *store_;
  auto copy = std::make_shared<ExampleStore>();
  copy->reserve_more(size(), total_pairs());
  std::vector<SVector::Pair> buffer;
  for (size_t k = 0; k < size(); k++) {
    const size_t at = place(k);
    copy->add(csr_ ? csr_->labels[at] : store_->label(at), pairs(k, buffer),
              static_cast<size_t>(npairs(k)));
  }
  // Replaced only after the loop, since place(), pairs() and npairs() read the old store_, csr_
  // and rows_ until then.
  store_ = std::move(copy);
  csr_.reset();
  rows_.clear();
  rows_.shrink_to_fit();
  return *store_;
}

HeldExamples HeldExamples::chosen(const std::vector<uint32_t> &places) const {
  HeldExamples h;
  h.store_ = store_;
  h.csr_ = csr_;
  h.rows_.reserve(places.size());
  // Through place(), so that a choice from a choice still names backing rows: with rows_ {7, 4,
  // 9}, places {2, 0} give {9, 7}.
  for (uint32_t p : places) h.rows_.push_back(static_cast<uint32_t>(place(p)));
  return h;
}

void held_margins(const FVector &w, double bias, const HeldExamples &x, size_t first, size_t last,
                  unsigned threads, std::vector<double> &scores) {
  margins_of(w, bias, x, first, last, threads, scores);
}

}  // namespace sorvex
