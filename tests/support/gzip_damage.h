// Damaged gzip data for the tests of the readers: a deflate stream that turns
// invalid after given bytes (a stream cut short is a whole one, cut), and
// what a decompression gives of damaged data before the damage.
#ifndef SORVEX_TEST_GZIP_DAMAGE_H
#define SORVEX_TEST_GZIP_DAMAGE_H

#include <zlib.h>

#include <string>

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

#endif
