// A cache of parsed examples for passes that read a data file many times, read
// back only when whole and made from its key (cache_key.h), its body's CRC-32
// checked; never trusted stale. cache_writer.h writes it.
#ifndef SORVEX_EXAMPLE_CACHE_H
#define SORVEX_EXAMPLE_CACHE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache_key.h"
#include "cache_writer.h"
#include "example_stream.h"

namespace sorvex {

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
