#include "paircollector.h"

#include <algorithm>
#include <climits>
#include <cstring>

// A removal waits in the buffer as the pair (-1 - i, 0) until a compaction
// settles it: a held index is never negative, so the two cannot be confused.
namespace {

inline int key(const SVector::Pair &p) { return p.i >= 0 ? p.i : -1 - p.i; }

}  // namespace

void PairCollector::end() {
  n_ = 0;
  settled_ = 0;
  last_ = -1;
  if (cap_ > kKeep) {
    delete[] buf_;
    buf_ = nullptr;
    cap_ = 0;
  }
  if (spare_cap_ > kKeep) {
    delete[] spare_;
    spare_ = nullptr;
    spare_cap_ = 0;
  }
}

void PairCollector::start(bool zero_removes) {
  end();
  removes_ = zero_removes;
}

// Extends the settled prefix over the pairs added since, as long as they
// come in increasing order: there a removal of an index past the last
// changes nothing and one of the last index drops it, as set() does. Returns
// false at the first pair out of that order; the buffer then still holds
// every pair not yet settled, in order, and only a sort can settle them.
bool PairCollector::settle() {
  size_t r = settled_;
  int last = last_;
  while (r < n_ && buf_[r].i > last) last = buf_[r++].i;
  size_t w = r;
  for (; r < n_; r++) {
    Pair p = buf_[r];
    if (p.i > last) {  // never a removal: their indices are -1 or less
      buf_[w++] = p;
      last = p.i;
      continue;
    }
    if (p.i < 0 && -1 - p.i >= last) {
      if (-1 - p.i == last) {
        w--;
        last = w > 0 ? buf_[w - 1].i : -1;
      }
      continue;
    }
    break;
  }
  if (w < r) std::memmove(buf_ + w, buf_ + r, sizeof(Pair) * (n_ - r));
  n_ -= r - w;
  settled_ = w;
  last_ = last;
  return settled_ == n_;
}

// Sorts buf_ by index, stably: the order of the pairs of one index is the
// order of their set() calls. A merge sort through spare_, which is kept, so
// that sorting allocates nothing once the buffers have grown.
void PairCollector::sort() {
  auto less = [](const Pair &a, const Pair &b) { return key(a) < key(b); };
  const size_t run = 32;
  for (size_t lo = 0; lo < n_; lo += run) {  // insertion sort of short runs
    const size_t hi = std::min(lo + run, n_);
    for (size_t k = lo + 1; k < hi; k++) {
      Pair p = buf_[k];
      size_t j = k;
      for (; j > lo && less(p, buf_[j - 1]); j--) buf_[j] = buf_[j - 1];
      buf_[j] = p;
    }
  }
  if (n_ <= run) return;
  if (spare_cap_ < n_) {
    Pair *spare = new Pair[cap_];
    delete[] spare_;
    spare_ = spare;
    spare_cap_ = cap_;
  }
  Pair *from = buf_;
  Pair *to = spare_;
  for (size_t width = run; width < n_; width *= 2) {
    for (size_t lo = 0; lo < n_; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n_);
      const size_t hi = std::min(lo + 2 * width, n_);
      std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, less);
    }
    std::swap(from, to);
  }
  if (from != buf_) std::memcpy(buf_, from, sizeof(Pair) * n_);
}

// The last pair of each index is what set() leaves.
void PairCollector::compact() {
  sort();
  size_t out = 0;
  for (size_t k = 0; k < n_; k++) {
    if (k + 1 < n_ && key(buf_[k + 1]) == key(buf_[k])) continue;
    if (buf_[k].i >= 0) buf_[out++] = buf_[k];
  }
  n_ = settled_ = out;
  last_ = out > 0 ? buf_[out - 1].i : -1;
}

// Compacts a full buffer before it grows, and grows it only when the pairs
// still held fill more than half of it: the buffer stays within four times
// the largest number of pairs held at once, and each compaction of m pairs
// follows at least m / 2 new ones.
void PairCollector::make_room() {
  if (!settle()) compact();
  if (cap_ > 0 && 2 * n_ <= cap_) return;
  size_t cap = cap_ > 0 ? 2 * cap_ : kFirst;
  Pair *buf = new Pair[cap];
  if (n_ > 0) std::memcpy(buf, buf_, sizeof(Pair) * n_);
  delete[] buf_;
  buf_ = buf;
  cap_ = cap;
}

SVector::Pair *PairCollector::space(size_t &k) {
  if (n_ == cap_) make_room();
  k = std::min(k, cap_ - n_);
  return buf_ + n_;
}

bool PairCollector::commit(size_t got) {
  Pair *p = buf_ + n_;
  size_t k = 0;
  if (settled_ == n_) {  // pairs in increasing order settle at once
    int last = last_;
    while (k < got && p[k].i > last && p[k].i < INT_MAX && p[k].v != 0) last = p[k++].i;
    settled_ += k;
    last_ = last;
  }
  for (; k < got; k++) {
    if (p[k].i < 0 || p[k].i == INT_MAX) {
      n_ += k;
      return false;
    }
    if (p[k].v == 0 && removes_) p[k].i = -1 - p[k].i;
  }
  n_ += got;
  return true;
}
