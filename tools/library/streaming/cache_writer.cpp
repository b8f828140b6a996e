/*
 * Writes a cache in the order begin(), add() per example, finish(). Everything passes through
 * put(), which gathers body bytes in pending, while flush() carries the running checksum forward
 * as blocks go out.
 */
#include "cache_writer.h"

#include <string>

#include "cache_format.h"
#include "crc32_fast.h"
#include "exit_status.h"

namespace sorvex {

Failure CacheWriter::fail() {
  return Failure(exit_status::write_failed, "cannot write the cache: " + file.failure());
}

Failure CacheWriter::begin(const CacheKey &key) {
  if (!file.create() || !(out = file.stream())) return fail();
  std::string h = cache_header(key);
  return put(h.data(), h.size(), false);
}

Failure CacheWriter::put(const void *p, size_t n, bool body) {
  if (!body) {
    // Pending body bytes go first to keep the file in order; header and trailer bytes enter
    // neither the checksum nor body_bytes.
    if (Failure f = flush()) return f;
    if (std::fwrite(p, 1, n, out) != n) return fail();
    return Failure();
  }
  const char *b = static_cast<const char *>(p);
  pending.insert(pending.end(), b, b + n);
  body_bytes += n;
  if (pending.size() >= kBlock) return flush();
  return Failure();
}

Failure CacheWriter::flush() {
  if (pending.empty()) return Failure();
  crc = crc32_fast(crc, pending.data(), pending.size());
  size_t n = pending.size();
  bool written = std::fwrite(pending.data(), 1, n, out) == n;
  // The block is dropped even when the write fails, so a failed cache cannot be resumed.
  pending.clear();
  if (!written) return fail();
  return Failure();
}

Failure CacheWriter::add(double y, const SVector &x) {
  int32_t n = x.npairs();
  if (Failure f = put(&y, 8, true)) return f;
  if (Failure f = put(&n, 4, true)) return f;
  const SVector::Pair *p = x;
  if (Failure f = put(p, static_cast<size_t>(n) * sizeof(SVector::Pair), true)) return f;
  count++;
  return Failure();
}

Failure CacheWriter::finish() {
  // The last partial block must be flushed before crc is copied into the trailer, or the checksum
  // would miss it.
  if (Failure f = flush()) return f;
  std::string t;
  put_raw(t, count);
  put_raw(t, body_bytes);
  put_raw(t, crc);
  t.append(kCacheEnd, sizeof kCacheEnd);
  if (Failure f = put(t.data(), t.size(), false)) return f;
  if (!file.commit()) return fail();
  return Failure();
}

}  // namespace sorvex
