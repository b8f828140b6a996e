// A file held open across the passes that read it: each pass reads the same
// file (the same inode) through a descriptor of its own, and can check that
// the file is still as the first pass found it.
#ifndef SORVEX_HELD_FILE_H
#define SORVEX_HELD_FILE_H

#include <cstdint>
#include <string>

namespace sorvex {

// What fstat() tells of a file that changes when it is written.
struct FileState {
  uint64_t dev = 0, inode = 0, size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0;
  int64_t ctime_sec = 0, ctime_nsec = 0;
};

class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile &) = delete;
  HeldFile &operator=(const HeldFile &) = delete;
  HeldFile(HeldFile &&o) noexcept;
  HeldFile &operator=(HeldFile &&o) noexcept;

  // Opens path for reading and notes its state; false with the system's
  // reason in error ("it is a directory" for one). A file held before is
  // closed first.
  bool open(const std::string &path, std::string &error);
  bool is_open() const { return fd_ >= 0; }
  // The held descriptor, which the passes do not read themselves
  // (reopen_descriptor() gives each its own); -1 when none is held.
  int fd() const { return fd_; }
  // As open() found it.
  const FileState &state() const { return state_; }
  // Whether the file is still as open() found it: the same size and the
  // same change and modification times. False also when fstat() fails.
  bool unchanged() const;
  // The CRC-32 of the file's first and last `block` bytes (of the whole
  // file when it is shorter than two blocks), read where they lie; false
  // when they cannot be read.
  bool ends_checksum(uint32_t &crc, uint64_t block = 1 << 16) const;

 private:
  int fd_ = -1;
  FileState state_;
};

// A new descriptor (close-on-exec) on the file that fd is open on, read from
// its start: opened anew through /proc/self/fd, so that it has its own
// offset, or, where that fails, a duplicate of fd put back at offset 0 (which
// then shares its offset with fd). -1 with errno set when neither can be had.
int reopen_descriptor(int fd);

}  // namespace sorvex

#endif
