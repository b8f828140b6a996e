// The text and binary forms of both vector kinds: exact output, what the
// readers make of malformed or truncated input, and round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "differential.h"
#include "vectors.h"
#include "vectors_support.h"

namespace {

// i must lie in [0, size). The size is given separately because a dense vector read from text ends
// at its greatest index, so 7:1.5 needs size 8.
Elems one_at(int size, int i, float x) {
  Elems e(size, 0.0f);
  e[i] = x;
  return e;
}

const std::ios::iostate kGood = std::ios::goodbit;
const std::ios::iostate kEof = std::ios::eofbit;
const std::ios::iostate kFail = std::ios::failbit;
const std::ios::iostate kBad = std::ios::badbit;
const int kEnd = std::char_traits<char>::eof();
// The marker must differ from whatever peek() can return, that is, from the character codes 0 to
// 255 and from eof().
const int kAny = -2;  // what follows in the stream is not checked

// The character the stream would give next once its state is cleared.
int next_char(std::istream &in) {
  // peek() on a stream in a failed state reports the end without looking at the data. Clearing
  // also destroys the state the reader left, so the tests compare rdstate() before they call this.
  in.clear();
  return in.peek();
}

// Text writers

TEST(TextWriterTest, WritesPairsAndValuesExactly) {
  struct Row {
    const char *name;
    std::function<void(std::ostream &)> write;
    const char *text;
  };
  // Whole numbers from -32768 to 32767 are written as integers and other values with seven
  // decimals and an exponent, so 32767 stays as it is while 32768 becomes 3.2768000e+04. Negative
  // zero compares equal to zero and is treated as one.
  const std::vector<Row> rows = {
      {"sparse",
       [](std::ostream &f) {
         f << sparse({{3, 1}, {10, 0.25f}, {12, -40000}});
       },
       " 3:1 10:2.5000000e-01 12:-4.0000000e+04\n"},
      {"16-bit whole numbers",
       [](std::ostream &f) {
         f << sparse({{0, 32767}, {1, -32768}, {2, 1}, {3, -3}});
       },
       " 0:32767 1:-32768 2:1 3:-3\n"},
      {"others",
       [](std::ostream &f) {
         f << sparse({{0, 32768}, {1, 2.5f}, {2, 0.1f}, {3, -32769}});
       },
       " 0:3.2768000e+04 1:2.5000000e+00 2:1.0000000e-01 3:-3.2769000e+04\n"},
      {"large index",
       [](std::ostream &f) {
         f << sparse({{123456789, 7}});
       },
       " 123456789:7\n"},
      {"empty sparse", [](std::ostream &f) { f << SVector(); }, "\n"},
      {"dense",
       [](std::ostream &f) {
         // Zeros are left out except at the last index. The reader takes the size from the
         // greatest index it meets, so without 3:0 this vector would come back with two elements
         // instead of four.
         f << dense({0, 2, 0, 0});
       },
       " 1:2 3:0\n"},
      {"dense zeros",
       [](std::ostream &f) {
         f << dense({0, 0, 0});
       },
       " 2:0\n"},
      {"dense negative zero last",
       [](std::ostream &f) {
         f << dense({1.5f, -0.0f});
       },
       " 0:1.5000000e+00 1:0\n"},
      {"dense negative zero inside",
       [](std::ostream &f) {
         f << dense({-0.0f, 4});
       },
       " 1:4\n"},
      {"empty dense", [](std::ostream &f) { f << FVector(); }, "\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::ostringstream out;
    r.write(out);
    EXPECT_EQ(out.str(), r.text);
  }
}

TEST(TextWriterTest, RestoresFlagsAndPrecision) {
  const SVector s = sparse({{1, 0.5f}});
  const FVector d = dense({0.5f, 2});
  for (bool write_dense : {false, true}) {
    SCOPED_TRACE(write_dense ? "dense" : "sparse");
    std::ostringstream out;
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.setf(std::ios::showpoint);
    out.precision(3);
    const std::ios::fmtflags flags = out.flags();
    if (write_dense)
      out << d;
    else
      out << s;
    EXPECT_EQ(out.flags(), flags);
    EXPECT_EQ(out.precision(), 3);
    // The vector's own text is set aside so that the check below sees just the 1.25 written after
    // it, which has to come out in the caller's fixed format with three decimals.
    const std::string line = out.str();
    out << 1.25;
    EXPECT_EQ(out.str().substr(line.size()), "1.250");
  }
}

// Text readers

struct SparseReadRow {
  const char *input;
  Pairs want;
  int size;
  std::ios::iostate state;
  int next;  // kEnd, kAny or a character
};

// The rows fix three rules. A zero value removes a held index and does nothing at a new one. A
// pair whose value runs into the end of the data is not stored, since its digits could be cut
// short. Index 2147483647 is refused because the size, index + 1, would overflow int, so
// 2147483646 is the largest accepted. Pairs stored before an error are kept.
TEST(TextReaderTest, SparseReaderCases) {
  const std::vector<SparseReadRow> rows = {
      {"", {}, 0, kEof | kFail, kEnd},
      {"\n", {}, 0, kGood, kEnd},
      {" 3:1 10:2.5000000e-01 12:-4.0000000e+04\nX",
       {{3, 1}, {10, 0.25f}, {12, -40000}},
       13,
       kGood,
       'X'},
      {"\t1:2\v3:4\f \n", {{1, 2}, {3, 4}}, 4, kGood, kEnd},
      {"3:4 1:2\n", {{1, 2}, {3, 4}}, 4, kGood, kEnd},
      {"1:2 1:0\n", {}, 0, kGood, kEnd},
      {"1:2 5:0\n", {{1, 2}}, 2, kGood, kEnd},
      {"1:2 1:5\n", {{1, 5}}, 2, kGood, kEnd},
      {"1 : 2\n", {{1, 2}}, 2, kGood, kEnd},
      {"1\t:\t2\n", {{1, 2}}, 2, kGood, kEnd},
      // A line end inside a pair ends the line as a malformed pair: the
      // next line's label must not become this pair's value.
      {"1\n:2\n", {}, 0, kBad, '\n'},
      {"1 \r:2\n", {}, 0, kBad, '\r'},
      {"4:1 1:\n2\n", {{4, 1}}, 5, kBad, '\n'},
      {"1: \r\n2\n", {}, 0, kBad, '\r'},
      {"1:2\r\n3:4", {{1, 2}}, 2, kGood, '\n'},
      {"1:2\r3:4\n", {{1, 2}}, 2, kGood, '3'},
      {"1;2", {}, 0, kBad, ';'},
      {"1:2,3:4\n", {{1, 2}}, 2, kFail | kBad, ','},
      {"x:1\n", {}, 0, kFail | kBad, 'x'},
      {" 1:2", {}, 0, kEof, kEnd},
      {"1:2 3:4", {{1, 2}}, 2, kEof, kEnd},
      {"1:2 ", {{1, 2}}, 2, kEof | kFail, kEnd},
      {"4:1 1", {{4, 1}}, 5, kEof | kFail | kBad, kEnd},
      {"1:", {}, 0, kEof | kFail, kEnd},
      {"1:x\n", {}, 0, kFail, 'x'},
      {"1:2 -3:1\n", {{1, 2}}, 2, kBad, kAny},
      {"2147483647:1\n", {}, 0, kBad, kAny},
      {"99999999999:1\n", {}, 0, kFail | kBad, ':'},
      {"2147483646:1\n", {{2147483646, 1}}, INT_MAX, kGood, kEnd},
  };
  for (const ReadPath &path : kPaths) {
    for (const SparseReadRow &r : rows) {
      SCOPED_TRACE(::testing::Message()
                   << path.name << ", input " << ::testing::PrintToString(std::string(r.input)));
      std::istringstream in(r.input);
      use_path(in, path);
      SVector v = sparse({{0, 9}, {40, 9}});  // the reader empties it first
      in >> v;
      expect_sparse(v, r.want, r.size);
      EXPECT_EQ(state_name(in.rdstate()), state_name(r.state));
      if (r.next != kAny) {
        EXPECT_EQ(next_char(in), r.next);
      }
      // mpairs is the allocated room, so equality with npairs() shows that spare capacity was
      // given back, after failed reads as well.
      EXPECT_EQ(SVectorTestAccess::rep(v)->mpairs, v.npairs()) << "not trimmed";
    }
  }
}

// Unlike the sparse reader, this one lets a zero extend the vector: 1:2 5:0 gives six elements.
// Indices may go down again, and a repeated index keeps its last value, so 3:4 1:2 3:5 ends with 5
// at index 3.
TEST(TextReaderTest, DenseReaderCases) {
  struct Row {
    const char *input;
    Elems want;
    std::ios::iostate state;
    int next;
  };
  const std::vector<Row> rows = {
      {"", {}, kEof | kFail, kEnd},
      {"\n", {}, kGood, kEnd},
      {"7:1.5\n", one_at(8, 7, 1.5f), kGood, kEnd},
      {"2000:1\n", one_at(2001, 2000, 1), kGood, kEnd},
      {"5000:2 3:1\n",
       [] {
         Elems e = one_at(5001, 5000, 2);
         e[3] = 1;
         return e;
       }(),
       kGood, kEnd},
      {"1:2 5:0\n", {0, 2, 0, 0, 0, 0}, kGood, kEnd},
      {"3:4 1:2 3:5\n", {0, 2, 0, 5}, kGood, kEnd},
      {"1:2\r\n", {0, 2}, kGood, '\n'},
      {"1 \t: 2\n", {0, 2}, kGood, kEnd},
      {"3:1 1\n:2\n", {0, 0, 0, 1}, kBad, '\n'},
      {"1:\r2\n", {}, kBad, '\r'},
      {"1:2,3:4\n", {0, 2}, kFail | kBad, ','},
      {" 1:2", {}, kEof, kEnd},
      {"2:1 7:2", {0, 0, 1}, kEof, kEnd},
      {"1:2 -3:1\n", {0, 2}, kBad, kAny},
      {"2147483647:1\n", {}, kBad, kAny},
  };
  for (const ReadPath &path : kPaths) {
    for (const Row &r : rows) {
      SCOPED_TRACE(::testing::Message()
                   << path.name << ", input " << ::testing::PrintToString(std::string(r.input)));
      std::istringstream in(r.input);
      use_path(in, path);
      FVector v = dense({9, 9, 9});
      in >> v;
      EXPECT_EQ(elems(v), r.want);
      EXPECT_EQ(state_name(in.rdstate()), state_name(r.state));
      if (r.next != kAny) {
        EXPECT_EQ(next_char(in), r.next);
      }
    }
  }
}

// Values that the writers print exactly: 16-bit whole numbers as integers,
// and numbers of at most eight significant digits in scientific notation.
class Random {
  // The fixed seed repeats the same vectors on each run with a given standard library, so a
  // failing vector number can be reproduced.
  std::mt19937 g{777};

 public:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(g); }
  // Case 0 covers the 16-bit whole numbers, zero included. Case 1 gives magnitudes from 32768 to
  // 32768 + 9967231 = 9999999, seven digits that a float holds exactly. The default gives eighths
  // up to 799999 / 8 = 99999.875, eight digits in all. Wider ranges would lose digits in the text,
  // and the round trip would no longer be exact.
  float printable() {
    switch (below(3)) {
      case 0:
        return static_cast<float>(below(65536) - 32768);
      case 1:
        return static_cast<float>((below(2) ? 1 : -1) * (32768 + below(9967232)));
      default:
        return static_cast<float>(below(1599999) - 799999) / 8;
    }
  }
  // Finite, nonzero, any bit pattern.
  float any() {
    // Draws again on infinity, NaN and either zero. A zero has to go because storing it in a
    // sparse vector means removing the index.
    for (;;) {
      uint32_t bits = std::uniform_int_distribution<uint32_t>()(g);
      float x;
      std::memcpy(&x, &bits, 4);
      if (std::isfinite(x) && x != 0) return x;
    }
  }
  // The indices rise strictly, by 1 to maxgap at a time, so the last is at most maxpairs * maxgap
  // - 1, and that product must fit in an int. A zero value leaves its index unset, so fewer pairs
  // may result.
  SVector sparse(int maxpairs, int maxgap, const std::function<float()> &value) {
    SVector v;
    int i = -1;
    for (int k = below(maxpairs + 1); k > 0; k--) {
      i += 1 + below(maxgap);
      float x = value();
      if (x != 0) v.set(i, x);
    }
    return v;
  }
  FVector dense(int maxsize, const std::function<float()> &value) {
    FVector v(below(maxsize + 1));
    for (int i = 0; i < v.size(); i++)
      if (below(3)) v.set(i, value());  // zeros inside and at the end too
    return v;
  }
};

// The vectors stand back to back in one stream, so each read must consume its own line and no
// more, or the following vectors shift. One read past the last line has to fail and leave the
// vector empty.
TEST(TextReaderTest, WrittenLinesReadBackInSequence) {
  Random rnd;
  std::vector<SVector> sv;
  std::vector<FVector> fv;
  std::ostringstream sparse_out, dense_out;
  for (int k = 0; k < 200; k++) {
    sv.push_back(rnd.sparse(30, 100000, [&rnd] { return rnd.printable(); }));
    fv.push_back(rnd.dense(30, [&rnd] { return rnd.printable(); }));
    sparse_out << sv.back();
    dense_out << fv.back();
  }
  for (const ReadPath &path : kPaths) {
    SCOPED_TRACE(path.name);
    std::istringstream sparse_text(sparse_out.str()), dense_text(dense_out.str());
    use_path(sparse_text, path);
    use_path(dense_text, path);
    for (size_t k = 0; k < sv.size(); k++) {
      SCOPED_TRACE(::testing::Message() << "vector " << k);
      SVector s;
      sparse_text >> s;
      ASSERT_TRUE(sparse_text.good());
      expect_sparse(s, pairs(sv[k]), sv[k].size());
      FVector d;
      dense_text >> d;
      ASSERT_TRUE(dense_text.good());
      ASSERT_EQ(elems(d), elems(fv[k]));
    }
    SVector s;
    sparse_text >> s;
    EXPECT_FALSE(sparse_text.good());
    EXPECT_EQ(s.npairs(), 0);
    FVector d;
    dense_text >> d;
    EXPECT_FALSE(dense_text.good());
    EXPECT_EQ(d.size(), 0);
  }
}

// Binary forms




TEST(BinaryTest, WritesLittleEndianCountAndRawValues) {
  struct Row {
    const char *name;
    std::function<bool(std::ostream &)> save;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"sparse",
       [](std::ostream &f) {
         // Index 258 is 0x0102 and shows the byte order as 02 01 00 00. The expected length, 4 + 2
         // * 8 = 20, is passed explicitly because the text holds zero bytes, at which a plain C
         // string would end.
         return sparse({{2, 1.5f}, {258, -3}}).save(f);
       },
       std::string("\x02\0\0\0"
                   "\x02\0\0\0"
                   "\0\0\xc0\x3f"
                   "\x02\x01\0\0"
                   "\0\0\x40\xc0",
                   20)},
      {"empty sparse", [](std::ostream &f) { return SVector().save(f); }, std::string(4, '\0')},
      {"dense",
       [](std::ostream &f) {
         return dense({1, -2, 0}).save(f);
       },
       std::string("\x03\0\0\0"
                   "\0\0\x80\x3f"
                   "\0\0\0\xc0"
                   "\0\0\0\0",
                   16)},
      {"empty dense", [](std::ostream &f) { return FVector().save(f); }, std::string(4, '\0')},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::ostringstream out;
    EXPECT_TRUE(r.save(out));
    EXPECT_EQ(out.str(), r.bytes);
  }
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(sparse({{1, 1}}).save(broken));
  EXPECT_FALSE(dense({1}).save(broken));
}

// Truncated data ends in eofbit and failbit, malformed data in badbit, and in both cases the
// complete pairs before that point are kept. The index is checked before the value, so index -1 is
// an error even with value 0, which would otherwise mean a removal. With a count of 0 nothing
// after the count is consumed.
TEST(BinaryTest, SparseReaderCases) {
  struct Row {
    const char *name;
    std::string bytes;
    Pairs want;
    int size;
    bool ok;
    std::ios::iostate state;
    int next;
  };
  const std::vector<Row> rows = {
      {"count 0", le32(0) + "X", {}, 0, true, kGood, 'X'},
      {"pairs",
       le32(2) + pair_bytes(1, 2) + pair_bytes(4, -0.5f) + "X",
       {{1, 2}, {4, -0.5f}},
       5,
       true,
       kGood,
       'X'},
      {"unordered, zero removes",
       le32(3) + pair_bytes(5, 1) + pair_bytes(2, 3) + pair_bytes(5, 0),
       {{2, 3}},
       3,
       true,
       kGood,
       kEnd},
      {"repeated index keeps the last",
       le32(2) + pair_bytes(5, 1) + pair_bytes(5, 7),
       {{5, 7}},
       6,
       true,
       kGood,
       kEnd},
      {"no data", "", {}, 0, false, kEof | kFail, kEnd},
      {"short count", std::string("\x01\0", 2), {}, 0, false, kEof | kFail, kEnd},
      {"count -1", le32(0xffffffffu) + pair_bytes(1, 1), {}, 0, false, kBad, kAny},
      {"short pairs",
       le32(3) + pair_bytes(1, 2) + pair_bytes(3, 4) + le32(5),
       {{1, 2}, {3, 4}},
       4,
       false,
       kEof | kFail,
       kEnd},
      {"negative index",
       le32(3) + pair_bytes(1, 2) + pair_bytes(-4, 1) + pair_bytes(6, 1),
       {{1, 2}},
       2,
       false,
       kBad,
       kAny},
      {"index -1",
       le32(3) + pair_bytes(1, 2) + pair_bytes(-1, 1) + pair_bytes(6, 1),
       {{1, 2}},
       2,
       false,
       kBad,
       kAny},
      {"index -1 with value 0, out of order",
       le32(3) + pair_bytes(3, 2) + pair_bytes(1, 2) + pair_bytes(-1, 0),
       {{1, 2}, {3, 2}},
       4,
       false,
       kBad,
       kAny},
      {"index 2147483647",
       le32(2) + pair_bytes(1, 2) + pair_bytes(INT_MAX, 1),
       {{1, 2}},
       2,
       false,
       kBad,
       kAny},
      {"largest index",
       le32(1) + pair_bytes(INT_MAX - 1, 1),
       {{INT_MAX - 1, 1}},
       INT_MAX,
       true,
       kGood,
       kEnd},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::istringstream in(r.bytes);
    SVector v = sparse({{0, 9}, {40, 9}});
    EXPECT_EQ(v.load(in), r.ok);
    expect_sparse(v, r.want, r.size);
    EXPECT_EQ(SVectorTestAccess::rep(v)->mpairs, v.npairs()) << "not trimmed";
    EXPECT_EQ(state_name(in.rdstate()), state_name(r.state));
    if (r.next != kAny) {
      EXPECT_EQ(next_char(in), r.next);
    }
  }
}

// Hands out its bytes one at a time and, before each, notes the capacity of
// the vector being read into.
class WatchingBuf : public std::streambuf {
  std::string data_;
  size_t pos_ = 0;
  char ch_ = 0;
  // Held by reference, so the vector must be constructed before this buffer and outlive it.
  const SVector &watched_;
  int largest_ = 0;

 protected:
  // The get area holds a single byte, so the stream comes back here for each one and the capacity
  // is sampled throughout the read. Sampling before the end check also catches growth after the
  // last byte.
  int_type underflow() override {
    largest_ = std::max(largest_, SVectorTestAccess::rep(watched_)->mpairs);
    if (pos_ == data_.size()) return traits_type::eof();
    ch_ = data_[pos_++];
    setg(&ch_, &ch_, &ch_ + 1);
    // Bytes of 0x80 and above may be negative as char, and 0xff could then pass for eof(). The
    // conversion prevents that; the count 2000000000, or 0x77359400, already contains such a byte.
    return traits_type::to_int_type(ch_);
  }

 public:
  WatchingBuf(std::string data, const SVector &watched)
      : data_(std::move(data)), watched_(watched) {}
  int largest_capacity() const { return largest_; }
};

// A count is just a claim: 2000000000 pairs of 8 bytes would need 16 GB. Capacity must therefore
// follow the data that arrives, at most 4096 pairs here, and the two pairs present are still
// stored.
TEST(BinaryTest, HugeCountWithLittleDataReservesLittle) {
  SVector v;
  WatchingBuf buf(le32(2000000000) + pair_bytes(3, 1.5f) + pair_bytes(7, 2), v);
  std::istream in(&buf);
  EXPECT_FALSE(v.load(in));
  EXPECT_LE(buf.largest_capacity(), 4096);
  expect_sparse(v, {{3, 1.5f}, {7, 2}}, 8);
  EXPECT_EQ(state_name(in.rdstate()), state_name(kEof | kFail));
}

// What reading a count and pairs amounts to: room reserved for all of them,
// each complete pair stored with set() in the order of the data, then trim.
SVector stored_with_set(const std::vector<SVector::Pair> &ps, int count) {
  SVector v;
  // This sets the capacity without adding pairs. It uses the count promised by the data, which for
  // a cut record is larger than the number of pairs in ps.
  SVectorTestAccess::mutable_rep(v)->resize(count);
  for (const SVector::Pair &p : ps) v.set(p.i, p.v);
  v.trim();
  return v;
}


// Pair sequences of many lengths, around the reader's block sizes too, in
// increasing order with now and then a removal, a repeat, an insertion below
// the end, a zero at a new index or a jump; some shuffled, some cut short.
TEST(BinaryTest, SparseReaderStoresThePairsAsSetWould) {
  std::mt19937 g(4242);
  auto below = [&g](int n) { return std::uniform_int_distribution<int>(0, n - 1)(g); };
  // The 16 lengths are taken in turn, so 120 trials visit each of them at least seven times.
  const int lengths[] = {1,    2,    3,    15,   16,   17,   100,   4095,
                         4096, 4097, 4100, 8191, 8192, 8193, 12289, 20000};
  for (int trial = 0; trial < 120; trial++) {
    const int n = lengths[trial % (sizeof lengths / sizeof *lengths)];
    std::vector<SVector::Pair> ps;
    int last = -1;
    for (int k = 0; k < n; k++) {
      const float x = static_cast<float>(below(9) + 1);
      // In every third trial four of six draws are special cases; in the others it is four of
      // forty, which leaves long runs of plain appends. x lies between 1 and 9, so a zero comes
      // just from cases 0 and 2.
      switch (below(trial % 3 == 0 ? 6 : 40)) {
        case 0:  // a removal, when the index is held
          ps.push_back({last < 0 ? 0 : below(last + 1), 0.0f});
          break;
        case 1:  // an insertion or an overwrite
          ps.push_back({last < 0 ? 0 : below(last + 1), x});
          break;
        case 2:  // a zero past the end
          ps.push_back({last + 1 + below(100000), 0.0f});
          break;
        case 3:  // a jump
          // Even 20000 jumps in a row, of at most 100000 each, end at index 1999999999, still
          // below INT_MAX.
          ps.push_back({last = last + 1 + below(100000), x});
          break;
        default:  // an append
          ps.push_back({last = last + 1 + below(3), x});
          break;
      }
    }
    if (trial % 5 == 4) std::shuffle(ps.begin(), ps.end(), g);
    std::string bytes = binary(ps);
    const bool cut = trial % 4 == 3;
    size_t complete = ps.size();
    if (cut) {
      // The cut lies after the 4-byte count and at least one byte before the end, so the count is
      // whole and some pair is incomplete. At 23 bytes, for example, (23 - 4) / 8 leaves 2
      // complete pairs.
      size_t at = 4 + below(static_cast<int>(8 * ps.size()));
      bytes.resize(at);
      complete = (at - 4) / 8;
    }
    SCOPED_TRACE(::testing::Message()
                 << "trial " << trial << ", " << n << " pairs" << (cut ? ", cut short" : ""));
    const SVector want =
        stored_with_set(std::vector<SVector::Pair>(ps.begin(), ps.begin() + complete), n);
    std::istringstream in(bytes);
    SVector v;
    EXPECT_EQ(v.load(in), !cut);
    expect_sparse(v, pairs(want), want.size());
    EXPECT_EQ(v.size(), v.npairs() ? pairs(v).back().first + 1 : 0);
    EXPECT_EQ(SVectorTestAccess::rep(v)->mpairs, v.npairs()) << "not trimmed";
    EXPECT_EQ(state_name(in.rdstate()), state_name(cut ? kEof | kFail : kGood));
  }
}

// A removal of the last pair leaves the size behind until the capacity
// changes; the reader must still end with the size of the pairs it holds,
// also when the last pairs fill its storage exactly.
TEST(TextReaderTest, SparseReaderSizeFollowsTheLastPair) {
  // 16 pairs fill the array; 20:0 removes the last, and 17:1 fills it again.
  std::string line;
  for (int i = 0; i < 15; i++) line += " " + std::to_string(i) + ":1";
  line += " 20:1 20:0 17:1\n";
  std::istringstream in(line);
  SVector v;
  in >> v;
  EXPECT_TRUE(in.good());
  EXPECT_EQ(v.npairs(), 16);
  // The last pair is at 17, so the size is 18; the removed index 20 would have left 21.
  EXPECT_EQ(v.size(), 18);
}

// The 4094 appends and index 100000 make 4095 pairs; the removal and the last two pairs bring the
// total to exactly 4096. A size left over from the removed pair would be 100001 instead of 6001.
TEST(BinaryTest, SparseReaderSizeFollowsTheLastPair) {
  std::vector<SVector::Pair> ps;
  for (int i = 0; i < 4094; i++) ps.push_back({i, 1});
  ps.push_back({100000, 1});
  ps.push_back({100000, 0});
  ps.push_back({5000, 1});
  ps.push_back({6000, 1});
  std::istringstream in(binary(ps));
  SVector v;
  EXPECT_TRUE(v.load(in));
  EXPECT_EQ(v.npairs(), 4096);
  EXPECT_EQ(v.size(), 6001);
  EXPECT_EQ(v.size(), stored_with_set(ps, static_cast<int>(ps.size())).size());
}

// A zero is an ordinary element here and keeps its place. When the data ends early, the whole
// elements read so far stay, and an element with fewer than four bytes is dropped.
TEST(BinaryTest, DenseReaderCases) {
  struct Row {
    const char *name;
    std::string bytes;
    Elems want;
    bool ok;
    std::ios::iostate state;
    int next;
  };
  const std::vector<Row> rows = {
      {"count 0", le32(0) + "X", {}, true, kGood, 'X'},
      {"elements", le32(3) + f32(1) + f32(0) + f32(-2.5f) + "X", {1, 0, -2.5f}, true, kGood, 'X'},
      {"no data", "", {}, false, kEof | kFail, kEnd},
      {"count -1", le32(0xffffffffu) + f32(1), {}, false, kBad, kAny},
      {"short elements", le32(4) + f32(1) + f32(2), {1, 2}, false, kEof | kFail, kEnd},
      {"cut inside an element", le32(3) + f32(1) + f32(2).substr(0, 3), {1}, false,
       kEof | kFail, kEnd},
      {"count far past the data", le32(2000000000) + f32(3), {3}, false, kEof | kFail, kEnd},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::istringstream in(r.bytes);
    FVector v = dense({9, 9});
    EXPECT_EQ(v.load(in), r.ok);
    EXPECT_EQ(elems(v), r.want);
    EXPECT_EQ(state_name(in.rdstate()), state_name(r.state));
    if (r.next != kAny) {
      EXPECT_EQ(next_char(in), r.next);
    }
  }
}

// The elements' bit patterns, so that a comparison is exact to the bit.
std::vector<uint32_t> bits(const FVector &v) {
  std::vector<uint32_t> r(v.size());
  // An empty vector may have no storage to point to, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (v.size() > 0) std::memcpy(r.data(), static_cast<const VFloat *>(v), 4 * r.size());
  return r;
}

// Sparse and dense records alternate in one stream without separators, so a load that reads a byte
// too many or too few spoils the records after it. The first sparse vector may have up to 10000
// pairs, enough to go past 4096.
TEST(BinaryTest, RoundTripsAreExact) {
  Random rnd;
  std::vector<SVector> sv;
  std::vector<FVector> fv;
  std::stringstream data;
  for (int k = 0; k < 100; k++) {
    sv.push_back(rnd.sparse(k == 0 ? 10000 : 40, 1000, [&rnd] { return rnd.any(); }));
    fv.push_back(rnd.dense(40, [&rnd] { return rnd.any(); }));
    ASSERT_TRUE(sv.back().save(data));
    ASSERT_TRUE(fv.back().save(data));
  }
  for (size_t k = 0; k < sv.size(); k++) {
    SCOPED_TRACE(::testing::Message() << "vector " << k);
    SVector s;
    ASSERT_TRUE(s.load(data));
    expect_sparse(s, pairs(sv[k]), sv[k].size());
    FVector d;
    ASSERT_TRUE(d.load(data));
    ASSERT_EQ(bits(d), bits(fv[k]));
  }
  SVector s;
  EXPECT_FALSE(s.load(data));
  EXPECT_EQ(s.npairs(), 0);
}

}  // namespace
