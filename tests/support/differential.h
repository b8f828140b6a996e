// Helpers of the tests that read the same text by the text readers' two paths,
// straight from the stream buffer and through the standard extractions, and
// compare the vectors or pairs, the state bits, the flags and what is left.
#ifndef SORVEX_TEST_DIFFERENTIAL_H
#define SORVEX_TEST_DIFFERENTIAL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "textpairs.h"
#include "vectors.h"

// Returns a locale that behaves as the classic one but is not it, so that the
// text readers take the standard extractions on a stream imbued with it.
inline const std::locale &extracting_locale() {
  static const std::locale loc(std::locale::classic(), new std::num_get<char>);
  return loc;
}

// A way of reading: a stream reads straight from its buffer in the classic
// locale it starts with, and through the extractions once imbued.
struct ReadPath {
  const char *name;
  bool extracting;
};
constexpr ReadPath kPaths[] = {{"buffered", false}, {"extracting", true}};

inline void use_path(std::istream &in, const ReadPath &path) {
  if (path.extracting) in.imbue(extracting_locale());
}

inline std::string state_name(std::ios::iostate s) {
  if (s == std::ios::goodbit) return "good";
  std::string r;
  if (s & std::ios::eofbit) r += "eof ";
  if (s & std::ios::failbit) r += "fail ";
  if (s & std::ios::badbit) r += "bad ";
  r.pop_back();
  return r;
}

// The pairs of one line as read_text_pairs gives them, values still double.
using PairLine = std::vector<TextPair>;

inline void read_into(std::istream &f, SVector &v) { f >> v; }
inline void read_into(std::istream &f, FVector &v) { f >> v; }
inline void read_into(std::istream &f, PairLine &line) { read_text_pairs(f, line); }

inline uint32_t bits_of(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline std::string hex(uint64_t b) {
  std::ostringstream s;
  s << std::hex << b;
  return s.str();
}

inline std::string stream_state(const std::istream &f) {
  return "state " + state_name(f.rdstate()) + (f.flags() & std::ios::skipws ? ", skipws" : "");
}

// Describes what a read left: the pairs with the bits of their values, the
// size, the stream's state bits and its skipws flag.
inline std::string describe(const SVector &v, const std::istream &f) {
  std::string s;
  for (const SVector::Pair *p = v; p->i >= 0; p++)
    s += std::to_string(p->i) + ':' + hex(bits_of(p->v)) + ' ';
  return s + "size " + std::to_string(v.size()) + ' ' + stream_state(f);
}

inline std::string describe(const FVector &v, const std::istream &f) {
  std::string s;
  const VFloat *d = v;
  for (int i = 0; i < v.size(); i++)
    if (bits_of(d[i])) s += std::to_string(i) + ':' + hex(bits_of(d[i])) + ' ';
  return s + "size " + std::to_string(v.size()) + ' ' + stream_state(f);
}

inline std::string describe(const PairLine &line, const std::istream &f) {
  std::string s;
  for (const TextPair &p : line) s += std::to_string(p.i) + ':' + hex(bits_of(p.x)) + ' ';
  return s + stream_state(f);
}

// Returns everything the stream still holds, once its state is cleared.
inline std::string rest_of(std::istream &f) {
  f.clear();
  std::string s;
  std::streambuf *sb = f.rdbuf();
  for (int c = sb->sbumpc(); c != EOF; c = sb->sbumpc()) s += static_cast<char>(c);
  return s;
}

// What a series of reads left: each read's description, then the rest.
struct Outcome {
  std::vector<std::string> reads;
  std::string rest;
  bool operator==(const Outcome &o) const { return reads == o.reads && rest == o.rest; }
};

inline std::ostream &operator<<(std::ostream &f, const Outcome &o) {
  for (const std::string &r : o.reads) f << "  " << r << '\n';
  return f << "  rest " << ::testing::PrintToString(o.rest);
}

// Reads one Vector after another until the stream is no longer good (at most 50).
template <class Vector>
Outcome read_all(std::istream &f) {
  Outcome o;
  for (int k = 0; k < 50; k++) {
    Vector v;
    read_into(f, v);
    o.reads.push_back(describe(v, f));
    if (!f.good()) break;
  }
  o.rest = rest_of(f);
  return o;
}

// Reads text by both paths, starting with skipws set and again with it
// cleared, and succeeds when both paths leave the same outcome each time.
template <class Vector>
::testing::AssertionResult same_reading(const std::string &text) {
  for (bool skipws : {true, false}) {
    std::istringstream fast(text), slow(text);
    use_path(slow, kPaths[1]);
    if (!skipws) {
      fast.unsetf(std::ios::skipws);
      slow.unsetf(std::ios::skipws);
    }
    Outcome a = read_all<Vector>(fast);
    Outcome b = read_all<Vector>(slow);
    if (!(a == b))
      return ::testing::AssertionFailure()
             << "input " << ::testing::PrintToString(text) << (skipws ? "" : ", noskipws")
             << "\nbuffered:\n" << a << "\nextracting:\n" << b;
  }
  return ::testing::AssertionSuccess();
}

#endif
