// A file read front to back into a buffer that keeps what is not yet taken:
// the framing of the bzip2 and xz readers looks ahead in it and takes their
// parts whole. Works on pipes as on files.
#ifndef SORVEX_FORWARD_READER_H
#define SORVEX_FORWARD_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sorvex {

class ForwardReader {
 public:
  explicit ForwardReader(int fd) : fd_(fd) {}
  // Reads until at least n bytes lie after the cursor or the file ends;
  // false when a read fails (error() then says why).
  bool want(size_t n);
  const unsigned char *data() const { return buf_.get() + pos_; }
  size_t avail() const { return end_ - pos_; }
  void skip(size_t n) { pos_ += n; }
  // The file offset of the cursor.
  uint64_t offset() const { return base_ + pos_; }
  // Whether the file has ended (the bytes after the cursor are all of it).
  bool ended() const { return eof_; }
  const std::string &error() const { return error_; }

 private:
  static constexpr size_t kRead = size_t{1} << 20;
  int fd_;
  std::unique_ptr<unsigned char[]> buf_;
  size_t cap_ = 0, pos_ = 0, end_ = 0;
  uint64_t base_ = 0;  // the file offset of buf_[0]
  bool eof_ = false;
  std::string error_;
};

}  // namespace sorvex

#endif
