#include "deflate_header.h"

namespace sorvex {

namespace {

class Bits {
  uint64_t bits_;
  int count_;
  const unsigned char *next_;
  size_t avail_;

 public:
  // Bits above count are not the stream's.
  Bits(uint64_t bits, int count, const unsigned char *next, size_t avail)
      : bits_(count < 64 ? bits & ((uint64_t{1} << count) - 1) : bits),
        count_(count),
        next_(next),
        avail_(avail) {}
  // The next n (at most 16) bits, low bit first; false when the input ends.
  bool take(int n, unsigned &v) {
    while (count_ < n) {
      if (avail_ == 0) return false;
      bits_ |= uint64_t{*next_++} << count_;
      count_ += 8;
      avail_--;
    }
    v = static_cast<unsigned>(bits_ & ((uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    return true;
  }
};

enum class Code { complete, incomplete, single, empty, oversubscribed };

// What the n lengths make as a prefix code; single: one code of one bit.
Code classify(const unsigned char *len, int n) {
  int count[16] = {0};
  for (int i = 0; i < n; i++) count[len[i]]++;
  int used = n - count[0];
  if (used == 0) return Code::empty;
  long left = 1;
  for (int b = 1; b < 16; b++) {
    left = left * 2 - count[b];
    if (left < 0) return Code::oversubscribed;
  }
  if (left == 0) return Code::complete;
  return used == 1 && count[1] == 1 ? Code::single : Code::incomplete;
}

// Decodes one symbol of the canonical code of the 19 code-length lengths,
// bit by bit (the header is short).
bool decode(Bits &in, const unsigned char *len, unsigned &sym) {
  int code = 0, first = 0, index = 0;
  int count[8] = {0};
  for (int i = 0; i < 19; i++) count[len[i]]++;
  unsigned char sorted[19];
  int offs[8] = {0};
  for (int b = 1; b < 7; b++) offs[b + 1] = offs[b] + count[b];
  for (int i = 0; i < 19; i++)
    if (len[i]) sorted[offs[len[i]]++] = static_cast<unsigned char>(i);
  for (int b = 1; b < 8; b++) {
    unsigned bit;
    if (!in.take(1, bit)) return false;
    code |= static_cast<int>(bit);
    int c = count[b];
    if (code - c < first) {
      sym = sorted[index + (code - first)];
      return true;
    }
    index += c;
    first = (first + c) << 1;
    code <<= 1;
  }
  return false;  // a complete code always decodes within 7 bits
}

}  // namespace

BlockHeader check_block_header(uint64_t bits, int count, const unsigned char *next, size_t avail,
                               bool &final) {
  Bits in(bits, count, next, avail);
  unsigned v;
  if (!in.take(1, v)) return BlockHeader::more;
  final = v != 0;
  unsigned type;
  if (!in.take(2, type)) return BlockHeader::more;
  if (type != 2) return BlockHeader::taken;
  unsigned hlit, hdist, hclen;
  if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return BlockHeader::more;
  const unsigned nlen = hlit + 257, ndist = hdist + 1;
  if (nlen > 286 || ndist > 30) return BlockHeader::refused;
  static const unsigned char order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
  unsigned char cl[19] = {0};
  for (unsigned i = 0; i < hclen + 4; i++) {
    if (!in.take(3, v)) return BlockHeader::more;
    cl[order[i]] = static_cast<unsigned char>(v);
  }
  // zlib takes no code-length code but a complete one.
  if (classify(cl, 19) != Code::complete) return BlockHeader::refused;
  unsigned char len[286 + 30];
  unsigned have = 0;
  while (have < nlen + ndist) {
    unsigned sym;
    if (!decode(in, cl, sym)) return BlockHeader::more;
    if (sym < 16) {
      len[have++] = static_cast<unsigned char>(sym);
      continue;
    }
    unsigned char value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (have == 0) return BlockHeader::refused;
      value = len[have - 1];
      if (!in.take(2, repeat)) return BlockHeader::more;
      repeat += 3;
    } else if (sym == 17) {
      if (!in.take(3, repeat)) return BlockHeader::more;
      repeat += 3;
    } else {
      if (!in.take(7, repeat)) return BlockHeader::more;
      repeat += 11;
    }
    if (have + repeat > nlen + ndist) return BlockHeader::refused;
    while (repeat--) len[have++] = value;
  }
  if (len[256] == 0) return BlockHeader::refused;  // no end-of-block code
  // zlib takes an incomplete code only as a single code of one bit, and a
  // block without distance codes.
  Code lit = classify(len, static_cast<int>(nlen));
  if (lit != Code::complete && lit != Code::single) return BlockHeader::refused;
  Code dist = classify(len + nlen, static_cast<int>(ndist));
  if (dist != Code::complete && dist != Code::single && dist != Code::empty)
    return BlockHeader::refused;
  return BlockHeader::taken;
}

}  // namespace sorvex
