// A build without ISA-L: the tools inflate with zlib alone.
#include <zlib.h>

#include "crc32_fast.h"
#include "inflate_framing.h"

namespace sorvex {

std::unique_ptr<Inflate> make_isal_inflate(int, uint64_t) { return nullptr; }

std::unique_ptr<RawInflater> make_isal_raw_inflater() { return nullptr; }

const char *isal_library() { return ""; }

uint32_t crc32_fast(uint32_t crc, const void *p, size_t n) {
  const Bytef *b = static_cast<const Bytef *>(p);
  while (n > 0) {
    uInt step = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
    crc = static_cast<uint32_t>(crc32(crc, b, step));
    b += step;
    n -= step;
  }
  return crc;
}

}  // namespace sorvex
