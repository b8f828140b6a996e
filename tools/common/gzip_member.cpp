#include "gzip_member.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "crc32_fast.h"

namespace sorvex {

namespace {

constexpr size_t bgzf_header = 18;
const unsigned char header_start[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0,  // magic, deflate, FEXTRA
                                        0,    0xff, 6, 0,              // mtime 0, OS unknown, XLEN 6
                                        'B',  'C',  2, 0};             // subfield "BC" of 2 bytes
// The level whose members inflate fastest (docs/formats.md has the figures).
constexpr int deflate_level = 6;

// deflate stores what does not compress, in blocks of 5 bytes over their data.
static_assert(bgzf_header + bgzf_member_input + bgzf_member_input / 1024 + sized_member_trailer <=
                  0x10000,
              "a member fits the length field whatever its bytes");

void put16(char *p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>((v >> 8) & 0xff);
}

void put32(char *p, uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

// Appends one member holding the n bytes at src to out.
bool append_member(z_stream &z, const char *src, size_t n, ByteBuffer &out) {
  if (deflateReset(&z) != Z_OK) return false;
  const size_t room = 0x10000 - bgzf_header - sized_member_trailer;
  char *o = out.room(bgzf_header + room + sized_member_trailer);
  char *body = o + bgzf_header;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(src));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = reinterpret_cast<Bytef *>(body);
  z.avail_out = static_cast<uInt>(room);
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return false;
  char *t = body + (room - z.avail_out);
  std::memcpy(o, header_start, sizeof header_start);
  put16(o + 16, static_cast<uint32_t>(t + sized_member_trailer - o - 1));
  put32(t, crc32_fast(0, src, n));
  put32(t + 4, static_cast<uint32_t>(n));
  out.commit(t + sized_member_trailer);
  return true;
}

uint32_t le16(const unsigned char *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

uint32_t le32(const unsigned char *p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

const unsigned char bgzf_eof[bgzf_eof_size] = {
    0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0,
    27,   0,    3, 0, 0, 0, 0, 0, 0, 0,    0, 0};

bool gzip_members(const char *src, size_t n, ByteBuffer &out) {
  out.clear();
  if (n == 0) return true;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // A raw stream: the header and trailer are written here.
  if (deflateInit2(&z, deflate_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  bool ok = true;
  for (size_t at = 0; ok && at < n;) {
    size_t k = std::min(n - at, bgzf_member_input);
    ok = append_member(z, src + at, k, out);
    at += k;
  }
  deflateEnd(&z);
  return ok;
}

SizedMember sized_member(const unsigned char *p, size_t n) {
  // mtime, extra flags and OS (bytes 4 to 9) may be anything.
  if (n < gzip_fixed_header || std::memcmp(p, header_start, 4) != 0) return {};
  const uint32_t header = static_cast<uint32_t>(gzip_fixed_header + le16(p + 10));
  if (n < header) return {};
  uint32_t length = 0;
  int lengths = 0;
  for (size_t at = gzip_fixed_header; at < header;) {
    if (header - at < 4) return {};
    const unsigned char *f = p + at;
    const uint32_t size = le16(f + 2);
    if (header - at - 4 < size) return {};
    if (f[0] == 'B' && f[1] == 'C' && size == 2) {
      length = le16(f + 4) + 1;
      lengths++;
    } else if (f[0] == 'S' && f[1] == 'V' && size == 4) {
      length = le32(f + 4);
      lengths++;
    }
    at += 4 + size;
  }
  // The shortest deflate stream is two bytes.
  if (lengths != 1 || length < header + 2 + sized_member_trailer || length > sized_member_max)
    return {};
  return {length, header};
}

}  // namespace sorvex
