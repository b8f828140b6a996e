#include "vectors.h"

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "value_text.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the binary forms are little-endian and are read and written as raw memory"
#endif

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
  int m = std::min(std::max(size(), v2.size()), q2.size());
  if (size() < m) rep()->resize(m);
  VFloat *d = rep()->data;
  const VFloat *s = v2.rep()->data;
  const VFloat *q = q2.rep()->data;
  int n = std::min(m, v2.size());  // past v2's end nothing is added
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

// Clamps a capacity computed in 64 bits to what an int can count.
int clamp_capacity(long long n) {
  return static_cast<int>(std::min<long long>(n, INT_MAX));
}

}  // namespace

void SVector::Rep::resize(int n) {
  if (n == mpairs) return;
  Pair *p = new Pair[static_cast<size_t>(n) + 1];
  int k = std::min(npairs, n);
  if (k > 0) std::memcpy(p, pairs, sizeof(Pair) * k);
  for (int j = k; j <= n; j++) {
    p[j].i = -1;
    p[j].v = 0;
  }
  delete[] pairs;
  pairs = p;
  mpairs = n;
  npairs = k;
  size = k > 0 ? p[k - 1].i + 1 : 0;
}

SVector::Rep *SVector::Rep::copy() {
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
    long long n = static_cast<long long>(r->mpairs) + std::min(r->mpairs, 4096);
    r->resize(n > 16 ? clamp_capacity(n) : 16);
  }
  SVX_CHECK(r->npairs < r->mpairs);
  int j = r->npairs++;
  for (; j > 0 && r->pairs[j - 1].i > i; j--) r->pairs[j] = r->pairs[j - 1];
  r->pairs[j].i = i;
  r->pairs[j].v = static_cast<VFloat>(v);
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

void SVector::trim_to_pairs() {
  trim();
  // A removal leaves the size above the last pair, and trim() keeps it when
  // later pairs filled the array exactly; what a reader returns has the size
  // of the pairs it holds.
  Rep *r = rep();
  r->size = r->npairs > 0 ? r->pairs[r->npairs - 1].i + 1 : 0;
}

void SVector::scale(double c1) {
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
  unsigned um = static_cast<unsigned>(m);
  for (const Pair *p = v2; static_cast<unsigned>(p->i) < um; p++)
    d[p->i] = static_cast<VFloat>(c2 * (double(q[p->i]) * p->v) + d[p->i]);
}

void FVector::combine(double c1, const SVector &v2, double c2) {
  w.detach();
  if (size() < v2.size()) rep()->resize(v2.size());
  VFloat *d = rep()->data;
  int n = size();
  bool scale_rest = !(c1 == 1);
  int j = 0;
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
  FVector r = v2;
  r.combine(a2, v1, a1);
  return r;
}

FVector combine(const FVector &v1, double a1, const SVector &v2, double a2) {
  FVector r = v1;
  r.combine(a1, v2, a2);
  return r;
}

namespace {

// Writes x in the text form's value text, which the stream's flags, precision
// and locale do not change.
void write_value(std::ostream &f, double x) {
  char text[kValueTextMax];
  f.write(text, put_value_text(text, x) - text);
}

// Reads text pairs up to the end of the line with the stream's own
// extractions and hands each to store(index, value). A negative index, or one
// whose size would not fit in an int, is refused with badbit like a missing
// colon.
template <class Store>
void read_pairs_extracting(std::istream &f, Store store) {
  int c = f.get();
  while (f.good()) {
    if (c == '\n' || c == '\r') return;
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      c = f.get();
      continue;
    }
    f.putback(static_cast<char>(c));
    int index = 0;
    double value = 0;
    f >> std::skipws >> index >> std::ws;
    c = f.get();
    if (c != ':') {
      if (c != std::char_traits<char>::eof()) f.putback(static_cast<char>(c));
      f.setstate(std::ios::badbit);
      return;
    }
    if (index < 0 || index == INT_MAX) {
      f.setstate(std::ios::badbit);
      return;
    }
    f >> std::skipws >> value;
    if (!f.good()) return;
    store(index, value);
    c = f.get();
  }
}

typedef std::char_traits<char> Traits;
const int kEof = Traits::eof();

inline bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // the "C" locale's spaces
}

// Skips spaces as a skipping sentry does; returns the next character, kEof
// after adding eofbit and failbit at the end of the data.
inline int skip_spaces(std::streambuf *sb, std::ios::iostate &err) {
  int c = sb->sgetc();
  while (c != kEof && is_space(c)) c = sb->snextc();
  if (c == kEof) err |= std::ios::eofbit | std::ios::failbit;
  return c;
}

// Extracts a decimal int at the current character as the "C" locale's
// num_get and istream's int extraction do, adding failbit for no digits or
// a value out of range and eofbit when the digits run to the end.
inline int extract_int(std::streambuf *sb, int c, std::ios::iostate &err) {
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = sb->snextc();
  }
  bool digits = false;
  unsigned long long v = 0;
  bool overflow = false;
  while (c != kEof && c >= '0' && c <= '9') {
    digits = true;
    if (v > (1ULL << 32)) overflow = true;  // far past any int; keep consuming
    else v = v * 10 + static_cast<unsigned>(c - '0');
    c = sb->snextc();
  }
  if (c == kEof) err |= std::ios::eofbit;
  if (!digits) {
    err |= std::ios::failbit;
    return 0;
  }
  long long s = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  if (overflow || s < INT_MIN || s > INT_MAX) {
    err |= std::ios::failbit;
    return 0;
  }
  return static_cast<int>(s);
}

const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Gives the correctly rounded m * 10^scale where one operation of two exact
// doubles can: m at most 2^53 and the power of ten within 1e22.
inline bool exact_decimal(uint64_t m, int scale, bool negative, double &value) {
  if (m > (1ULL << 53) || scale < -22 || scale > 22) return false;
  double v = static_cast<double>(m);
  v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
  value = negative ? -v : v;
  return true;
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Whether the 8 bytes of w (in memory order) are all decimal digits.
inline bool eight_digits(uint64_t w) {
  return (((w & 0xF0F0F0F0F0F0F0F0ULL) |
           (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
          0x3333333333333333ULL);
}

// The value of 8 decimal digits held in w, the first in the lowest byte.
inline uint64_t eight_digit_value(uint64_t w) {
  w -= 0x3030303030303030ULL;
  w = w * 10 + (w >> 8);  // pairs of digits
  w = (((w & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((w >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
  return w;
}

// Appends the digits at p to m, eight at a time where it can. Returns the
// end of the digits, or null when m would pass 19 digits.
inline const char *scan_digits(const char *p, const char *e, unsigned long long &m, int &count) {
  while (e - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (!eight_digits(w)) break;
    if ((count += 8) > 19) return nullptr;
    m = m * 100000000ULL + eight_digit_value(w);
    p += 8;
  }
  for (; p < e && is_digit(*p); p++) {
    if (++count > 19) return nullptr;
    m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  return p;
}

// Converts the text that the "C" locale's num_get collected for a double the
// way istream does: text that is not a whole number gives 0 and failbit, an
// overflow the largest double and failbit. Short decimals are converted
// exactly here; the rest by the C library.
double convert_double(const char *text, size_t len, std::ios::iostate &err) {
  const char *p = text;
  const char *end = text + len;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  unsigned long long m = 0;
  int count = 0;
  int scale = 0;
  const char *q = scan_digits(p, end, m, count);
  if (q && q < end && *q == '.') {
    int before = count;
    q = scan_digits(q + 1, end, m, count);
    scale = before - count;
  }
  if (q && count > 0) {
    if (q < end && *q == 'e') {
      const char *x = q + 1;
      bool eneg = false;
      if (x < end && (*x == '+' || *x == '-')) eneg = *x++ == '-';
      const char *xs = x;
      int e = 0;
      for (; x < end && x - xs < 4; x++) e = e * 10 + (*x - '0');
      q = x == end && x > xs ? x : nullptr;  // "1e" is no number; long exponents go below
      scale += eneg ? -e : e;
    }
    double v;
    if (q == end && exact_decimal(m, scale, negative, v)) return v;
  }
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string s(text, len);
  char *stop = nullptr;
  double v = strtod_l(s.c_str(), &stop, c_locale);
  if (stop == s.c_str() || *stop != '\0') {
    err |= std::ios::failbit;
    return 0;
  }
  if (std::isinf(v)) {
    err |= std::ios::failbit;
    return v > 0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  }
  return v;
}

// Extracts a double at the current character as the "C" locale's num_get
// does: it collects a sign, digits with at most one point, and an exponent
// after some mantissa digit, then converts what it collected.
inline double extract_double(std::streambuf *sb, int c, std::ios::iostate &err) {
  char small[64];
  std::string big;
  size_t n = 0;
  auto put = [&](char ch) {
    if (n < sizeof small) {
      small[n++] = ch;
    } else {
      if (big.empty()) big.assign(small, n);
      big += ch;
      n++;
    }
  };
  bool eof = false;
  auto next = [&] {
    c = sb->snextc();
    eof = c == kEof;
  };
  eof = c == kEof;
  if (!eof && (c == '+' || c == '-')) {
    put(static_cast<char>(c));
    next();
  }
  bool mantissa = false;
  bool point = false;
  bool sci = false;
  while (!eof && c == '0') {
    if (!mantissa) put('0');
    mantissa = true;
    next();
  }
  while (!eof) {
    if (c >= '0' && c <= '9') {
      put(static_cast<char>(c));
      mantissa = true;
    } else if (c == '.' && !point && !sci) {
      put('.');
      point = true;
    } else if ((c == 'e' || c == 'E') && !sci && mantissa) {
      put('e');
      sci = true;
      next();
      if (eof) break;
      if (c == '+' || c == '-')
        put(static_cast<char>(c));
      else
        continue;
    } else {
      break;
    }
    next();
  }
  const char *text = big.empty() ? small : big.data();
  double v = convert_double(text, n, err);
  if (eof) err |= std::ios::eofbit;
  return v;
}

// Reads and moves the read position of any stream buffer: the protected
// members are reached through pointers formed in this derived class.
struct GetArea : std::streambuf {
  static char *next(std::streambuf *sb) { return (sb->*&GetArea::gptr)(); }
  static char *end(std::streambuf *sb) { return (sb->*&GetArea::egptr)(); }
  static void advance(std::streambuf *sb, long n) {
    (sb->*&GetArea::gbump)(static_cast<int>(n));
  }
};

// Scans a pair "index:value" that lies whole in [p, e) and is followed there
// by a space, in the plain spellings that the extractions read the same way:
// at most 9 index digits, a value whose digits form an integer m of at most
// 2^53 and whose power of ten lies within 1e22, so that one division or
// multiplication of two exact doubles rounds it correctly. Returns the end of
// the value, or null for anything else, which the character-wise reading
// then takes on.
inline const char *scan_pair(const char *p, const char *e, int &index, double &value) {
  const char *s = p;
  unsigned i = 0;
  for (; p < e && is_digit(*p); p++) {
    if (p - s == 9) return nullptr;
    i = i * 10 + static_cast<unsigned>(*p - '0');
  }
  if (p == s || p >= e || *p != ':') return nullptr;
  p++;
  bool negative = false;
  if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
  unsigned long long m = 0;
  int count = 0;
  if (!(p = scan_digits(p, e, m, count))) return nullptr;
  int scale = 0;
  if (p < e && *p == '.') {
    int before = count;
    if (!(p = scan_digits(p + 1, e, m, count))) return nullptr;
    scale = before - count;
  }
  if (count == 0) return nullptr;
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    bool eneg = false;
    if (p < e && (*p == '-' || *p == '+')) eneg = *p++ == '-';
    const char *es = p;
    int x = 0;
    for (; p < e && is_digit(*p); p++) {
      if (p - es == 4) return nullptr;
      x = x * 10 + (*p - '0');
    }
    if (p == es) return nullptr;
    scale += eneg ? -x : x;
  }
  if (p >= e || !is_space(*p) || !exact_decimal(m, scale, negative, value)) return nullptr;
  index = static_cast<int>(i);
  return p;
}

// The same reading as read_pairs_extracting, done straight on the stream
// buffer: this is the loader's inner loop, and the formatted extractions
// cost several times the decompression. Pairs that lie whole in the get
// area are scanned there; the others, and every unusual spelling, go
// character by character through the buffer's public members as the
// extractions would. Either way it leaves the same pairs, the same state
// bits and the same next character. It is used only where the extractions
// are known to behave as written here: the classic locale, decimal
// integers, no exceptions.
template <class Store>
void read_pairs_buffered(std::istream &f, std::streambuf *sb, Store store) {
  if (std::ostream *tie = f.tie()) tie->flush();
  std::ios::iostate err = std::ios::goodbit;
  bool paired = false;
  for (;;) {
    const char *start = GetArea::next(sb);
    const char *e = GetArea::end(sb);
    const char *p = start;
    bool line_end = false;
    if (p) {
      while (p < e) {
        char ch = *p;
        if (ch == ' ' || ch == '\t' || ch == '\v' || ch == '\f') {
          p++;
          continue;
        }
        if (ch == '\n' || ch == '\r') {
          p++;
          line_end = true;
          break;
        }
        int index;
        double value;
        const char *q = scan_pair(p, e, index, value);
        if (!q) break;
        p = q;
        paired = true;
        store(index, value);
      }
      GetArea::advance(sb, p - start);
    }
    if (line_end) break;
    int c = sb->sbumpc();
    if (c == kEof) {
      err |= std::ios::eofbit | std::ios::failbit;
      break;
    }
    if (c == '\n' || c == '\r') break;
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') continue;
    if (sb->sputbackc(static_cast<char>(c)) == kEof) {
      err |= std::ios::badbit;
      break;
    }
    paired = true;
    int index = extract_int(sb, c, err);
    if (err) {  // the whitespace skip and the colon read then fail as well
      err |= std::ios::failbit | std::ios::badbit;
      break;
    }
    c = sb->sgetc();
    while (c != kEof && is_space(c)) c = sb->snextc();
    if (c == kEof) {
      err |= std::ios::eofbit | std::ios::failbit | std::ios::badbit;
      break;
    }
    if (c != ':') {
      err |= std::ios::badbit;
      break;
    }
    sb->sbumpc();
    if (index < 0 || index == INT_MAX) {
      err |= std::ios::badbit;
      break;
    }
    c = skip_spaces(sb, err);
    if (err) break;
    double value = extract_double(sb, c, err);
    if (err) break;
    store(index, value);
  }
  // The extractions set skipws as soon as a pair is begun.
  if (paired) f.setf(std::ios::skipws);
  if (err) f.setstate(err);
}

// Reads one line of pairs by the fastest path that gives the same result.
template <class Store>
void read_text_pairs(std::istream &f, Store store) {
  std::streambuf *sb = f.rdbuf();
  if (sb && f.good() && f.exceptions() == std::ios::goodbit &&
      (f.flags() & std::ios::basefield) == std::ios::dec && f.getloc() == std::locale::classic())
    read_pairs_buffered(f, sb, store);
  else
    read_pairs_extracting(f, store);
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
  struct Read {
    int i;
    double x;
  };
  thread_local std::vector<Read> line;
  line.clear();
  bool plain = true;
  read_text_pairs(f, [&](int i, double x) {
    if (x == 0 || (!line.empty() && i <= line.back().i)) plain = false;
    line.push_back(Read{i, x});
  });
  v.clear();
  if (plain) {
    int n = static_cast<int>(line.size());
    SVector::Rep *r = v.rep();
    r->resize(n);
    for (int k = 0; k < n; k++) r->pairs[k] = Pair{line[k].i, static_cast<VFloat>(line[k].x)};
    r->npairs = n;
    r->size = n > 0 ? line[n - 1].i + 1 : 0;
  } else {
    for (const Read &p : line) v.set(p.i, p.x);
    v.trim_to_pairs();
  }
  return f;
}

std::istream &operator>>(std::istream &f, FVector &v) {
  int sz = 0;
  int msz = 1024;
  v.clear();
  v.resize(msz);
  read_text_pairs(f, [&](int i, double x) {
    if (i >= sz) sz = i + 1;
    if (i >= msz) {
      while (msz <= i) msz = clamp_capacity(2LL * msz);
      v.resize(msz);
    }
    v.set(i, x);
  });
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
