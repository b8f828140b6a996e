/*
 * Implements the in-memory arithmetic of dense and sparse vectors over shared storage. In-place
 * changes detach first and fetch data pointers afterwards, because a detach or a resize can
 * replace the array. A sparse array keeps its pairs in increasing index order and closes them with
 * index -1, which the scanning and merging loops use as their stop. Arithmetic runs in double and
 * is narrowed to VFloat on storing. Sums of a dense and a sparse operand give a dense result.
 */
#include "vectors.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>

#include "capacity.h"
#include "check.h"

// Every result is rounded to double, then to VFloat, in the same way on every
// machine.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");
// A product of two VFloats has at most 48 significant bits and fits the 53 of a double exactly, so
// in the dot products only the additions round.
static_assert(std::numeric_limits<double>::is_iec559, "double must be an IEEE binary64");
static_assert(std::numeric_limits<VFloat>::is_iec559, "VFloat must be an IEEE binary32");

void FVector::Rep::resize(int n) {
  if (n == size) return;
  if (n <= 0) {
    delete[] data;
    data = nullptr;
    size = 0;
    return;
  }
  VFloat *d = new VFloat[n];  // first, so that a failure changes nothing
  int k = std::min(size, n);
  if (k > 0) std::memcpy(d, data, sizeof(VFloat) * k);
  std::fill(d + k, d + n, VFloat(0));
  delete[] data;
  data = d;
  size = n;
}

FVector::Rep *FVector::Rep::copy() {
  std::unique_ptr<Rep> r(new Rep);
  r->resize(size);
  if (size > 0) std::memcpy(r->data, data, sizeof(VFloat) * size);
  return r.release();
}

void FVector::qset(int i, double v) {
  rep()->data[i] = static_cast<VFloat>(v);
}

FVector::FVector(int n) {
  if (n > 0) rep()->resize(n);
}

double FVector::get(int i) const {
  SVX_CHECK(i>=0);
  const Rep *r = rep();
  if (i >= r->size) return 0;
  return r->data[i];
}

double FVector::set(int i, double v) {
  w.detach();
  Rep *r = rep();
  if (i >= r->size) {
    // i + 1 must fit in an int. A negative i never enters this branch and is stopped by the check
    // before the store.
    SVX_CHECK(i < INT_MAX);
    r->resize(i + 1);
  }
  SVX_CHECK(i>=0);
  r->data[i] = static_cast<VFloat>(v);
  return v;
}

void FVector::clear() {
  w.detach();
  rep()->resize(0);
}

void FVector::resize(int n) {
  w.detach();
  SVX_CHECK(n >= 0);
  rep()->resize(n);
}

void FVector::touch(int i) {
  if (i < size()) return;
  SVX_CHECK(i < INT_MAX);
  resize(i + 1);
}

FVector FVector::slice(int fi, int ti) const {
  SVX_CHECK(ti >= 0);
  SVX_CHECK(ti >= fi);
  FVector ans;
  const Rep *r = rep();
  if (r->size == 0) return ans;
  // With 5 elements, slice(-2, 9) becomes 0..4, so n is 5; since fi <= ti and both meet the same
  // upper bound, n is at least 1.
  int s = r->size;
  fi = std::max(0, std::min(fi, s - 1));  // a negative fi starts at the first element
  ti = std::min(ti, s - 1);
  int n = ti - fi + 1;
  ans.rep()->resize(n);
  std::memcpy(ans.rep()->data, r->data + fi, sizeof(VFloat) * n);
  return ans;
}

void FVector::add(double c1) {
  w.detach();
  Rep *r = rep();
  VFloat *d = r->data;
  for (int i = 0; i < r->size; i++) d[i] = static_cast<VFloat>(c1 + d[i]);
}

void FVector::add(const FVector &v2) { add(v2, 1.0); }

void FVector::add(const FVector &v2, double c2) {
  w.detach();
  int m = std::max(size(), v2.size());
  if (size() < m) rep()->resize(m);
  VFloat *d = rep()->data;
  const VFloat *s = v2.rep()->data;  // read after the resize: v2 may be this vector
  int n2 = v2.size();
  for (int i = 0; i < n2; i++) d[i] = static_cast<VFloat>(c2 * s[i] + d[i]);
}

void FVector::add(const FVector &v2, double c2, const FVector &q2) {
  w.detach();
  // Missing elements of q2 count as zero factors, so growth stops at its end: sizes 2, 5 and 4 for
  // this, v2 and q2 give m = 4. A vector already longer keeps its tail unchanged.
  int m = std::min(std::max(size(), v2.size()), q2.size());
  if (size() < m) rep()->resize(m);
  VFloat *d = rep()->data;
  const VFloat *s = v2.rep()->data;
  const VFloat *q = q2.rep()->data;
  int n = std::min(m, v2.size());  // past v2's end nothing is added
  // The two floats are multiplied first, as in the sparse overload, so both forms round alike.
  for (int i = 0; i < n; i++) d[i] = static_cast<VFloat>((double(s[i]) * q[i]) * c2 + d[i]);
}

void FVector::scale(double c1) {
  w.detach();
  Rep *r = rep();
  VFloat *d = r->data;
  for (int i = 0; i < r->size; i++) d[i] = static_cast<VFloat>(c1 * d[i]);
}

void FVector::combine(double c1, const FVector &v2, double c2) {
  w.detach();
  int m = std::max(size(), v2.size());
  if (size() < m) rep()->resize(m);
  VFloat *d = rep()->data;
  const VFloat *s = v2.rep()->data;
  int n2 = v2.size();
  int i = 0;
  for (; i < n2; i++) d[i] = static_cast<VFloat>(c1 * d[i] + c2 * s[i]);
  for (; i < m; i++) d[i] = static_cast<VFloat>(c1 * d[i]);
}

FVector combine(const FVector &v1, double a1, const FVector &v2, double a2) {
  FVector r = v1;
  r.combine(a1, v2, a2);
  return r;
}

namespace {

typedef SVector::Pair Pair;

// Binary search of index i among the first npairs pairs; null on a miss.
Pair *search(Pair *pairs, int npairs, int i) {
  int lo = 0;
  int hi = npairs - 1;
  while (lo <= hi) {
    int d = lo + (hi - lo + 1) / 2;  // the upper middle, without overflow
    if (pairs[d].i == i) return pairs + d;
    if (pairs[d].i > i)
      hi = d - 1;
    else
      lo = d + 1;
  }
  return nullptr;
}

// The array of every Rep of capacity 0: empty vectors, as each example of a
// data set starts, cost no allocation of their own.
Pair no_pairs[1] = {{-1, 0}};

void release(Pair *p) {
  // no_pairs is not from new[], so deleting it would be undefined; delete[] accepts the null that
  // a Rep holds before its first resize.
  if (p != no_pairs) delete[] p;
}

}  // namespace

SVector::Rep::~Rep() { release(pairs); }

void SVector::Rep::resize(int n) {
  // Before the first resize mpairs is -1, so even resize(0) gets past this test and installs the
  // shared end marker the scanning loops rely on.
  if (n == mpairs) return;
  if (n == 0) {
    release(pairs);
    pairs = no_pairs;
    mpairs = npairs = size = 0;
    return;
  }
  Pair *p = new Pair[static_cast<size_t>(n) + 1];
  int k = std::min(npairs, n);
  if (k > 0) std::memcpy(p, pairs, sizeof(Pair) * k);
  for (int j = k; j <= n; j++) {
    p[j].i = -1;
    p[j].v = 0;
  }
  release(pairs);
  pairs = p;
  mpairs = n;
  npairs = k;
  size = k > 0 ? p[k - 1].i + 1 : 0;
}

SVector::Rep *SVector::Rep::copy() {
  if (npairs == 0) {
    Rep *r = new Rep;
    r->pairs = no_pairs;
    r->npairs = r->mpairs = 0;
    r->size = size;
    return r;
  }
  std::unique_ptr<Pair[]> p(new Pair[static_cast<size_t>(npairs) + 1]);
  if (npairs > 0) std::memcpy(p.get(), pairs, sizeof(Pair) * npairs);
  p[npairs].i = -1;
  p[npairs].v = 0;
  Rep *r = new Rep;
  r->pairs = p.release();
  r->npairs = r->mpairs = npairs;
  r->size = size;
  return r;
}

double SVector::Rep::qset(int i, double v) {
  SVX_CHECK(i >= size);
  // size becomes i + 1, which must fit in an int.
  SVX_CHECK(i < INT_MAX);
  if (npairs >= mpairs) {
    // Doubles in 64 bits to avoid int overflow: capacities 0 and 8 go to 16, 16 goes to 32.
    long long n = 2LL * mpairs;
    resize(n > 16 ? clamp_capacity(n) : 16);
  }
  SVX_CHECK(npairs < mpairs);
  pairs[npairs].i = i;
  pairs[npairs].v = static_cast<VFloat>(v);
  npairs++;
  size = i + 1;
  return v;
}

// trim() is needed here: it replaces the null pairs pointer with the shared end marker.
SVector::SVector() { trim(); }

double SVector::get(int i) const {
  const Rep *r = rep();
  if (i >= r->size) return 0;
  SVX_CHECK(i >= 0);
  const Pair *p = search(r->pairs, r->npairs, i);
  return p ? p->v : 0;
}

double SVector::set(int i, double v) {
  w.detach();
  Rep *r = rep();
  if (v == 0) {
    Pair *p = search(r->pairs, r->npairs, i);
    if (p) {
      Pair *end = r->pairs + r->npairs;  // the end marker moves down too
      // With 3 pairs, removing the second moves end - p = 2 entries. size is left alone, so it can
      // exceed the last held index + 1.
      std::memmove(p, p + 1, sizeof(Pair) * (end - p));
      r->npairs--;
    }
    return v;
  }
  if (i >= r->size) return r->qset(i, v);
  SVX_CHECK(i >= 0);
  Pair *p = search(r->pairs, r->npairs, i);
  if (p) {
    p->v = static_cast<VFloat>(v);
    return p->v;
  }
  if (r->npairs >= r->mpairs) {
    // Doubles up to 4096 pairs, then adds 4096 at a time: 32 goes to 64, 10000 to 14096.
    long long n = static_cast<long long>(r->mpairs) + std::min(r->mpairs, 4096);
    r->resize(n > 16 ? clamp_capacity(n) : 16);
  }
  SVX_CHECK(r->npairs < r->mpairs);
  int j = r->npairs++;
  // Larger indices shift up one slot to keep the order: inserting 4 into 2, 5, 9 moves 9, then 5.
  for (; j > 0 && r->pairs[j - 1].i > i; j--) r->pairs[j] = r->pairs[j - 1];
  r->pairs[j].i = i;
  r->pairs[j].v = static_cast<VFloat>(v);
  // resize() may have lowered size: with pairs 2 and 3 in a full array and size 6 left from a
  // removal, inserting 4 first brings size down to 4, and this raises it to 5.
  if (r->size < i + 1) r->size = i + 1;
  return v;
}

void SVector::clear() {
  w.detach();
  rep()->resize(0);
}

void SVector::trim() {
  w.detach();
  rep()->resize(rep()->npairs);
}

void SVector::assign(const Pair *p, int n) {
  Rep *r = rep();
  if (n == 0) {
    r->resize(0);
    // resize(0) returns early when the capacity is already 0, and copy() can carry a nonzero size
    // into such a Rep, so size is reset here.
    r->size = 0;
    return;
  }
  if (n != r->mpairs) {  // as resize(n), without marking entries about to be written
    Pair *a = new Pair[static_cast<size_t>(n) + 1];
    release(r->pairs);
    r->pairs = a;
    r->mpairs = n;
  }
  std::memcpy(r->pairs, p, sizeof(Pair) * n);
  r->pairs[n] = Pair{-1, 0};
  r->npairs = n;
  r->size = p[n - 1].i + 1;
}

void SVector::scale(double c1) {
  // A zero factor drops the pairs outright, so a held infinity or NaN goes too instead of leaving
  // NaN.
  if (c1 == 0) {
    clear();
    return;
  }
  w.detach();
  Rep *r = rep();
  for (Pair *p = r->pairs; p->i >= 0; p++) p->v = static_cast<VFloat>(c1 * p->v);
}

SVector SVector::slice(int fi, int ti) const {
  SVX_CHECK(ti >= 0);
  SVX_CHECK(ti >= fi);
  SVector ans;
  for (const Pair *p = rep()->pairs; p->i >= 0 && p->i <= ti; p++)
    if (p->i >= fi) ans.set(p->i, p->v);
  return ans;
}

SVector combine(const SVector &v1, double a1, const SVector &v2, double a2) {
  SVector ans;
  const SVector::Rep *r1 = v1.rep();
  const SVector::Rep *r2 = v2.rep();
  SVector::Rep *r = ans.rep();
  // This is room for the case where the operands have no index in common, so the loops below write
  // without checks; entries left unwritten keep index -1 and end the result.
  r->resize(clamp_capacity(static_cast<long long>(r1->npairs) + r2->npairs));
  const Pair *p1 = r1->pairs;
  const Pair *p2 = r2->pairs;
  Pair *q = r->pairs;
  double s;
  int i;
  while (p1->i >= 0 && p2->i >= 0) {
    if (p1->i < p2->i) {
      i = p1->i;
      s = a1 * p1->v;
      p1++;
    } else if (p1->i > p2->i) {
      i = p2->i;
      s = a2 * p2->v;
      p2++;
    } else {
      i = p1->i;
      s = a1 * p1->v + a2 * p2->v;
      p1++;
      p2++;
    }
    if (s != 0) *q++ = Pair{i, static_cast<VFloat>(s)};
  }
  for (; p1->i >= 0; p1++)
    if ((s = a1 * p1->v) != 0) *q++ = Pair{p1->i, static_cast<VFloat>(s)};
  for (; p2->i >= 0; p2++)
    if ((s = a2 * p2->v) != 0) *q++ = Pair{p2->i, static_cast<VFloat>(s)};
  r->npairs = static_cast<int>(q - r->pairs);
  r->size = r->npairs > 0 ? q[-1].i + 1 : 0;
  ans.trim();
  return ans;
}

// The result is complete before it replaces this vector, so v2 may be the same object.
void SVector::combine(double c1, const SVector &v2, double c2) {
  *this = ::combine(*this, c1, v2, c2);
}

void SVector::add(const SVector &v2, double c2) { *this = ::combine(*this, 1, v2, c2); }

void SVector::add(const SVector &v2) { *this = ::combine(*this, 1, v2, 1); }

double dot(const FVector &v1, const FVector &v2) {
  int m = std::min(v1.size(), v2.size());
  const VFloat *a = v1;
  const VFloat *b = v2;
  double sum = 0;
  for (int i = 0; i < m; i++) sum += double(a[i]) * double(b[i]);
  return sum;
}

double dot(const FVector &v1, const SVector &v2) {
  const Pair *p = v2;
  if (!p) return 0;
  const VFloat *d = v1;
  // One unsigned compare stops both at the end marker (-1) and at the first
  // index past the dense end.
  unsigned n = static_cast<unsigned>(v1.size());
  double sum = 0;
  for (; static_cast<unsigned>(p->i) < n; p++) sum += double(d[p->i]) * double(p->v);
  return sum;
}

double dot(const SVector &v1, const FVector &v2) { return dot(v2, v1); }

double dot(const SVector &v1, const SVector &v2) {
  const Pair *p1 = v1;
  const Pair *p2 = v2;
  if (!p1 || !p2) return 0;
  double sum = 0;
  while (p1->i >= 0 && p2->i >= 0) {
    if (p1->i < p2->i) {
      p1++;
    } else if (p1->i > p2->i) {
      p2++;
    } else {
      sum += double(p1->v) * double(p2->v);
      p1++;
      p2++;
    }
  }
  return sum;
}

FVector::FVector(const SVector &v) {
  Rep *r = rep();
  r->resize(v.size());
  for (const Pair *p = v; p->i >= 0; p++) r->data[p->i] = p->v;
}

SVector::SVector(const FVector &v) {
  Rep *r = rep();
  int n = v.size();
  // Room for n pairs covers a vector without zeros, so qset() never has to grow the array; trim()
  // gives back the rest.
  r->resize(n);
  const VFloat *d = v;
  for (int i = 0; i < n; i++)
    if (d[i] != 0) r->qset(i, d[i]);
  trim();
}

void FVector::add(const SVector &v2) { add(v2, 1.0); }

void FVector::add(const SVector &v2, double c2) {
  w.detach();
  if (size() < v2.size()) rep()->resize(v2.size());
  VFloat *d = rep()->data;
  for (const Pair *p = v2; p->i >= 0; p++)
    d[p->i] = static_cast<VFloat>(c2 * p->v + d[p->i]);
}

void FVector::add(const SVector &v2, double c2, const FVector &q2) {
  w.detach();
  int m = std::min(std::max(size(), v2.size()), q2.size());
  if (size() < m) rep()->resize(m);
  VFloat *d = rep()->data;
  const VFloat *q = q2;
  // As unsigned, the end marker -1 becomes the largest value, so one compare stops both there and
  // at the first index from m on.
  unsigned um = static_cast<unsigned>(m);
  for (const Pair *p = v2; static_cast<unsigned>(p->i) < um; p++)
    d[p->i] = static_cast<VFloat>(c2 * (double(q[p->i]) * p->v) + d[p->i]);
}

void FVector::combine(double c1, const SVector &v2, double c2) {
  w.detach();
  if (size() < v2.size()) rep()->resize(v2.size());
  VFloat *d = rep()->data;
  int n = size();
  // With c1 == 1 the gaps between pairs stay as they are, so the work follows the pair count
  // rather than the length.
  bool scale_rest = !(c1 == 1);
  int j = 0;
  // j is the first element not yet handled: with size 6 and pairs at 1 and 4, the gap loop scales
  // 0, 2 and 3, and the tail loop scales 5.
  for (const Pair *p = v2; p->i >= 0; p++) {
    if (scale_rest)
      for (; j < p->i; j++) d[j] = static_cast<VFloat>(c1 * d[j]);
    d[p->i] = static_cast<VFloat>(c1 * d[p->i] + c2 * p->v);
    j = p->i + 1;
  }
  if (scale_rest)
    for (; j < n; j++) d[j] = static_cast<VFloat>(c1 * d[j]);
}

FVector combine(const SVector &v1, double a1, const FVector &v2, double a2) {
  // Starting from the dense operand swaps the roles: a2 scales r and a1 the pairs.
  FVector r = v2;
  r.combine(a2, v1, a1);
  return r;
}

FVector combine(const FVector &v1, double a1, const SVector &v2, double a2) {
  FVector r = v1;
  r.combine(a1, v2, a2);
  return r;
}
