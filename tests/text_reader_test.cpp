// The text readers take a shortcut through the stream buffer in the classic
// locale. These tests read the same inputs once that way and once through the
// standard extractions (a stream whose locale is an unnamed copy of the
// classic one) and demand the same vectors, state bits and leftover input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <locale>
#include <random>
#include <sstream>

#include "gzstream.h"
#include "run.h"
#include "vectors.h"

namespace {

// Behaves as the classic locale but is not it, so readers use the extractions.
std::locale extracting_locale() {
  return std::locale(std::locale::classic(), new std::num_get<char>);
}

struct Outcome {
  std::vector<std::string> vectors;  // each read: pairs with value bits, size, state
  std::string rest;                  // what the reads left in the stream

  bool operator==(const Outcome &o) const { return vectors == o.vectors && rest == o.rest; }
};

std::string describe(const SVector &v, const std::istream &f) {
  std::ostringstream s;
  for (const SVector::Pair *p = v; p->i >= 0; p++) {
    uint32_t bits;
    std::memcpy(&bits, &p->v, 4);
    s << p->i << ':' << std::hex << bits << std::dec << ' ';
  }
  s << "size " << v.size() << " state " << f.rdstate() << " skipws "
    << bool(f.flags() & std::ios::skipws);
  return s.str();
}

std::string describe(const FVector &v, const std::istream &f) {
  std::ostringstream s;
  const VFloat *d = v;
  for (int i = 0; i < v.size(); i++) {
    uint32_t bits;
    std::memcpy(&bits, &d[i], 4);
    if (bits) s << i << ':' << std::hex << bits << std::dec << ' ';
  }
  s << "size " << v.size() << " state " << f.rdstate() << " skipws "
    << bool(f.flags() & std::ios::skipws);
  return s.str();
}

std::string rest_of(std::istream &f) {
  f.clear();
  std::ostringstream s;
  std::streambuf *sb = f.rdbuf();
  for (int c = sb->sbumpc(); c != EOF; c = sb->sbumpc()) s << static_cast<char>(c);
  return s.str();
}

// Reads vectors until the stream is no longer good (at most 50).
template <class Vector>
Outcome read_all(std::istream &f) {
  Outcome o;
  for (int k = 0; k < 50; k++) {
    Vector v;
    f >> v;
    o.vectors.push_back(describe(v, f));
    if (!f.good()) break;
  }
  o.rest = rest_of(f);
  return o;
}

template <class Vector>
void expect_same_reading(const std::string &text) {
  std::istringstream fast(text);
  std::istringstream slow(text);
  slow.imbue(extracting_locale());
  slow.unsetf(std::ios::skipws);
  fast.unsetf(std::ios::skipws);
  Outcome a = read_all<Vector>(fast);
  Outcome b = read_all<Vector>(slow);
  EXPECT_EQ(a.vectors, b.vectors) << "input: [" << text << "]";
  EXPECT_EQ(a.rest, b.rest) << "input: [" << text << "]";
}

const char *const kAdversarial[] = {
    "",
    "\n",
    " ",
    "1:2",
    "1:2\n",
    "1:2 ",
    "1:2 \n",
    "1:2\r\n3:4\n",
    "1:2\r3:4",
    " \t\v\f1:2\n",
    "3:4 1:2\n",
    "1:2 1:0\n",
    "1:2 5:0\n",
    "1 : 2\n",
    "1\n:\n2\n",
    "1:2,3:4\n",
    "1;2\n",
    "1",
    "1 ",
    "1:",
    "1: ",
    "1:\n",
    "1:x\n",
    "x:1\n",
    ":1\n",
    "-1:1\n",
    "+1:1\n",
    "-0:1\n",
    "2147483647:1\n",
    "2147483646:1\n",
    "2147483648:1\n",
    "-2147483649:1\n",
    "99999999999999999999:1\n",
    "0x10:1\n",
    "00012:1\n",
    "1:1e\n",
    "1:1e+\n",
    "1:1e-\n",
    "1:1e5\n",
    "1:1E5\n",
    "1:1.e5\n",
    "1:.5\n",
    "1:.\n",
    "1:-.5e-3\n",
    "1:+.5\n",
    "1:-\n",
    "1:+\n",
    "1:inf\n",
    "1:nan\n",
    "1:1e999\n",
    "1:-1e999\n",
    "1:1e-999\n",
    "1:4.9e-324\n",
    "1:2.4703282292062327e-324\n",
    "1:1.5.3\n",
    "1:1e5e5\n",
    "1:0000.000012\n",
    "1:123456789012345678901234567890\n",
    "1:0.1000000000000000055511151231257827\n",
    "1:3.4028235677973366e38\n",
    "1:3.4028236e38\n",
    "1:1.00000005960464477539\n",
    "1:1.0000000596046447753906250000001\n",
    "1:7.038531e-26\n",
    "1:2.5000000e-01 10:-4.0000000e+04\n",
    "1:2\n\n3:4\n",
    "1:2\t3:4\v5:6\f7:8\n",
    "1:2 3:4",
    "1:2 3:4 ",
    "1:2 3",
    "1:2 3:",
    "5:1 2:3 5:0\n",
};

// A dense vector of a long number's size would take gigabytes.
bool dense_is_affordable(const std::string &text) {
  int run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 6) return false;
  }
  return true;
}

TEST(TextReaders, AdversarialInputsReadTheSameBothWays) {
  for (const char *text : kAdversarial) {
    SCOPED_TRACE(text);
    expect_same_reading<SVector>(text);
    if (dense_is_affordable(text)) expect_same_reading<FVector>(text);
  }
}

// Random texts over an alphabet that stresses every branch of the grammar.
std::string random_text(std::mt19937 &rng) {
  static const char *const tokens[] = {
      "0", "1", "7", "12", "2147483647", "99999999999", "-", "+", ".", "e", "E", ":",
      " ", "\t", "\n", "\r", "\v", "\f", "x", "1e", "e-", "1.5", "3:0.25", " 4:1e-3",
      "\n2:-7", "00", "0.1", "1e308", "1e309", "inf", "5e-324"};
  std::string s;
  int n = 1 + static_cast<int>(rng() % 30);
  for (int k = 0; k < n; k++) s += tokens[rng() % (sizeof tokens / sizeof *tokens)];
  return s;
}

// Well-formed lines of random pairs, in random order, with random spellings.
std::string random_lines(std::mt19937 &rng) {
  std::string s;
  int lines = 1 + static_cast<int>(rng() % 5);
  for (int l = 0; l < lines; l++) {
    int pairs = static_cast<int>(rng() % 8);
    for (int p = 0; p < pairs; p++) {
      std::ostringstream t;
      t << (rng() % 3 ? " " : "\t") << rng() % 3000 << ':';
      double v = std::ldexp(static_cast<double>(rng()), -static_cast<int>(rng() % 64)) *
                 (rng() % 2 ? 1 : -1);
      switch (rng() % 4) {
        case 0: t << std::setprecision(17) << v; break;
        case 1: t << std::scientific << std::setprecision(rng() % 20) << v; break;
        case 2: t << std::fixed << std::setprecision(rng() % 12) << v; break;
        default: t << rng() % 100000; break;
      }
      s += t.str();
    }
    s += rng() % 4 ? "\n" : "\r\n";
  }
  if (rng() % 2) s.pop_back();  // sometimes no line end at the very end
  return s;
}

TEST(TextReaders, RandomInputsReadTheSameBothWays) {
  std::mt19937 rng(20261222);
  for (int k = 0; k < 3000; k++) {
    std::string text = k % 2 ? random_text(rng) : random_lines(rng);
    SCOPED_TRACE(k);
    expect_same_reading<SVector>(text);
    if (k % 4 == 0 && dense_is_affordable(text)) expect_same_reading<FVector>(text);
  }
}

// Through a gzip stream the buffer holds only a few hundred bytes, so tokens
// straddle refills and put-backs cross them.
TEST(TextReaders, GzipStreamReadsTheSameBothWays) {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < 200000) text += random_lines(rng) + "\n";
  text += "1:2 3:4e";  // ends inside a value
  std::string path = scratch_dir() + "/lines.gz";
  write_gz(path, text);
  igzstream fast(path.c_str());
  igzstream slow(path.c_str());
  slow.imbue(extracting_locale());
  for (int k = 0;; k++) {
    SVector a, b;
    fast >> a;
    slow >> b;
    ASSERT_EQ(describe(a, fast), describe(b, slow)) << "vector " << k;
    if (!fast.good()) break;
  }
  EXPECT_EQ(rest_of(fast), rest_of(slow));
}

}  // namespace
