#include "gzip_member.h"

#include <zlib.h>

#include <cstring>

bool gzip_member(const char *src, size_t n, ByteBuffer &out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Level 1: level 6 takes about four times as long here for .dat.gz files
  // a tenth smaller and .bin.gz files hardly smaller at all.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  uLong bound = deflateBound(&z, static_cast<uLong>(n));
  out.clear();
  char *o = out.room(bound);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(src));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = reinterpret_cast<Bytef *>(o);
  z.avail_out = static_cast<uInt>(bound);
  int r = deflate(&z, Z_FINISH);
  out.commit(o + (bound - z.avail_out));
  deflateEnd(&z);
  return r == Z_STREAM_END;
}
