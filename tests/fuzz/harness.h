// What every fuzz target checks after a read: the sparse vector's storage
// invariants, the round trips through the text and binary forms, and a stream
// buffer that serves its input in small refills as the gzip stream does.
#ifndef SORVEX_FUZZ_HARNESS_H
#define SORVEX_FUZZ_HARNESS_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vectors.h"

struct SVectorTestAccess {
  static const SVector::Rep *rep(const SVector &v) { return v.rep(); }
};

namespace fuzz {

// A folder of its own for a target's files, made at the first call and
// removed with what it holds at exit; the target ends when none can be made.
// The name is never destroyed: a static's destructor would run before
// the removal its making registered.
inline const std::string &scratch_folder() {
  static const std::string *folder = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorvex-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    const std::string *made = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_folder(), ec);
    });
    return made;
  }();
  return *folder;
}

[[noreturn]] inline void failed(const char *cond, const char *file, int line,
                                const std::string &detail) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n%s\n", file, line, cond, detail.c_str());
  std::abort();
}

// Aborts, so that libFuzzer keeps the input, when cond is false; detail is
// built only then.
#define FUZZ_CHECK(cond, detail)                                                 \
  do {                                                                           \
    if (!(cond)) ::fuzz::failed(#cond, __FILE__, __LINE__, std::string(detail)); \
  } while (0)

// Writes bytes as the whole file at path, for the readers under test.
inline void write_file(const std::string &path, const std::string &bytes) {
  FILE *out = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(out != nullptr, path);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(), path);
  FUZZ_CHECK(std::fclose(out) == 0, path);
}

inline uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}

// A NaN's payload may or may not survive the float-double-float trip that
// the readers' set() makes, depending on how the compiler folded it.
inline bool same_value(float a, float b) {
  return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

using Pairs = std::vector<std::pair<int, float>>;

inline Pairs pairs_of(const SVector &v) {
  Pairs r;
  const SVector::Pair *p = v;
  for (int k = 0; k < v.npairs(); k++) r.emplace_back(p[k].i, p[k].v);
  return r;
}

inline std::string show(const Pairs &ps) {
  std::ostringstream s;
  s.precision(9);
  for (const auto &p : ps)
    s << ' ' << p.first << ':' << p.second << "/" << std::hex << bits(p.second) << std::dec;
  return s.str();
}

inline std::string show(const SVector &v) {
  return show(pairs_of(v)) + " size " + std::to_string(v.size());
}

inline bool same_pairs(const Pairs &a, const Pairs &b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (a[k].first != b[k].first || !same_value(a[k].second, b[k].second)) return false;
  return true;
}

// The storage promises of every sparse vector: increasing non-negative
// indices below size, index -1 from the end marker up to the capacity.
inline void check_sparse(const SVector &v) {
  const SVector::Rep *r = SVectorTestAccess::rep(v);
  FUZZ_CHECK(r->pairs != nullptr, show(v));
  FUZZ_CHECK(static_cast<const SVector::Pair *>(v) == r->pairs, show(v));
  FUZZ_CHECK(r->npairs >= 0 && r->npairs <= r->mpairs, show(v));
  FUZZ_CHECK(r->size >= 0, show(v));
  for (int k = 0; k < r->npairs; k++) {
    FUZZ_CHECK(r->pairs[k].i >= 0, show(v));
    FUZZ_CHECK(r->pairs[k].i < r->size, show(v));
    if (k > 0) FUZZ_CHECK(r->pairs[k - 1].i < r->pairs[k].i, show(v));
  }
  for (int k = r->npairs; k <= r->mpairs; k++) FUZZ_CHECK(r->pairs[k].i == -1, show(v));
}

// A reader's result also is trimmed and its size is its last index + 1.
inline void check_read_sparse(const SVector &v) {
  check_sparse(v);
  const SVector::Rep *r = SVectorTestAccess::rep(v);
  FUZZ_CHECK(r->mpairs == r->npairs, show(v));
  int want = r->npairs > 0 ? r->pairs[r->npairs - 1].i + 1 : 0;
  FUZZ_CHECK(r->size == want, show(v));
}

inline void check_dense(const FVector &v) {
  FUZZ_CHECK(v.size() >= 0, "size " + std::to_string(v.size()));
  FUZZ_CHECK((static_cast<const VFloat *>(v) != nullptr) == (v.size() > 0),
             "size " + std::to_string(v.size()));
}

// The text writer gives 8 significant digits; a VFloat read back from them
// lies within this relative distance (or one subnormal step) of the original.
inline bool close_value(float a, float b) {
  if (a == b) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  double d = std::fabs(static_cast<double>(a) - b);
  return d <= 2.5e-7 * std::max(std::fabs(a), std::fabs(b)) + 1.5e-45;
}

// Pairs whose value is 0 are not held once they pass through set() again.
inline Pairs nonzero(const Pairs &ps) {
  Pairs r;
  for (const auto &p : ps)
    if (p.second != 0) r.push_back(p);
  return r;
}

// save() then load() gives the same pairs, bit for bit, and nothing is left.
inline void check_binary_round_trip(const SVector &v) {
  std::stringstream s;
  FUZZ_CHECK(v.save(s), show(v));
  SVector u;
  FUZZ_CHECK(u.load(s), show(v));
  check_read_sparse(u);
  FUZZ_CHECK(same_pairs(pairs_of(u), nonzero(pairs_of(v))), show(v) + " /" + show(u));
  FUZZ_CHECK(s.peek() == EOF, show(v));
}

inline void check_binary_round_trip(const FVector &v) {
  std::stringstream s;
  FUZZ_CHECK(v.save(s), "size " + std::to_string(v.size()));
  FVector u;
  FUZZ_CHECK(u.load(s), "size " + std::to_string(v.size()));
  FUZZ_CHECK(u.size() == v.size(), std::to_string(u.size()) + " " + std::to_string(v.size()));
  const VFloat *a = v, *b = u;
  for (int i = 0; i < v.size(); i++) FUZZ_CHECK(bits(a[i]) == bits(b[i]), std::to_string(i));
  FUZZ_CHECK(s.peek() == EOF, "size " + std::to_string(v.size()));
}

// Writing v as text and reading it back gives its pairs within the writer's
// precision, up to the first value that is not finite: "inf" and "nan" are
// not numbers to the reader, so the line stops failed there. Zeros drop out.
// Writing and reading the result once more changes nothing at all.
inline void check_text_round_trip(const SVector &v) {
  std::stringstream s;
  s << v;
  std::string text = s.str();
  FUZZ_CHECK(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1, text);
  Pairs want;
  bool finite = true;
  for (const auto &p : pairs_of(v)) {
    if (!std::isfinite(p.second)) {
      finite = false;
      break;
    }
    if (p.second != 0) want.push_back(p);
  }
  SVector u;
  s >> u;
  check_read_sparse(u);
  FUZZ_CHECK(s.good() == finite, text);
  Pairs got = pairs_of(u);
  FUZZ_CHECK(got.size() == want.size(), text + show(got));
  for (size_t k = 0; k < got.size(); k++) {
    FUZZ_CHECK(got[k].first == want[k].first, text + show(got));
    FUZZ_CHECK(close_value(got[k].second, want[k].second), text + show(got));
  }
  if (!finite) return;
  FUZZ_CHECK(s.peek() == EOF, text);
  std::stringstream again;
  again << u;
  SVector w;
  again >> w;
  FUZZ_CHECK(again.good(), again.str());
  FUZZ_CHECK(same_pairs(pairs_of(w), got), text + " then " + again.str());
}

inline void check_text_round_trip(const FVector &v) {
  std::stringstream s;
  s << v;
  std::string text = s.str();
  FUZZ_CHECK(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1, text);
  const VFloat *d = v;
  int bad = v.size();  // the first element the reader can't read back
  for (int i = 0; i < v.size(); i++)
    if (!std::isfinite(d[i])) {
      bad = i;
      break;
    }
  FVector u;
  s >> u;
  check_dense(u);
  const VFloat *e = u;
  if (bad == v.size()) {
    FUZZ_CHECK(s.good() && s.peek() == EOF, text);
    FUZZ_CHECK(u.size() == v.size(), text);
  } else {
    // The written elements before the failure: every nonzero one, and the
    // last of the vector only if it comes before bad (it does not here).
    int last = -1;
    for (int i = 0; i < bad; i++)
      if (d[i] != 0) last = i;
    FUZZ_CHECK(!s.good(), text);
    FUZZ_CHECK(u.size() == last + 1, text);
  }
  for (int i = 0; i < u.size(); i++) FUZZ_CHECK(close_value(e[i], d[i]), text);
  if (bad != v.size()) return;
  std::stringstream again;
  again << u;
  FVector w;
  again >> w;
  FUZZ_CHECK(again.good() && w.size() == u.size(), again.str());
  const VFloat *f = w;
  for (int i = 0; i < u.size(); i++) FUZZ_CHECK(bits(f[i]) == bits(e[i]), again.str());
}

// What the sparse binary reader must make of the bytes of d from offset at:
// the pairs as set() stores them, the state bits, where the read ends.
struct SparseBinary {
  Pairs pairs;
  std::ios::iostate state = std::ios::goodbit;
  std::ios::iostate also = std::ios::goodbit;  // bits the reader may add to state
  size_t end = 0;  // offset just past the bytes the read consumes, npos: any
};

inline int32_t int_at(const std::string &d, size_t at) {
  int32_t x;
  std::memcpy(&x, d.data() + at, 4);
  return x;
}

inline SparseBinary expect_sparse_binary(const std::string &d, size_t at) {
  SparseBinary e;
  const std::ios::iostate short_read = std::ios::eofbit | std::ios::failbit;
  if (d.size() - at < 4) {
    e.state = short_read;
    e.end = d.size();
    return e;
  }
  int32_t n = int_at(d, at);
  at += 4;
  e.end = at;
  if (n < 0) {
    e.state = std::ios::badbit;
    return e;
  }
  const size_t first = at;
  std::map<int, float> held;
  for (int32_t k = 0; k < n; k++) {
    if (d.size() - at < 8) {
      e.state = short_read;
      at = d.size();
      break;
    }
    int32_t i = int_at(d, at);
    float v;
    std::memcpy(&v, d.data() + at + 4, 4);
    at += 8;
    // A negative index, or one whose size would not fit, is refused with
    // badbit. How much more the reader has taken by then is its own
    // business, so it may also have met the end of a short vector.
    if (i < 0 || i == INT_MAX) {
      e.state = std::ios::badbit;
      if (d.size() - first < 8 * static_cast<size_t>(n)) e.also = short_read;
      e.end = std::string::npos;
      e.pairs.assign(held.begin(), held.end());
      return e;
    }
    if (static_cast<double>(v) == 0)
      held.erase(i);
    else
      held[i] = v;
  }
  e.end = at;
  e.pairs.assign(held.begin(), held.end());
  return e;
}

// Serves data in refills of at most chunk bytes and keeps up to 4 put-back
// characters across a refill, as the gzip stream buffer does.
class ChunkBuf : public std::streambuf {
  std::string data;
  size_t pos = 0;
  size_t chunk;
  char buf[4 + 299];

 public:
  ChunkBuf(std::string d, size_t n) : data(std::move(d)), chunk(n < 1 ? 1 : n > 299 ? 299 : n) {
    setg(buf + 4, buf + 4, buf + 4);
  }

 protected:
  int underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos >= data.size()) return traits_type::eof();
    int keep = static_cast<int>(std::min<std::ptrdiff_t>(gptr() - eback(), 4));
    std::memmove(buf + 4 - keep, gptr() - keep, static_cast<size_t>(keep));
    size_t n = std::min(chunk, data.size() - pos);
    std::memcpy(buf + 4, data.data() + pos, n);
    pos += n;
    setg(buf + 4 - keep, buf + 4, buf + 4 + n);
    return traits_type::to_int_type(*gptr());
  }
};

// Behaves as the classic locale but is not it, so the text readers take
// their standard extractions instead of reading the buffer themselves.
inline const std::locale &extracting_locale() {
  static const std::locale loc(std::locale::classic(), new std::num_get<char>);
  return loc;
}

// Everything the stream still holds, once its state is cleared.
inline std::string rest_of(std::istream &f) {
  f.clear();
  std::string s;
  std::streambuf *sb = f.rdbuf();
  for (int c = sb->sbumpc(); c != EOF; c = sb->sbumpc()) s += static_cast<char>(c);
  return s;
}

// True when some integer that a reader could take as an index, a run of
// digits followed by blanks and a colon, exceeds limit. The dense text reader
// allocates index + 1 elements, as it should, so such inputs cost gigabytes.
inline bool has_index_above(const std::string &text, long long limit) {
  for (size_t k = 0; k < text.size();) {
    if (text[k] < '0' || text[k] > '9') {
      k++;
      continue;
    }
    long long v = 0;
    size_t j = k;
    for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; j++)
      if (v <= limit) v = v * 10 + (text[j] - '0');
    size_t c = j;
    while (c < text.size() && (text[c] == ' ' || (text[c] >= '\t' && text[c] <= '\r'))) c++;
    if (v > limit && c < text.size() && text[c] == ':') return true;
    k = j;
  }
  return false;
}

}  // namespace fuzz

#endif
