#include "forward_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sorvex {

// The buffer grows with what is read, not with what is asked for: a part
// that claims more than the file holds costs what the file holds.
bool ForwardReader::want(size_t n) {
  while (end_ - pos_ < n && !eof_) {
    if (cap_ - end_ < kRead) {
      size_t held = end_ - pos_;
      if (cap_ - held < 2 * kRead) {
        size_t c = std::max(held + 2 * kRead, cap_ * 2);
        std::unique_ptr<unsigned char[]> b(new unsigned char[c]);
        if (held) std::memcpy(b.get(), buf_.get() + pos_, held);
        buf_ = std::move(b);
        cap_ = c;
      } else if (held) {
        std::memmove(buf_.get(), buf_.get() + pos_, held);
      }
      base_ += pos_;
      pos_ = 0;
      end_ = held;
    }
    ssize_t r;
    do r = ::read(fd_, buf_.get() + end_, std::min(cap_ - end_, kRead));
    while (r < 0 && errno == EINTR);
    if (r < 0) {
      error_ = std::strerror(errno);
      return false;
    }
    if (r == 0) eof_ = true;
    end_ += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace sorvex
