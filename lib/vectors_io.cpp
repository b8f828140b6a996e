#include "vectors.h"

#include <algorithm>
#include <limits>

#include "capacity.h"
#include "paircollector.h"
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

namespace {

// The readers' collection of one vector's pairs, kept between calls so that
// reading a vector allocates only the vector.
PairCollector &collector(bool zero_removes) {
  thread_local PairCollector c;
  c.start(zero_removes);
  return c;
}

}  // namespace

void collect_text_pairs(std::istream &f, PairCollector &c) {
  c.start(true);
  // With exceptions on, the stream may throw in the middle of the line; the
  // collection then holds the pairs read before, as when it fails quietly.
  try {
    read_text_pairs(f, c);
  } catch (...) {
    c.finish();
    throw;
  }
  c.finish();
}

std::istream &operator>>(std::istream &f, SVector &v) {
  v.clear();
  PairCollector &c = collector(true);
  auto take = [&] {
    v.assign(c.pairs(), static_cast<int>(c.count()));
    c.end();
  };
  try {
    collect_text_pairs(f, c);
  } catch (...) {
    take();
    throw;
  }
  take();
  return f;
}

std::istream &operator>>(std::istream &f, FVector &v) {
  v.clear();
  PairCollector &c = collector(false);
  auto take = [&] {
    c.finish();
    const Pair *p = c.pairs();
    int n = static_cast<int>(c.count());
    // Zeros are held too, so the last index is the largest one read.
    v.resize(n > 0 ? p[n - 1].i + 1 : 0);
    VFloat *d = v;
    for (int k = 0; k < n; k++) d[p[k].i] = p[k].v;
    c.end();
  };
  try {
    read_text_pairs(f, c);
  } catch (...) {
    take();
    throw;
  }
  take();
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

bool collect_binary_pairs(std::istream &f, PairCollector &c) {
  c.start(true);
  int n = 0;
  f.read(reinterpret_cast<char *>(&n), 4);
  if (n < 0) f.setstate(std::ios::badbit);
  if (!f.good()) return false;
  // The count comes from the file: the pairs are read in blocks into the
  // collection, which grows only as they arrive, so a lying count costs
  // nothing. The collection is finished once the reading ends, also when
  // the stream throws.
  bool valid = true;
  for (size_t left = static_cast<size_t>(n); left > 0 && valid && f.good();) {
    size_t k = left;
    Pair *block = c.space(k);
    try {
      f.read(reinterpret_cast<char *>(block), static_cast<std::streamsize>(sizeof(Pair) * k));
    } catch (...) {
      c.commit(static_cast<size_t>(f.gcount()) / sizeof(Pair));
      c.finish();
      throw;
    }
    valid = c.commit(static_cast<size_t>(f.gcount()) / sizeof(Pair));
    left -= k;
  }
  c.finish();
  if (!valid) f.setstate(std::ios::badbit);
  return f.good();
}

bool SVector::load(std::istream &f) {
  clear();
  PairCollector &c = collector(true);
  auto take = [&] {
    assign(c.pairs(), static_cast<int>(c.count()));
    c.end();
  };
  bool good;
  try {
    good = collect_binary_pairs(f, c);
  } catch (...) {
    take();
    throw;
  }
  take();
  return good;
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
  // As for the sparse form, the room doubles only as elements arrive, so a
  // lying count costs nothing; the vector ends with the elements read whole.
  int have = 0;
  auto read_some = [&] {
    int room = std::min(n, std::max(1024, clamp_capacity(2LL * have)));
    resize(room);
    try {
      f.read(reinterpret_cast<char *>(rep()->data + have),
             static_cast<std::streamsize>(sizeof(VFloat)) * (room - have));
    } catch (...) {
      resize(have + static_cast<int>(f.gcount() / static_cast<std::streamsize>(sizeof(VFloat))));
      throw;
    }
    have += static_cast<int>(f.gcount() / static_cast<std::streamsize>(sizeof(VFloat)));
  };
  while (have < n && f.good()) read_some();
  resize(have);
  return f.good();
}
