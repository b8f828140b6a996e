// The CRC-32 of zlib's crc32() (that of gzip), by the fastest routine the
// build has: ISA-L's where it is in the build, zlib's otherwise.
#ifndef SORVEX_CRC32_FAST_H
#define SORVEX_CRC32_FAST_H

#include <cstddef>
#include <cstdint>

namespace sorvex {

// The CRC-32 of the n bytes at p following crc, the CRC-32 of the bytes
// before them (0 for none): crc32_fast(crc32_fast(0, a), b) is that of a b.
uint32_t crc32_fast(uint32_t crc, const void *p, size_t n);

}  // namespace sorvex

#endif
