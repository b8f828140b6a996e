// Gathers one vector's (index, value) pairs as a reader meets them, in any
// order, and gives what one set() after another would have left, in
// O(n log n) and in memory that follows the pairs held rather than written.
#ifndef SORVEX_PAIRCOLLECTOR_H
#define SORVEX_PAIRCOLLECTOR_H

#include <cstddef>
#include <istream>

#include "vectors.h"

class PairCollector {
 public:
  typedef SVector::Pair Pair;

  // zero_removes: a zero value removes the index, as SVector::set does;
  // otherwise it is a value like any other, as FVector::set stores it.
  explicit PairCollector(bool zero_removes = true) : removes_(zero_removes) {}
  ~PairCollector() {
    delete[] buf_;
    delete[] spare_;
  }
  PairCollector(const PairCollector &) = delete;
  PairCollector &operator=(const PairCollector &) = delete;

  // Empties the collection for the next vector, zeros acting as given.
  void start(bool zero_removes);
  // Drops the pairs; releases the buffer if a long vector made it large.
  void end();

  // Takes (i, x) as set(i, x) would; i lies in [0, INT_MAX).
  void add(int i, double x) {
    if (n_ == cap_) make_room();
    if (x == 0 && removes_) i = -1 - i;  // a removal, settled later
    buf_[n_++] = Pair{i, static_cast<VFloat>(x)};
  }

  // Room for up to k more pairs, written raw (a binary reader's block):
  // returns where they go and lowers k to what fits.
  Pair *space(size_t &k);
  // Takes the first got pairs written at space() as add() would, up to the
  // first one whose index is negative or INT_MAX; false if there was one.
  bool commit(size_t got);

  // Puts the pairs in increasing index order, one per index, none removed.
  void finish() {
    if (!settle()) compact();
  }
  // The collected pairs; after finish(), what the vector holds.
  const Pair *pairs() const { return buf_; }
  size_t count() const { return n_; }

 private:
  // The buffer kept between vectors; more is released when a vector ends.
  static constexpr size_t kKeep = 1 << 16;
  static constexpr size_t kFirst = 1 << 10;

  Pair *buf_ = nullptr;
  size_t cap_ = 0;
  size_t n_ = 0;
  // buf_[0, settled_) is in strictly increasing index order and holds no
  // removal; last_ is its last index, or -1.
  size_t settled_ = 0;
  int last_ = -1;
  bool removes_;
  // The merge sort's second buffer, kept like buf_.
  Pair *spare_ = nullptr;
  size_t spare_cap_ = 0;

  bool settle();
  void make_room();
  void sort();
  void compact();
};

// Read one vector's pairs into c, emptied first and finished after (when the
// stream throws too), so that c holds what operator>>(std::istream &,
// SVector &) and SVector::load leave in the vector, which read through them;
// the stream fails and throws as with those. A reader that keeps c from
// vector to vector makes no allocation per vector.
void collect_text_pairs(std::istream &f, PairCollector &c);
bool collect_binary_pairs(std::istream &f, PairCollector &c);

#endif
