// Examples held for the learner in one contiguous run of pairs: each
// example's pairs followed by an end marker of index -1, so that a pointer to
// them reads as an SVector's storage does, with its label and start offset.
#ifndef SORVEX_EXAMPLE_STORE_H
#define SORVEX_EXAMPLE_STORE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "pair_run.h"
#include "vectors.h"

namespace sorvex {

// An array of plain values grown by realloc, which large blocks move by
// remapping pages rather than copying: growing it needs no second copy. It may
// instead borrow values that its caller keeps alive, and copies them the
// first time it grows.
template <class T>
class GrowingArray {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  T *data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;  // capacity_ 0 with data_ set: borrowed

  bool borrowed() const { return data_ && capacity_ == 0; }

 public:
  GrowingArray() = default;
  ~GrowingArray() {
    if (!borrowed()) std::free(data_);
  }
  GrowingArray(const GrowingArray &o) { append(o.data_, o.size_); }
  GrowingArray &operator=(const GrowingArray &o) {
    if (this != &o) {
      clear();
      append(o.data_, o.size_);
    }
    return *this;
  }
  GrowingArray(GrowingArray &&o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  GrowingArray &operator=(GrowingArray &&o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    return *this;
  }
  // Takes the n values at p as its own without a copy; p must outlive it.
  void borrow(const T *p, size_t n) {
    if (!borrowed()) std::free(data_);
    data_ = n ? const_cast<T *>(p) : nullptr;
    size_ = n;
    capacity_ = 0;
  }

  size_t size() const { return size_; }
  const T *data() const { return data_; }
  T *data() { return data_; }
  const T &operator[](size_t k) const { return data_[k]; }
  void clear() {
    if (borrowed()) data_ = nullptr;
    size_ = 0;
  }
  // Keeps the first n values and gives the memory past them back.
  void truncate(size_t n) {
    if (n >= size_) return;
    size_ = n;
    shrink();
  }

  // Makes room for n more values; throws std::bad_alloc when there is none.
  // Borrowed values are copied into memory of its own first.
  void reserve_more(size_t n) {
    if (capacity_ - size_ >= n && !borrowed()) return;
    size_t want = capacity_ + capacity_ / 2;
    if (want < size_ + n) want = size_ + n;
    if (want < 1024) want = 1024;
    void *p = borrowed() ? std::malloc(want * sizeof(T)) : std::realloc(data_, want * sizeof(T));
    if (!p) throw std::bad_alloc();
    if (borrowed()) std::memcpy(p, data_, size_ * sizeof(T));
    data_ = static_cast<T *>(p);
    capacity_ = want;
  }
  void push_back(const T &v) {
    reserve_more(1);
    data_[size_++] = v;
  }
  void append(const T *p, size_t n) {
    if (n == 0) return;
    reserve_more(n);
    std::memcpy(data_ + size_, p, n * sizeof(T));
    size_ += n;
  }
  // Gives spare capacity back.
  void shrink() {
    if (size_ == capacity_ || size_ == 0 || borrowed()) return;
    void *p = std::realloc(data_, size_ * sizeof(T));
    if (p) {
      data_ = static_cast<T *>(p);
      capacity_ = size_;
    }
  }
};

class ExampleStore {
  GrowingArray<SVector::Pair> pairs_;  // every example's pairs and end marker
  GrowingArray<uint64_t> starts_;      // where each example's pairs begin
  GrowingArray<double> labels_;        // +1 or -1
  bool borrowed_ = false;

 public:
  size_t size() const { return labels_.size(); }
  bool empty() const { return size() == 0; }
  double label(size_t k) const { return labels_[k]; }
  // The pairs of example k, ended by a pair of index -1.
  const SVector::Pair *pairs(size_t k) const { return pairs_.data() + starts_[k]; }
  int npairs(size_t k) const {
    size_t end = k + 1 < size() ? starts_[k + 1] : pairs_.size();
    return static_cast<int>(end - starts_[k] - 1);
  }
  // One past the largest index of example k, as SVector::size() has it.
  int example_size(size_t k) const {
    int n = npairs(k);
    return n > 0 ? pairs(k)[n - 1].i + 1 : 0;
  }
  // Example k as the learner's passes take it.
  PairRun run(size_t k) const { return PairRun{pairs(k), npairs(k), example_size(k)}; }
  // Example k as a vector of its own.
  SVector vector(size_t k) const { return SVector::of_pairs(pairs(k), npairs(k)); }
  const double *labels() const { return labels_.data(); }
  size_t total_pairs() const { return pairs_.size() - size(); }

  // Appends an example of label y whose n pairs (increasing indices, no end
  // marker) are at p.
  void add(double y, const SVector::Pair *p, size_t n) {
    starts_.push_back(pairs_.size());
    pairs_.append(p, n);
    pairs_.push_back(SVector::Pair{-1, 0});
    labels_.push_back(y);
  }
  // Appends what another store holds, in its order.
  void add(const ExampleStore &o);
  // Holds the n examples whose pairs (each example's followed by the end
  // marker) start at pairs[starts[k]], total pairs in all, and whose labels
  // are at labels, without a copy: the caller keeps them alive. Growing the
  // store copies them; nothing of them is written.
  void borrow(size_t n, const uint64_t *starts, const SVector::Pair *pairs, size_t total,
              const double *labels) {
    starts_.borrow(starts, n);
    pairs_.borrow(pairs, total);
    labels_.borrow(labels, n);
    borrowed_ = n > 0;
  }
  // Whether it holds borrowed examples, which are copied before a rewrite.
  bool borrowed() const { return borrowed_; }
  void clear();
  // Keeps the first n examples and gives the memory of the others back, so
  // that a store read out from its end need not be held whole beside a copy.
  void truncate(size_t n);
  // Gives spare capacity back once the loading is done.
  void shrink();
  // Makes room for more examples holding more pairs in all, so that a store
  // of known size is built with no growth.
  void reserve_more(size_t examples, size_t pairs);

  // Rewrites the examples in place, in order: f(p, n) may change the n pairs
  // at p and returns how many of them to keep (at most n, in order), or
  // SIZE_MAX to keep them all and stop rewriting. Returns the number of
  // examples f took whole, size() when none stopped it.
  template <class F>
  size_t rewrite(F f);
};

// Example i of a store, for the passes of sgd.h.
inline PairRun example(const ExampleStore &store, int i) {
  return store.run(static_cast<size_t>(i));
}

template <class F>
size_t ExampleStore::rewrite(F f) {
  size_t n = size(), stopped = n, to = 0;
  SVector::Pair *d = pairs_.data();
  for (size_t k = 0; k < n; k++) {
    size_t from = starts_[k];
    size_t count = static_cast<size_t>(npairs(k));
    // Kept pairs only ever move down, so each example's pairs are read
    // before anything is written over them.
    if (to != from) std::memmove(d + to, d + from, count * sizeof(SVector::Pair));
    starts_.data()[k] = to;
    size_t kept = count;
    if (stopped == n) {
      kept = f(d + to, count);
      if (kept == SIZE_MAX) {
        stopped = k;
        kept = count;
      }
    }
    to += kept;
    d[to++] = SVector::Pair{-1, 0};
  }
  pairs_.truncate(to);
  return stopped;
}

}  // namespace sorvex

#endif
