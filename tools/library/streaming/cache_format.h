// The -cache file's layout: the bytes that open and close it, the size of its
// trailer, and numbers put as this machine holds them.
#ifndef SORVEX_CACHE_FORMAT_H
#define SORVEX_CACHE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvex {

// The file: the header, the body, the trailer, numbers little-endian as this
// machine holds them (a cache is made and read on the same machine).
//   header:  "SVXCACHE" u32 version, u64 size, i64 mtime_sec, i64 mtime_nsec,
//            i64 ctime_sec, i64 ctime_nsec, u64 dev, u64 inode, u32 CRC-32 of
//            the source's first and last blocks, u32 n, n bytes of options
//   body:    per example: f64 label, i32 npairs, npairs x (i32 index, f32 value)
//            (the pairs as SVector::save writes them)
//   trailer: u64 examples, u64 body bytes, u32 CRC-32 of the body, "SVXCEND\n"

inline constexpr char kCacheMagic[8] = {'S', 'V', 'X', 'C', 'A', 'C', 'H', 'E'};
inline constexpr char kCacheEnd[8] = {'S', 'V', 'X', 'C', 'E', 'N', 'D', '\n'};
inline constexpr uint32_t kCacheVersion = 2;
inline constexpr size_t kCacheTrailer = 8 + 8 + 4 + 8;

template <class T>
void put_raw(std::string &s, T v) {
  s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

}  // namespace sorvex

#endif
