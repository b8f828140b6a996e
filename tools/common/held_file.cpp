/*
 * Holds one read-only descriptor together with the fstat() snapshot taken when it was opened.
 * Later checks run fstat() on that descriptor, not the path, so a file renamed over the path goes
 * unnoticed while a write to the held inode shows. The checksum takes its size from the snapshot,
 * so open() has to succeed first.
 */
#include "held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "crc32_fast.h"

namespace sorvex {

namespace {

FileState state_of(const struct stat &st) {
  FileState s;
  s.dev = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  s.ctime_sec = static_cast<int64_t>(st.st_ctim.tv_sec);
  s.ctime_nsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return s;
}

// pread() leaves the descriptor's offset alone. Short reads are continued, and the file ending
// before n bytes counts as failure, with errno not set by it.
bool read_at(int fd, char *p, uint64_t n, uint64_t off) {
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    off += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

HeldFile::~HeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so that only one object closes the descriptor.
HeldFile::HeldFile(HeldFile &&o) noexcept : fd_(o.fd_), state_(o.state_) { o.fd_ = -1; }

HeldFile &HeldFile::operator=(HeldFile &&o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    state_ = o.state_;
    o.fd_ = -1;
  }
  return *this;
}

bool HeldFile::open(const std::string &path, std::string &error) {
  if (fd_ >= 0) ::close(fd_);
  state_ = FileState();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    error = std::strerror(errno);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "it is a directory";
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  state_ = state_of(st);
  return true;
}

bool HeldFile::unchanged() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  FileState now = state_of(st);
  // Device and inode need no comparing, as the descriptor stays on one inode. The change time also
  // catches a write whose modification time was set back.
  return now.size == state_.size && now.ctime_sec == state_.ctime_sec &&
         now.ctime_nsec == state_.ctime_nsec && now.mtime_sec == state_.mtime_sec &&
         now.mtime_nsec == state_.mtime_nsec;
}

bool HeldFile::ends_checksum(uint32_t &crc, uint64_t block) const {
  crc = 0;
  if (fd_ < 0) return false;
  const uint64_t size = state_.size;
  // The first block, then the last one where it does not overlap the first.
  const uint64_t head = std::min(size, block);
  // With 64 KiB blocks, a 100000-byte file gives head 65536 and tail_from 65536, so the tail is
  // the other 34464 bytes and none is summed twice.
  const uint64_t tail_from = std::max(head, size > block ? size - block : 0);
  std::vector<char> buf(static_cast<size_t>(std::max(head, size - tail_from)));
  if (!read_at(fd_, buf.data(), head, 0)) return head == 0;
  crc = crc32_fast(crc, buf.data(), static_cast<size_t>(head));
  if (!read_at(fd_, buf.data(), size - tail_from, tail_from)) return size == tail_from;
  crc = crc32_fast(crc, buf.data(), static_cast<size_t>(size - tail_from));
  return true;
}

int reopen_descriptor(int fd) {
  struct stat held, st;
  if (fstat(fd, &held) != 0) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int r = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (r >= 0) {
    if (fstat(r, &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino) return r;
    ::close(r);
  }
  r = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // A pipe cannot seek, so the failure counts only for a regular file.
  if (r >= 0 && lseek(r, 0, SEEK_SET) != 0 && S_ISREG(held.st_mode)) {
    int e = errno;
    ::close(r);
    errno = e;
    return -1;
  }
  return r;
}

}  // namespace sorvex
