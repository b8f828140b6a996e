// A data set's examples in memory: a contiguous example store or a CSR
// matrix its caller holds, or chosen examples of one that other data sets
// share (a fold's part, a shuffled order), read the same way and copied only
// when changed.
#ifndef SORVEX_HELD_EXAMPLES_H
#define SORVEX_HELD_EXAMPLES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "example_row.h"
#include "example_store.h"
#include "pair_run.h"
#include "vectors.h"

namespace sorvex {

class HeldExamples {
 public:
  HeldExamples() : store_(std::make_shared<ExampleStore>()) {}

  size_t size() const { return rows_.empty() ? whole_size() : rows_.size(); }
  bool empty() const { return size() == 0; }
  // Example k as the passes read it.
  ExampleRow run(size_t k) const {
    const size_t at = place(k);
    return csr_ ? ExampleRow::of(*csr_, at) : ExampleRow::of(store_->run(at));
  }
  int npairs(size_t k) const { return run(k).npairs; }
  // One past the largest index of example k, as SVector::size() has it.
  int example_size(size_t k) const { return run(k).size; }
  // Example k's pairs ended by a pair of index -1: in place, or for a CSR
  // row written into buffer.
  const SVector::Pair *pairs(size_t k, std::vector<SVector::Pair> &buffer) const {
    return row_pairs(run(k), buffer);
  }
  SVector vector(size_t k) const;
  uint64_t total_pairs() const;
  // The store with examples 0..size()-1 in place, or null for chosen ones
  // and a CSR matrix.
  const ExampleStore *whole() const { return rows_.empty() && !csr_ ? store_.get() : nullptr; }

  // Holds the rows of m, which its caller keeps alive, without a copy. No
  // value of them may round to a float zero (the pairs the readers leave out).
  void view(const CsrMatrix &m);
  bool viewed() const { return csr_ != nullptr; }

  // The store, to fill or rewrite in place: made this one's own first, a copy
  // of the examples in order when it is shared or holds chosen ones.
  ExampleStore &own();
  // Appends an example of label y whose n pairs are at p.
  void add(double y, const SVector::Pair *p, size_t n) { own().add(y, p, n); }
  // Examples places[0], places[1], ... of these, sharing their store.
  HeldExamples chosen(const std::vector<uint32_t> &places) const;

 private:
  size_t place(size_t k) const { return rows_.empty() ? k : rows_[k]; }
  size_t whole_size() const { return csr_ ? csr_->rows : store_->size(); }

  std::shared_ptr<ExampleStore> store_;
  std::shared_ptr<const CsrMatrix> csr_;  // set: the examples, and store_ unused
  std::vector<uint32_t> rows_;  // places in the store; empty: all, in order
};

// Example i, for the passes of sgd.h.
inline ExampleRow example(const HeldExamples &x, int i) { return x.run(static_cast<size_t>(i)); }

// Sets scores[k - first] to dot_example(w, run(k)) + bias for the examples
// first..last-1, on up to `threads` threads, as store_margins does.
void held_margins(const FVector &w, double bias, const HeldExamples &x, size_t first, size_t last,
                  unsigned threads, std::vector<double> &scores);

}  // namespace sorvex

#endif
