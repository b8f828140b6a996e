/*
 * Hands out a file's bytes, inflating them when the first two are the gzip magic. The first read
 * settles the form, fill tops up the buffer, and both forms take what is held from pos_ onwards.
 * status_ leaves more once, at the end or on a failure, and later reads then return 0.
 */
#include "gzip_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

// At least 2 bytes, so that the magic fits in the buffer whole.
GzipInput::GzipInput(size_t buffer_bytes)
    : size_(std::max<size_t>(buffer_bytes, 2)), buf_(new unsigned char[size_]) {}

GzipInput::~GzipInput() {
  if (zlib_ready_) inflateEnd(&z_);
  if (fd_ >= 0) ::close(fd_);
}

bool GzipInput::open(const std::string &path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

size_t GzipInput::fail(Status s, std::string reason) {
  status_ = s;
  reason_ = std::move(reason);
  return 0;
}

// Moves what is held to the front and reads behind it.
bool GzipInput::fill() {
  if (eof_ || status_ != Status::more) return false;
  if (pos_ > 0) {
    // consumed_ is the file offset of buf_[0], so consumed_ + pos_ still names the next unused
    // byte after the move.
    consumed_ += pos_;
    std::memmove(buf_.get(), buf_.get() + pos_, held());
    len_ -= pos_;
    pos_ = 0;
  }
  for (;;) {
    // Callers hold fewer than 2 bytes here, so there is room left; a request for 0 bytes would
    // look like the end of the file.
    ssize_t r = ::read(fd_, buf_.get() + len_, size_ - len_);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      fail(Status::read_error, std::strerror(errno));
      return false;
    }
    if (r == 0) {
      eof_ = true;
      return false;
    }
    len_ += static_cast<size_t>(r);
    return true;
  }
}

size_t GzipInput::read(char *p, size_t n) {
  if (status_ != Status::more || n == 0) return 0;
  if (form_ == Form::unknown) {
    // Two bytes tell a gzip file, as zlib tells it; a shorter file is plain.
    while (held() < 2 && fill()) {
    }
    if (status_ != Status::more) return 0;
    bool gzip = held() >= 2 && buf_[pos_] == 0x1f && buf_[pos_ + 1] == 0x8b;
    form_ = gzip ? Form::gzip : Form::plain;
    if (gzip) {
      std::memset(&z_, 0, sizeof z_);
      // 15 is the largest window; adding 16 makes zlib expect the gzip header and trailer.
      int r = inflateInit2(&z_, 15 + 16);
      if (r == Z_MEM_ERROR) throw std::bad_alloc();
      if (r != Z_OK) return fail(Status::bad_data, "cannot start decompressing");
      zlib_ready_ = true;
    }
  }

  if (form_ == Form::plain) {
    // The bytes read to look for the magic go out first; later reads bypass the buffer.
    if (held() == 0) {
      // Straight into p: nothing to decompress.
      for (;;) {
        ssize_t r = ::read(fd_, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail(Status::read_error, std::strerror(errno));
        if (r == 0) {
          status_ = Status::end;
          return 0;
        }
        consumed_ += static_cast<uint64_t>(r);
        return static_cast<size_t>(r);
      }
    }
    size_t k = std::min(n, held());
    std::memcpy(p, buf_.get() + pos_, k);
    pos_ += k;
    return k;
  }

  size_t out = 0;
  while (out < n) {
    if (member_ended_) {
      while (held() < 2 && fill()) {
      }
      if (status_ != Status::more) break;
      if (held() == 0) {
        // No bytes after a finished member is the only clean end of gzip data.
        status_ = Status::end;
        break;
      }
      if (held() < 2 || buf_[pos_] != 0x1f || buf_[pos_ + 1] != 0x8b) {
        fail(Status::trailing_data, "data at offset " + std::to_string(consumed_ + pos_) +
                                        ", after the end of the gzip data, is not a gzip member");
        break;
      }
      inflateReset(&z_);
      member_ended_ = false;
    }
    if (held() == 0 && !fill()) {
      // status_ is still more when fill met the end of the file rather than a read error.
      if (status_ == Status::more) fail(Status::cut_short, "unexpected end of file");
      break;
    }
    z_.next_in = buf_.get() + pos_;
    z_.avail_in = static_cast<uInt>(std::min<size_t>(held(), UINT32_MAX));
    z_.next_out = reinterpret_cast<Bytef *>(p + out);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n - out, UINT32_MAX));
    uInt in_before = z_.avail_in, out_before = z_.avail_out;
    int r = inflate(&z_, Z_NO_FLUSH);
    // zlib counts both avail fields down: with 100 bytes given and 30 left, pos_ moves by 70.
    pos_ += in_before - z_.avail_in;
    out += out_before - z_.avail_out;
    if (r == Z_STREAM_END) {
      member_ended_ = true;
    } else if (r == Z_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR) {
      fail(Status::bad_data, z_.msg ? z_.msg : "compressed data error");
      break;
    }
    // Z_OK or Z_BUF_ERROR: more input or more room is needed, as the loop sees.
  }
  // Fewer than n bytes means status_ is already set; what was inflated before a failure still goes
  // out, and the next call returns 0.
  return out;
}
