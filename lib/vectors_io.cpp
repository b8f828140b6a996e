#include "vectors.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <vector>

#include "capacity.h"
#include "check.h"
#include "textpairs.h"
#include "value_text.h"

// The binary forms are the memory of the counts, the VFloat values and the
// pairs, written and read as it stands.
static_assert(std::numeric_limits<VFloat>::is_iec559 && sizeof(VFloat) == 4,
              "VFloat must be an IEEE binary32");
static_assert(sizeof(int) == 4, "a count must be 32 bits");
static_assert(sizeof(SVector::Pair) == 8, "a pair must be a 32-bit index and a 32-bit value");
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "sorvex needs a little-endian target: the binary forms are read and written as raw memory"
#endif

namespace {

typedef SVector::Pair Pair;

// Writes x in the text form's value text, which the stream's flags, precision
// and locale do not change.
void write_value(std::ostream &f, double x) {
  char text[kValueTextMax];
  f.write(text, put_value_text(text, x) - text);
}

}  // namespace

std::ostream &operator<<(std::ostream &f, const SVector &v) {
  for (const Pair *p = v; p->i >= 0; p++) {
    f << ' ' << p->i << ':';
    write_value(f, p->v);
  }
  f << std::endl;
  return f;
}

std::ostream &operator<<(std::ostream &f, const FVector &v) {
  const VFloat *d = v;
  int n = v.size();
  for (int i = 0; i < n; i++) {
    if (d[i] != 0 || i == n - 1) {
      f << ' ' << i << ':';
      write_value(f, d[i]);
    }
  }
  f << std::endl;
  return f;
}

std::istream &operator>>(std::istream &f, SVector &v) {
  // The pairs are gathered first: a line in increasing order with no zero
  // (the usual case) then becomes its exact array at once, which is what the
  // appends and the final trim would leave, without their reallocations.
  thread_local std::vector<TextPair> line;
  read_text_pairs(f, line);
  bool plain = true;
  for (size_t k = 0; k < line.size() && plain; k++)
    plain = line[k].x != 0 && (k == 0 || line[k].i > line[k - 1].i);
  v.clear();
  if (plain) {
    int n = static_cast<int>(line.size());
    SVector::Rep *r = v.rep();
    r->resize(n);
    for (int k = 0; k < n; k++) r->pairs[k] = Pair{line[k].i, static_cast<VFloat>(line[k].x)};
    r->npairs = n;
    r->size = n > 0 ? line[n - 1].i + 1 : 0;
  } else {
    for (const TextPair &p : line) v.set(p.i, p.x);
    v.trim_to_pairs();
  }
  return f;
}

std::istream &operator>>(std::istream &f, FVector &v) {
  thread_local std::vector<TextPair> line;
  int sz = 0;
  int msz = 1024;
  v.clear();
  v.resize(msz);
  read_text_pairs(f, line);
  for (const TextPair &p : line) {
    if (p.i >= sz) sz = p.i + 1;
    if (p.i >= msz) {
      while (msz <= p.i) msz = clamp_capacity(2LL * msz);
      v.resize(msz);
    }
    v.set(p.i, p.x);
  }
  v.resize(sz);
  return f;
}

bool SVector::save(std::ostream &f) const {
  const Rep *r = rep();
  f.write(reinterpret_cast<const char *>(&r->npairs), 4);
  if (r->npairs > 0)
    f.write(reinterpret_cast<const char *>(r->pairs),
            static_cast<std::streamsize>(sizeof(Pair)) * r->npairs);
  return f.good();
}

bool SVector::load(std::istream &f) {
  clear();
  int n = 0;
  f.read(reinterpret_cast<char *>(&n), 4);
  if (n < 0) f.setstate(std::ios::badbit);
  if (!f.good()) return false;
  // The count comes from the file: reserve a bounded amount and double it
  // only as pairs really arrive, so a lying count cannot make us allocate
  // more than about twice what the data holds.
  Rep *r = rep();
  r->resize(std::min(n, 4096));
  int left = n;
  while (left > 0) {
    if (r->npairs == r->mpairs) r->resize(clamp_capacity(2LL * r->mpairs));
    SVX_CHECK(r->npairs < r->mpairs);
    int k = std::min(left, r->mpairs - r->npairs);
    left -= k;
    // Read a block straight behind the held pairs. The pairs that would be
    // appends of set() (increasing, nonzero, a valid index) are taken as
    // they stand; from the first other one on, set() does the work.
    Pair *block = r->pairs + r->npairs;
    f.read(reinterpret_cast<char *>(block), static_cast<std::streamsize>(sizeof(Pair)) * k);
    int got = static_cast<int>(f.gcount() / static_cast<std::streamsize>(sizeof(Pair)));
    int j = 0;
    int size = r->size;
    for (; j < got && block[j].i >= size && block[j].i < INT_MAX && block[j].v != 0; j++)
      size = block[j].i + 1;
    r->npairs += j;
    r->size = size;
    std::vector<Pair> rest(block + j, block + got);
    for (Pair *p = block + j; p < block + k; p++) *p = Pair{-1, 0};
    for (const Pair &p : rest) {
      if (p.i < 0 || p.i == INT_MAX) {
        f.setstate(std::ios::badbit);
        break;
      }
      set(p.i, p.v);
    }
    r = rep();
    if (!f.good()) break;
  }
  trim_to_pairs();
  return f.good();
}

bool FVector::save(std::ostream &f) const {
  const Rep *r = rep();
  f.write(reinterpret_cast<const char *>(&r->size), 4);
  if (r->size > 0)
    f.write(reinterpret_cast<const char *>(r->data),
            static_cast<std::streamsize>(sizeof(VFloat)) * r->size);
  return f.good();
}

bool FVector::load(std::istream &f) {
  clear();
  int n = 0;
  f.read(reinterpret_cast<char *>(&n), 4);
  if (n < 0) f.setstate(std::ios::badbit);
  if (!f.good()) return false;
  resize(n);
  if (n > 0)
    f.read(reinterpret_cast<char *>(rep()->data),
           static_cast<std::streamsize>(sizeof(VFloat)) * n);
  return f.good();
}
