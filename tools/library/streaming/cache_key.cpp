/*
 * Fills a cache key from the state of the held source file and the reading options, and lays that
 * key out as the header's bytes.
 */
#include "cache_key.h"

#include "cache_format.h"
#include "exit_status.h"

namespace sorvex {

Failure source_key(const HeldFile &source, const std::string &path, const std::string &options,
                   CacheKey &key) {
  const FileState &st = source.state();
  key.size = st.size;
  key.mtime_sec = st.mtime_sec;
  key.mtime_nsec = st.mtime_nsec;
  key.ctime_sec = st.ctime_sec;
  key.ctime_nsec = st.ctime_nsec;
  key.dev = st.dev;
  key.inode = st.inode;
  key.options = options;
  // The other fields are already set here, so after a failure the key is only partly filled.
  if (!source.ends_checksum(key.ends_crc))
    return Failure(exit_status::usage,
                   "cannot read " + path + ": its first and last blocks do not read");
  return Failure();
}

std::string cache_header(const CacheKey &k) {
  std::string h(kCacheMagic, sizeof kCacheMagic);
  // Fields go in one by one, which keeps struct padding out: 76 bytes, then the options.
  put_raw(h, kCacheVersion);
  put_raw(h, k.size);
  put_raw(h, k.mtime_sec);
  put_raw(h, k.mtime_nsec);
  put_raw(h, k.ctime_sec);
  put_raw(h, k.ctime_nsec);
  put_raw(h, k.dev);
  put_raw(h, k.inode);
  put_raw(h, k.ends_crc);
  put_raw(h, static_cast<uint32_t>(k.options.size()));
  h += k.options;
  return h;
}

}  // namespace sorvex
