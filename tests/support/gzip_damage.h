// Damaged gzip data for the tests of the readers: a deflate stream that turns
// invalid after given bytes, members of hand-made deflate data, and what a
// decompression gives of damaged data before the damage.
#ifndef SORVEX_TEST_GZIP_DAMAGE_H
#define SORVEX_TEST_GZIP_DAMAGE_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gzip_samples.h"

// gzip data whose deflate stream turns invalid after plain: a full flush
// aligns the next block to a byte, and the block header 0x07 (last block,
// reserved type) is refused by every inflater.
inline std::string gzip_broken_after(const std::string &plain) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  do {
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = sizeof buf;
    deflate(&z, Z_FULL_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (z.avail_out == 0);
  deflateEnd(&z);
  return out + "\x07" + std::string(64, 'x');
}

// The bytes that gzip data decompresses to before its first defect: all that
// inflate gives, member after member, until the data ends, turns invalid or
// holds something other than another member.
inline std::string gunzip_before_damage(const std::string &gz) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buf[1 << 16];
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  for (;;) {
    z.next_out = reinterpret_cast<Bytef *>(buf);
    z.avail_out = sizeof buf;
    int r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (r == Z_STREAM_END && z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b) {
      inflateReset(&z);
      continue;
    }
    if (r != Z_OK) break;
  }
  inflateEnd(&z);
  return out;
}

// A raw deflate stream of one dynamic block: its literal/length code of the
// lengths lit (symbol to length), its distance code of the lengths dist,
// the literals of text, then the end of the block. The lengths may make
// incomplete codes, which zlib refuses unless a code is one of one bit.
inline std::string deflate_dynamic_block(const std::map<int, int> &lit,
                                         const std::map<int, int> &dist,
                                         const std::string &text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  auto put = [&](uint32_t v, int n) {
    bits |= v << count;
    count += n;
    for (; count >= 8; count -= 8, bits >>= 8) out += static_cast<char>(bits & 0xff);
  };
  auto put_code = [&](uint32_t code, int n) {  // a Huffman code, its first bit first
    for (int i = n - 1; i >= 0; i--) put((code >> i) & 1, 1);
  };
  const int nlen = std::max(257, lit.rbegin()->first + 1);
  const int ndist = dist.empty() ? 1 : dist.rbegin()->first + 1;
  put(1, 1);  // the last block
  put(2, 2);  // dynamic codes
  put(static_cast<uint32_t>(nlen - 257), 5);
  put(static_cast<uint32_t>(ndist - 1), 5);
  put(15, 4);  // all 19 code-length lengths
  // The code-length code: lengths 0..15 as four-bit codes, their own values.
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int sym : order) put(sym < 16 ? 4 : 0, 3);
  std::vector<int> lens(static_cast<size_t>(nlen + ndist), 0);
  for (const auto &l : lit) lens[static_cast<size_t>(l.first)] = l.second;
  for (const auto &d : dist) lens[static_cast<size_t>(nlen + d.first)] = d.second;
  for (int l : lens) put_code(static_cast<uint32_t>(l), 4);
  // The canonical literal/length code.
  int bl_count[16] = {0}, next[16] = {0};
  for (int i = 0; i < nlen; i++) bl_count[lens[static_cast<size_t>(i)]]++;
  bl_count[0] = 0;
  for (int b = 1, code = 0; b < 16; b++) next[b] = code = (code + bl_count[b - 1]) << 1;
  std::vector<uint32_t> codes(static_cast<size_t>(nlen), 0);
  for (int i = 0; i < nlen; i++)
    if (int l = lens[static_cast<size_t>(i)]) codes[static_cast<size_t>(i)] = static_cast<uint32_t>(next[l]++);
  auto symbol = [&](int s) {
    put_code(codes[static_cast<size_t>(s)], lens[static_cast<size_t>(s)]);
  };
  for (unsigned char c : text) symbol(c);
  symbol(256);
  if (count > 0) out += static_cast<char>(bits & 0xff);
  return out;
}

// The little-endian bytes of v.
inline std::string le32_bytes(uint32_t v) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
  return s;
}

// A gzip member of the raw deflate stream raw, its trailer that of plain;
// sized: with the extra field that gives the member's length, and junk
// bytes between the deflate stream and the trailer (counted in the length).
inline std::string gzip_of_raw(const std::string &raw, const std::string &plain,
                               bool sized = false, const std::string &junk = "") {
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(plain.data()), static_cast<uInt>(plain.size())));
  std::string trailer = junk + le32_bytes(crc) + le32_bytes(static_cast<uint32_t>(plain.size()));
  if (!sized) return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + raw + trailer;
  std::string head("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x08\x00SV\x04\x00", 16);
  return head + le32_bytes(static_cast<uint32_t>(20 + raw.size() + trailer.size())) + raw + trailer;
}

// A raw deflate stream of plain as zlib makes it at level.
inline std::string zlib_raw(const std::string &plain, int level) {
  return zlib_deflated(plain, level, -15);
}

#endif
