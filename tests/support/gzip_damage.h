// Damaged gzip data for the tests of the readers: a deflate stream that turns
// invalid after given bytes. (A stream cut short is a whole one, cut.)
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

#endif
