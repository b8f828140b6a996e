// A cache of parsed examples for passes that read a data file many times: the
// examples uncompressed in an internal binary form, behind a header naming the
// source file and reading options, with a CRC-32 of the body; never trusted stale.
#ifndef SORVEX_EXAMPLE_CACHE_H
#define SORVEX_EXAMPLE_CACHE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "example_stream.h"
#include "failure.h"
#include "held_file.h"
#include "vectors.h"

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

// Opens the cache at path for reading when it is whole and made from key:
// its header names key, its size matches its trailer. Else returns null with
// why in reason ("no cache", "made from another file or with other options",
// "its size does not match", ...). The stream checks the body's CRC-32 as it
// reads: at its end a mismatch, or examples that do not fill the body, is an
// error ("PATH: the cache is damaged: ...") instead of a clean end. With
// ahead, the body is read and checksummed on a thread of its own.
std::unique_ptr<ExampleStream> open_cache(const std::string &path, const CacheKey &key,
                                          std::string &reason, bool ahead = false);

// The place in the file of each record of the cache at path (whole and made
// from key, as open_cache() checks), in their order, read through once with
// the body's checksum checked; a bad-data failure saying why otherwise.
Failure cache_offsets(const std::string &path, const CacheKey &key,
                      std::vector<uint64_t> &offsets);

// Opens the cache's records at offsets (of cache_offsets(), in any order;
// they must outlive the stream) to be read in that order, each where it lies.
// Null with why in reason as open_cache(). A record that does not read is an
// error; the checksum is not checked again.
std::unique_ptr<ExampleStream> open_cache_at(const std::string &path, const CacheKey &key,
                                             const std::vector<uint64_t> &offsets,
                                             std::string &reason);

}  // namespace sorvex

#endif
