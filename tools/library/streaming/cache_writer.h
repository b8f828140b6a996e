// Writes a -cache file as the examples come, through an atomic file, with the
// body's CRC-32 in its trailer.
#ifndef SORVEX_CACHE_WRITER_H
#define SORVEX_CACHE_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "cache_key.h"
#include "failure.h"
#include "vectors.h"

namespace sorvex {

// Writes a cache as the examples come, through an atomic file, so that a run
// that stops half way leaves no cache and keeps the old one.
class CacheWriter {
 public:
  explicit CacheWriter(const std::string &path) : file(path) {}
  // Creates the temporary and writes the header of key.
  Failure begin(const CacheKey &key);
  Failure add(double y, const SVector &x);
  // Writes the trailer (examples, body bytes, checksum) and renames the cache
  // into place.
  Failure finish();
  uint64_t examples() const { return count; }

 private:
  // Body bytes gather in pending and are checksummed and written a block at
  // a time; other bytes are written at once, after the pending ones.
  Failure put(const void *p, size_t n, bool body);
  Failure flush();
  Failure fail();

  static constexpr size_t kBlock = 1 << 20;

  AtomicFile file;
  std::FILE *out = nullptr;
  uint64_t count = 0;
  uint64_t body_bytes = 0;
  uint32_t crc = 0;
  std::vector<char> pending;
};

}  // namespace sorvex

#endif
