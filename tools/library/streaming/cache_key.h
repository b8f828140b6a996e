// The key of a -cache file: what the source file was (its size, times,
// device, inode and the checksum of its ends) and the options it was read
// with, and the cache's header that names it.
#ifndef SORVEX_CACHE_KEY_H
#define SORVEX_CACHE_KEY_H

#include <cstdint>
#include <string>

#include "failure.h"
#include "held_file.h"

namespace sorvex {

// What a cache was made from: the source file as fstat() saw it, a checksum
// of its first and last blocks, and the options it was read with. A cache
// whose key differs is stale.
struct CacheKey {
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  int64_t ctime_sec = 0;
  int64_t ctime_nsec = 0;
  uint64_t dev = 0;
  uint64_t inode = 0;
  uint32_t ends_crc = 0;  // HeldFile::ends_checksum()
  std::string options;  // the reading options as text, e.g. "libsvm shift=0"
};

// The key of the source file held open in source (named path) read with
// options; a usage failure ("cannot read PATH") when its ends cannot be read.
Failure source_key(const HeldFile &source, const std::string &path, const std::string &options,
                   CacheKey &key);

// The cache's header for key: the magic, the version, the key's fields and
// its options.
std::string cache_header(const CacheKey &k);

}  // namespace sorvex

#endif
