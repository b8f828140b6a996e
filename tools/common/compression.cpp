#include "compression.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "parallel_inflate.h"
#include "read_ahead_inflate.h"

namespace sorvex {

namespace {

constexpr size_t kSniff = 10;

// A pipe's first bytes, copied by tee() into a pipe of our own and read from
// there, so that the input pipe still holds them. Waits until kSniff bytes
// are there or the writer is gone; returns how many were had.
size_t peek_pipe(int fd, unsigned char *p) {
  int scratch[2];
  if (::pipe2(scratch, O_CLOEXEC) != 0) return 0;
  size_t got = 0;
  for (int tries = 0; tries < 10000; tries++) {
    ssize_t t = ::tee(fd, scratch[1], kSniff, 0);
    if (t < 0 && errno == EINTR) continue;
    if (t <= 0) break;
    ssize_t r;
    do r = ::read(scratch[0], p, static_cast<size_t>(t));
    while (r < 0 && errno == EINTR);
    got = r > 0 ? static_cast<size_t>(r) : 0;
    if (got >= kSniff) break;
    // Fewer than asked: more may come, unless the writer has closed.
    pollfd pf{fd, 0, 0};
    if (::poll(&pf, 1, 0) > 0 && (pf.revents & POLLHUP)) {
      // All that will come is there now; take it once more.
      t = ::tee(fd, scratch[1], kSniff, 0);
      if (t > 0) {
        do r = ::read(scratch[0], p, static_cast<size_t>(t));
        while (r < 0 && errno == EINTR);
        if (r > 0) got = static_cast<size_t>(r);
      }
      break;
    }
    ::usleep(1000);
  }
  ::close(scratch[0]);
  ::close(scratch[1]);
  return got;
}

bool starts(const unsigned char *p, size_t n, const char *magic, size_t m) {
  return n >= m && std::memcmp(p, magic, m) == 0;
}

}  // namespace

Compression sniff_compression(int fd) {
  unsigned char p[kSniff];
  ssize_t r;
  size_t n = 0;
  while (n < kSniff) {
    do r = ::pread(fd, p + n, kSniff - n, static_cast<off_t>(n));
    while (r < 0 && errno == EINTR);
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  if (r < 0 && errno == ESPIPE) n = peek_pipe(fd, p);
  // bzip2: "BZh", the block size digit, then a block's magic or, for an
  // empty stream, the end-of-stream magic.
  if (n >= 10 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9' &&
      (starts(p + 4, n - 4, "\x31\x41\x59\x26\x53\x59", 6) ||
       starts(p + 4, n - 4, "\x17\x72\x45\x38\x50\x90", 6)))
    return Compression::bzip2;
  if (starts(p, n, "\xfd" "7zXZ\0", 6)) return Compression::xz;
  // zstd: a frame, or a skippable frame (magic 0x184D2A5?, little-endian).
  if (starts(p, n, "\x28\xb5\x2f\xfd", 4) ||
      (n >= 4 && (p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18))
    return Compression::zstd;
  return Compression::gzip_or_plain;
}

const char *compression_name(Compression c) {
  switch (c) {
    case Compression::bzip2:
      return "bzip2";
    case Compression::xz:
      return "xz";
    case Compression::zstd:
      return "zstd";
    default:
      return "gzip";
  }
}

std::unique_ptr<Inflate> open_decompressor(int fd, Compression c, unsigned threads) {
  switch (c) {
    case Compression::bzip2:
      return open_bzip2(fd, threads);
    case Compression::xz:
      return open_xz(fd, threads);
    case Compression::zstd:
      return open_zstd(fd, threads);
    default:
      return nullptr;
  }
}

std::unique_ptr<Inflate> open_input(int fd, Compression c, unsigned threads) {
  if (c != Compression::gzip_or_plain) return open_decompressor(fd, c, threads);
  if (threads > 1) return std::make_unique<ParallelInflate>(fd, fastest_inflate(), threads);
  return open_inflate(fd, fastest_inflate());
}

std::string decompressor_libraries() {
  // The libraries linked at run time, which may be newer than the headers.
  std::string bz = BZ2_bzlibVersion();
  bz = bz.substr(0, bz.find(','));
  return "libbz2 " + bz + ", liblzma " + lzma_version_string() + ", libzstd " +
         ZSTD_versionString();
}

}  // namespace sorvex
