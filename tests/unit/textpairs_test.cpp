// The text pairs are read straight from the stream buffer in the classic
// locale. These tests read the same inputs once that way and once through the
// standard extractions (a stream whose locale is an unnamed copy of the
// classic one) and demand the same pairs and vectors, to the bit, the same
// state bits and flags, and the same leftover input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "differential.h"
#include "gzstream.h"
#include "run.h"
#include "vectors.h"

namespace {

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
    "1 \n:2\n",
    "1\r:2\n",
    "1:\n2\n",
    "1:\t\r\n2\n",
    "1:\v\f-1 2:1\n",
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
    "1:-1e-999\n",
    "1:+1e999\n",
    "1:0e999\n",
    "1:1e99999999999999999999\n",
    "1:-1e-99999999999999999999\n",
    "1:1.7976931348623157e308\n",
    "1:1.7976931348623159e308\n",
    "1:-1.7976931348623159e308\n",
    "1:4.9e-324\n",
    "1:2.4703282292062327e-324\n",
    "1:-2.4703282292062328e-324\n",
    "1:0.00000000000000000000000000000000000000000001e360\n",
    "1:0.00000000000000000000000000000000000000000001e-290\n",
    "1:100000000000000000000000000000000000000000000e270\n",
    "1:100000000000000000000000000000000000000000000e-370\n",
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
    EXPECT_TRUE(same_reading<PairLine>(text));
    EXPECT_TRUE(same_reading<SVector>(text));
    if (dense_is_affordable(text)) {
      EXPECT_TRUE(same_reading<FVector>(text));
    }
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
    EXPECT_TRUE(same_reading<PairLine>(text));
    EXPECT_TRUE(same_reading<SVector>(text));
    if (k % 4 == 0 && dense_is_affordable(text)) {
      EXPECT_TRUE(same_reading<FVector>(text));
    }
  }
}

// Random texts of number-like tokens, often behind an index and a colon so
// that the line goes on, read both ways.
TEST(TextReaders, TokensAfterIndicesReadTheSameBothWays) {
  // clang-format off
  const char *const tokens[] = {
      "0", "1", "7", "23", "007", "4096", "-", "+", ":", ":", ":", " ", " ", "\t", "\v", "\f",
      "\n", "\n", "\r", ".", "e", "E", "e-", "-1", "0.1", ".5", "5.", "3.25", "1.5e3", "2.5e-07",
      "1e", "1e+", "-0", "0x1p3", "nan", "inf", "-inf", ",", ";", "x", "1e400", "1e-400",
      "123456789012345678", "0.1234567890123456789", "2147483647", "2147483648", "-2147483648",
      "99999999999", "1e22", "1e23", "4.9e-324", "000000000000000000001"};
  // clang-format on
  const int ntokens = sizeof tokens / sizeof *tokens;
  std::mt19937 g(99);
  auto below = [&g](int n) { return std::uniform_int_distribution<int>(0, n - 1)(g); };
  for (int trial = 0; trial < 4000; trial++) {
    std::string text;
    for (int k = below(16); k > 0; k--) {
      if (below(3) == 0) {
        // A well-formed pair most of the time keeps the reader going.
        text += " " + std::to_string(below(60)) + ":" + tokens[below(ntokens)];
      } else {
        text += tokens[below(ntokens)];
      }
    }
    ASSERT_TRUE(same_reading<PairLine>(text));
    ASSERT_TRUE(same_reading<SVector>(text));
    if (dense_is_affordable(text)) {
      ASSERT_TRUE(same_reading<FVector>(text));
    }
  }
}

// The exact decimal spelling of k * 2^e.
std::string exact_text(uint64_t k, int e) {
  std::vector<uint64_t> limbs;  // base 10^9, the lowest first
  for (; k; k /= 1000000000) limbs.push_back(k % 1000000000);
  for (int n = std::abs(e); n > 0;) {
    int step = std::min(n, 13);  // 5^13 and 2^13 times a limb fit in 64 bits
    n -= step;
    uint64_t factor = 1;
    for (int j = 0; j < step; j++) factor *= e < 0 ? 5 : 2;
    uint64_t carry = 0;
    for (uint64_t &l : limbs) {
      uint64_t x = l * factor + carry;
      l = x % 1000000000;
      carry = x / 1000000000;
    }
    for (; carry; carry /= 1000000000) limbs.push_back(carry % 1000000000);
  }
  std::string s = std::to_string(limbs.back());
  for (size_t j = limbs.size() - 1; j-- > 0;) {
    std::string d = std::to_string(limbs[j]);
    s += std::string(9 - d.size(), '0') + d;
  }
  if (e < 0) {  // k * 5^-e, divided by 10^-e
    size_t frac = static_cast<size_t>(-e);
    if (s.size() <= frac) s.insert(0, frac + 1 - s.size(), '0');
    s.insert(s.size() - frac, 1, '.');
  }
  return s;
}

// The same number with the point moved into an exponent.
std::string scientific(const std::string &fixed) {
  size_t point = fixed.find('.');
  if (point == std::string::npos)
    return fixed.substr(0, 1) + "." + fixed.substr(1) + "e+" + std::to_string(fixed.size() - 1);
  return fixed.substr(0, point) + fixed.substr(point + 1) + "e-" +
         std::to_string(fixed.size() - point - 1);
}

// Reads "3:<value>" by both paths and expects want, or an overflow where
// want is infinite: failbit and no pair.
void expect_value(const std::string &value, double want) {
  for (const ReadPath &path : kPaths) {
    SCOPED_TRACE(::testing::Message() << path.name << ", value " << value);
    std::istringstream in("3:" + value + "\n");
    use_path(in, path);
    PairLine line;
    read_text_pairs(in, line);
    if (std::isinf(want)) {
      EXPECT_EQ(state_name(in.rdstate()), "fail");
      EXPECT_TRUE(line.empty());
    } else {
      EXPECT_EQ(state_name(in.rdstate()), "good");
      ASSERT_EQ(line.size(), 1u);
      EXPECT_EQ(hex(bits_of(line[0].x)), hex(bits_of(want)));
    }
  }
}

// A number halfway between two adjacent doubles low < high (or low and the
// overflow) rounds to the one with the even significand; just above it, to
// high; just below, to low. Both ways of reading must do so, in either sign.
void expect_halfway(uint64_t k, int e, double low, double high) {
  const std::string half = exact_text(k, e);
  const bool integer = half.find('.') == std::string::npos;
  const std::string above = half + (integer ? ".5" : "1");
  std::string below = half;
  if (integer) {  // half - 0.5: half is a whole number of at least 2^53
    size_t j = below.size() - 1;
    for (; below[j] == '0'; j--) below[j] = '9';
    below[j]--;
    below += ".5";
  } else {
    below.pop_back();  // its last digit is a 5
  }
  const double even = bits_of(low) % 2 == 0 ? low : high;
  const std::pair<std::string, double> cases[] = {{half, even}, {above, high}, {below, low}};
  for (const auto &c : cases) {
    for (const std::string &text : {c.first, scientific(c.first)}) {
      expect_value(text, c.second);
      expect_value("-" + text, -c.second);
    }
  }
}

TEST(TextReaders, HalfwayValuesRoundToEvenBothWays) {
  const double kMax = std::numeric_limits<double>::max();
  const double kInf = std::numeric_limits<double>::infinity();
  const double kMin = std::numeric_limits<double>::min();
  const double kTiny = std::numeric_limits<double>::denorm_min();
  struct Row {
    const char *name;
    uint64_t k;
    int e;
    double low, high;
  };
  const Row rows[] = {
      {"the largest double and the overflow", (1ULL << 54) - 1, 970, kMax, kInf},
      {"0 and the smallest subnormal", 1, -1075, 0, kTiny},
      {"the largest subnormal and the smallest normal", (1ULL << 53) - 1, -1075,
       std::nextafter(kMin, 0.0), kMin},
      {"1 and the next double", (1ULL << 53) + 1, -53, 1, std::nextafter(1.0, 2.0)},
      {"2^53 and 2^53 + 2", (1ULL << 53) + 1, 0, 9007199254740992.0, 9007199254740994.0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    expect_halfway(r.k, r.e, r.low, r.high);
  }
  std::mt19937_64 rng(31);
  for (int n = 0; n < 300; n++) {
    const uint64_t m = (1ULL << 52) | (rng() & ((1ULL << 52) - 1));
    const int q = static_cast<int>(rng() % 2045) - 1074;  // low = m * 2^q, normal and finite
    const double low = std::ldexp(static_cast<double>(m), q);
    SCOPED_TRACE(::testing::Message() << "halfway above " << low);
    expect_halfway(2 * m + 1, q - 1, low, std::nextafter(low, kInf));
  }
}

// Serves its text in pieces of a given size and keeps up to 4 put-back
// characters across a refill, as the gzip stream buffer does with its 299.
class PieceBuf : public std::streambuf {
  std::string text_;
  size_t pos_ = 0;
  size_t piece_;
  char buf_[4 + 64];

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ == text_.size()) return traits_type::eof();
    const size_t keep = std::min<size_t>(static_cast<size_t>(gptr() - eback()), 4);
    std::memmove(buf_ + 4 - keep, gptr() - keep, keep);
    const size_t n = std::min(piece_, text_.size() - pos_);
    std::memcpy(buf_ + 4, text_.data() + pos_, n);
    pos_ += n;
    setg(buf_ + 4 - keep, buf_ + 4, buf_ + 4 + n);
    return traits_type::to_int_type(*gptr());
  }

 public:
  PieceBuf(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {
    setg(buf_ + 4, buf_ + 4, buf_ + 4);
  }
};

// A pair that runs past the end of a refill is carried over it; wherever the
// cut falls, the reading must be the extractions' one.
TEST(TextReaders, PairsCutByRefillsReadTheSameBothWays) {
  std::vector<std::string> texts(std::begin(kAdversarial), std::end(kAdversarial));
  // A pair is carried only when the get area it starts in was filled before.
  for (const char *text : kAdversarial) texts.push_back(std::string("7:1 ") + text);
  std::mt19937 rng(4);
  for (int k = 0; k < 40; k++) texts.push_back(random_lines(rng));
  for (int k = 0; k < 40; k++) texts.push_back(random_text(rng));
  for (const std::string &text : texts) {
    for (size_t piece = 1; piece <= 64; piece++) {
      SCOPED_TRACE(::testing::Message()
                   << "input " << ::testing::PrintToString(text) << ", pieces of " << piece);
      PieceBuf a(text, piece), b(text, piece), c(text, piece), d(text, piece);
      std::istream fast(&a), slow(&b), fast_pairs(&c), slow_pairs(&d);
      slow.imbue(extracting_locale());
      slow_pairs.imbue(extracting_locale());
      ASSERT_EQ(read_all<SVector>(fast), read_all<SVector>(slow));
      ASSERT_EQ(read_all<PairLine>(fast_pairs), read_all<PairLine>(slow_pairs));
    }
  }
}

// What reading records (a label by read_text_double, then a vector) left,
// or, extracting, by f >> label >> vector: each label's bits (a label that
// the extraction leaves alone keeps its start value), each vector, the
// state and flags after each, and the rest.
std::string read_records(std::istream &f, bool extracting, int most = 50) {
  std::string out;
  for (int k = 0; k < most; k++) {
    double label = 12345.5;
    if (extracting)
      f >> label;
    else
      read_text_double(f, label);
    out += "label " + hex(bits_of(label)) + ' ' + stream_state(f) + '\n';
    if (!f.good()) break;
    SVector v;
    f >> v;
    out += describe(v, f) + '\n';
    if (!f.good()) break;
  }
  return out + "rest " + ::testing::PrintToString(rest_of(f));
}

// The label goes through the pairs' scanner where it lies whole in the
// buffer; it must read as the extraction reads it, with skipws or without.
TEST(TextReaders, LabelsReadAsTheExtractionReadsThem) {
  // clang-format off
  const char *const labels[] = {
      "1", "-1", "+1", "1.0", "-1.0", "1e0", "-1E+0", "0.1e1", "10e-1", " 1", "\n\n1", "\t\r\n-1",
      "", " ", "\n", "x", "+", "-", ".", "1e", "1e+", "0x1", "inf", "nan", "1.5.2", "--1", "1e400",
      "-1e400", "1e-400", "00000000000000000000001", "12345678901234567890", "9007199254740993",
      "1,", "1:2", "2", "0", "-0"};
  const char *const after[] = {"", " ", " 1:2\n", "\n", " 3:x\n", "1:2 2:3\n", ":", "e5 1:1\n"};
  // clang-format on
  std::vector<std::string> texts;
  for (const char *l : labels)
    for (const char *a : after) texts.push_back(std::string(l) + a);
  std::mt19937 rng(1601);
  for (int k = 0; k < 2000; k++) {
    std::string text;
    for (int r = 1 + static_cast<int>(rng() % 6); r > 0; r--)
      text += std::string(labels[rng() % (sizeof labels / sizeof *labels)]) +
              after[rng() % (sizeof after / sizeof *after)];
    texts.push_back(text);
  }
  for (const std::string &text : texts) {
    for (bool skipws : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "input " << ::testing::PrintToString(text) << (skipws ? "" : ", noskipws"));
      std::istringstream fast(text), slow(text);
      if (!skipws) {
        fast.unsetf(std::ios::skipws);
        slow.unsetf(std::ios::skipws);
      }
      // The slow side extracts in the classic locale itself: the label by
      // num_get, the vectors by the readers' extracting path.
      std::string a = read_records(fast, false);
      slow.imbue(extracting_locale());
      ASSERT_EQ(a, read_records(slow, true));
    }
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

  // Records too: a label, then its vector.
  std::string records;
  for (int k = 0; records.size() < 200000; k++) {
    std::string line = random_lines(rng);
    records += (k % 3 ? "-1" : k % 2 ? "+1.0" : "1") + line.substr(0, line.find_first_of("\r\n")) +
               (k % 5 ? "\n" : "\r\n\n");
  }
  records += "-1 1:2\n1";  // ends inside a label
  write_gz(path, records);
  igzstream fast_records(path.c_str());
  igzstream slow_records(path.c_str());
  slow_records.imbue(extracting_locale());
  EXPECT_EQ(read_records(fast_records, false, 1 << 30), read_records(slow_records, true, 1 << 30));
}

}  // namespace
