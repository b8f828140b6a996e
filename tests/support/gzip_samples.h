// gzip data for the tests of the readers: members as zlib writes them, and
// text that compresses like data.
#ifndef SORVEX_TEST_GZIP_SAMPLES_H
#define SORVEX_TEST_GZIP_SAMPLES_H

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// bytes deflated by zlib at its level, framed as window_bits asks (16 + 15:
// one gzip member with no extra field; -15: raw deflate data).
inline std::string zlib_deflated(const std::string &bytes, int level, int window_bits) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One gzip member of bytes at zlib's level, with no extra field.
inline std::string zlib_member(const std::string &bytes, int level) {
  return zlib_deflated(bytes, level, 16 + 15);
}

// The members the tools wrote before BGZF: per bytes of data (256 KiB) a
// member whose header's only extra subfield, "SV" of 4 bytes, gives the
// member's length, deflated by zlib at level 1; one empty member for none.
inline std::string sv_members(const std::string &bytes, size_t per = size_t{1} << 18) {
  std::string out;
  size_t at = 0;
  do {
    const size_t n = std::min(per, bytes.size() - at);
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string body(deflateBound(&z, n) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data() + at));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef *>(&body[0]);
    z.avail_out = static_cast<uInt>(body.size());
    deflate(&z, Z_FINISH);
    body.resize(z.total_out);
    deflateEnd(&z);
    auto le32 = [](uint32_t v) {
      std::string s(4, '\0');
      for (int k = 0; k < 4; k++) s[k] = static_cast<char>((v >> (8 * k)) & 0xff);
      return s;
    };
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data() + at), static_cast<uInt>(n)));
    out += std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x08\0SV\x04\0", 16) +
           le32(static_cast<uint32_t>(20 + body.size() + 8)) + body + le32(crc) +
           le32(static_cast<uint32_t>(n));
    at += n;
  } while (at < bytes.size());
  return out;
}

// Text that compresses like data: lines of pairs with varied values.
inline std::string data_like_text(size_t lines, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < lines; i++) {
    seed = seed * 1103515245u + 12345u;
    s += std::to_string(seed % 2 ? 1 : -1);
    for (int k = 0; k < 12; k++) {
      seed = seed * 1103515245u + 12345u;
      s += " " + std::to_string(k * 7 + seed % 7) + ":" +
           std::to_string((seed >> 8) % 1000 / 999.0);
    }
    s += "\n";
  }
  return s;
}

// The first n bytes of such text.
inline std::string data_like_bytes(size_t n, uint32_t seed) {
  std::string s = data_like_text(n / 64 + 1, seed);
  s.resize(n);
  return s;
}

#endif
