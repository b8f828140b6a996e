#include "gzip_member.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "crc32_fast.h"

namespace sorvex {

namespace {

const unsigned char header_start[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0,  // magic, deflate, FEXTRA
                                        0,    0xff, 8, 0,              // mtime 0, OS unknown
                                        'S',  'V',  4, 0};             // XLEN 8, subfield "SV"
// deflate adds at most 5 bytes per 16 KiB block that it stores.
static_assert(sized_member_header + sized_member_input + sized_member_input / 1024 +
                      sized_member_trailer <
                  sized_member_max,
              "a member's length fits what readers take");

void put32(char *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// Appends one member holding the n bytes at src to out.
bool append_member(z_stream &z, const char *src, size_t n, ByteBuffer &out) {
  if (deflateReset(&z) != Z_OK) return false;
  uLong bound = deflateBound(&z, static_cast<uLong>(n));
  char *o = out.room(sized_member_header + bound + sized_member_trailer);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(src));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = reinterpret_cast<Bytef *>(o + sized_member_header);
  z.avail_out = static_cast<uInt>(bound);
  int r = deflate(&z, Z_FINISH);
  size_t body = bound - z.avail_out;
  if (r != Z_STREAM_END) return false;
  std::memcpy(o, header_start, sizeof header_start);
  put32(o + 16, static_cast<uint32_t>(sized_member_header + body + sized_member_trailer));
  char *t = o + sized_member_header + body;
  put32(t, crc32_fast(0, src, n));
  put32(t + 4, static_cast<uint32_t>(n));
  out.commit(t + sized_member_trailer);
  return true;
}

}  // namespace

bool gzip_members(const char *src, size_t n, ByteBuffer &out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Level 1: level 6 takes about four times as long here for .dat.gz files
  // a tenth smaller and .bin.gz files hardly smaller at all. A raw stream:
  // the header and trailer are written here.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.clear();
  bool ok = true;
  size_t at = 0;
  do {
    size_t k = std::min(n - at, sized_member_input);
    ok = append_member(z, src + at, k, out);
    at += k;
  } while (ok && at < n);
  deflateEnd(&z);
  return ok;
}

uint32_t sized_member_length(const unsigned char *p) {
  // mtime, extra flags and OS (bytes 4 to 9) may be anything.
  if (std::memcmp(p, header_start, 4) != 0 || std::memcmp(p + 10, header_start + 10, 6) != 0)
    return 0;
  uint32_t length = 0;
  for (int k = 3; k >= 0; k--) length = (length << 8) | p[16 + k];
  // The shortest deflate stream is two bytes.
  if (length < sized_member_header + 2 + sized_member_trailer || length > sized_member_max)
    return 0;
  return length;
}

}  // namespace sorvex
