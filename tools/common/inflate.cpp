#include "inflate.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "inflate_framing.h"

namespace sorvex {

// The input buffers start zeroed: the bytes an engine may look at past those
// read are then the same on every run, and what it hands out before damaged
// data does not depend on what the heap held before.
FramedInflate::FramedInflate(int fd, uint64_t at)
    : fd_(fd),
      buf_(new unsigned char[kPiece]()),
      file_pos_(at),
      mode_(at > 0 ? Mode::between : Mode::start) {
  consumed_ = at;
}

long FramedInflate::fail(InflateFault fault, const char *what) {
  fault_ = fault;
  error_ = what;
  mode_ = Mode::failed;
  consumed_ = file_pos_ - avail_;
  return -1;
}

// Reads until at least want bytes are unread or the file ends; false on a
// failed read, with error_ set.
bool FramedInflate::fill(size_t want) {
  while (avail_ < want && !eof_) {
    if (at_ + avail_ == kPiece || (avail_ == 0 && at_ > 0)) {
      std::memmove(buf_.get(), buf_.get() + at_, avail_);
      at_ = 0;
    }
    ssize_t r;
    do r = ::read(fd_, buf_.get() + at_ + avail_, kPiece - at_ - avail_);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
      fail(InflateFault::read_error, std::strerror(errno));
      return false;
    }
    if (r == 0) eof_ = true;
    avail_ += static_cast<size_t>(r);
    file_pos_ += static_cast<uint64_t>(r);
  }
  return true;
}

long FramedInflate::read(char *out, size_t n) {
  n = std::min<size_t>(n, 1u << 30);
  for (;;) {
    switch (mode_) {
      case Mode::failed:
        return -1;
      case Mode::done:
        return 0;
      case Mode::start:
      case Mode::between: {
        if (!fill(2)) return -1;
        const unsigned char *p = buf_.get() + at_;
        if (avail_ >= 2 && p[0] == 0x1f && p[1] == 0x8b) {
          member_start_ = file_pos_ - avail_;
          begin_member();
          mode_ = Mode::member;
        } else if (mode_ == Mode::start) {
          // As zlib reads it: a file that does not open with the gzip magic
          // is taken as it stands.
          mode_ = Mode::plain;
        } else if (avail_ == 0) {
          mode_ = Mode::done;
        } else {
          // zlib's reader ignores these bytes; they may be examples
          // appended to a gzip file, which must not go unread.
          consumed_ = file_pos_ - avail_;
          error_ = "data at offset " + std::to_string(consumed_) +
                   ", after the end of the gzip data, is not a gzip member";
          fault_ = InflateFault::trailing_data;
          mode_ = Mode::failed;
          return -1;
        }
        break;
      }
      case Mode::plain: {
        if (avail_ == 0 && !fill(1)) return -1;
        if (avail_ == 0) {
          mode_ = Mode::done;
          break;
        }
        size_t k = std::min(avail_, n);
        std::memcpy(out, buf_.get() + at_, k);
        at_ += k;
        avail_ -= k;
        consumed_ = file_pos_ - avail_;
        return static_cast<long>(k);
      }
      case Mode::member: {
        if (pending_damage_) {
          mode_ = Mode::failed;
          return -1;
        }
        if (avail_ == 0 && !fill(1)) return -1;
        Step s = inflate(buf_.get() + at_, avail_, out, n);
        at_ += s.used;
        avail_ -= s.used;
        consumed_ = file_pos_ - avail_;
        if (s.damaged) {
          fault_ = s.cut_short ? InflateFault::cut_short : InflateFault::damaged;
          if (s.produced == 0) {
            mode_ = Mode::failed;
            return -1;
          }
          pending_damage_ = true;
          return static_cast<long>(s.produced);
        }
        if (s.member_end) mode_ = Mode::between;
        if (s.produced > 0) return static_cast<long>(s.produced);
        if (!s.member_end && s.used == 0 && avail_ == 0 && eof_) {
          return fail(InflateFault::cut_short, "unexpected end of file");
        }
        if (!s.member_end && s.used == 0 && avail_ > 0 && !fill(avail_ + 1)) return -1;
        if (!s.member_end && s.used == 0 && avail_ > 0 && eof_) {
          return fail(InflateFault::cut_short, "unexpected end of file");
        }
        break;
      }
    }
  }
}

namespace {

class ZlibInflate : public FramedInflate {
  z_stream z_;

 public:
  ZlibInflate(int fd, uint64_t at) : FramedInflate(fd, at) {
    std::memset(&z_, 0, sizeof z_);
    // 16 + 15: a gzip wrapper and the largest window.
    if (inflateInit2(&z_, 16 + 15) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibInflate() override { inflateEnd(&z_); }

 protected:
  void begin_member() override { inflateReset(&z_); }

  Step inflate(const unsigned char *in, size_t avail, char *out, size_t n) override {
    Step s;
    z_.next_in = const_cast<unsigned char *>(in);
    z_.avail_in = static_cast<uInt>(std::min<size_t>(avail, 1u << 30));
    z_.next_out = reinterpret_cast<unsigned char *>(out);
    z_.avail_out = static_cast<uInt>(n);
    uInt given = z_.avail_in;
    int r = ::inflate(&z_, Z_NO_FLUSH);
    s.produced = n - z_.avail_out;
    s.used = given - z_.avail_in;
    if (r == Z_STREAM_END) {
      s.member_end = true;
    } else if (r == Z_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      error_ = z_.msg ? z_.msg : "compressed data error";
      s.damaged = true;
    }
    return s;
  }
};

class ZlibRawInflater : public RawInflater {
  z_stream z_;

 public:
  ZlibRawInflater() {
    std::memset(&z_, 0, sizeof z_);
    if (inflateInit2(&z_, -15) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibRawInflater() override { inflateEnd(&z_); }

  bool inflate(const unsigned char *in, size_t n, char *out, size_t out_n) override {
    if (n > (1u << 30) || out_n > (1u << 30)) return false;
    inflateReset(&z_);
    unsigned char none;  // zlib wants somewhere to write, even nothing
    z_.next_in = const_cast<unsigned char *>(in);
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = out_n > 0 ? reinterpret_cast<unsigned char *>(out) : &none;
    z_.avail_out = static_cast<uInt>(out_n);
    int r = ::inflate(&z_, Z_FINISH);
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    return r == Z_STREAM_END && z_.avail_in == 0 && z_.avail_out == 0;
  }
};

}  // namespace

std::unique_ptr<Inflate> make_zlib_inflate(int fd, uint64_t at) {
  return std::make_unique<ZlibInflate>(fd, at);
}

std::unique_ptr<RawInflater> make_zlib_raw_inflater() {
  return std::make_unique<ZlibRawInflater>();
}

struct ZlibReplay::State {
  z_stream z;
};

ZlibReplay::ZlibReplay(int fd, uint64_t start, uint64_t skip)
    : fd_(fd), at_(start), skip_(skip), in_(new unsigned char[1 << 16]()), z_(new State) {
  std::memset(&z_->z, 0, sizeof z_->z);
  if (inflateInit2(&z_->z, 16 + 15) != Z_OK) throw std::bad_alloc();
  // A descriptor that cannot be read at an offset cannot replay.
  unsigned char probe;
  usable_ = ::pread(fd_, &probe, 1, static_cast<off_t>(at_)) == 1;
}

ZlibReplay::~ZlibReplay() { inflateEnd(&z_->z); }

bool ZlibReplay::refill() {
  ssize_t r;
  do r = ::pread(fd_, in_.get(), 1 << 16, static_cast<off_t>(at_));
  while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  at_ += static_cast<uint64_t>(r);
  z_->z.next_in = in_.get();
  z_->z.avail_in = static_cast<uInt>(r);
  return true;
}

size_t ZlibReplay::read(char *out, size_t n) {
  z_stream &z = z_->z;
  char scratch[1 << 12];
  while (!ended_) {
    // At the end of the file zlib may still have bits in hand to make
    // output from, or damage to find in them.
    const bool at_end = z.avail_in == 0 && !refill();
    bool skipping = skip_ > 0;
    z.next_out = reinterpret_cast<unsigned char *>(skipping ? scratch : out);
    z.avail_out = static_cast<uInt>(skipping ? std::min<uint64_t>(skip_, sizeof scratch) : n);
    uInt room = z.avail_out;
    int r = ::inflate(&z, Z_NO_FLUSH);
    size_t made = room - z.avail_out;
    if (r == Z_MEM_ERROR) throw std::bad_alloc();
    if (r == Z_BUF_ERROR && at_end && made == 0) {
      error_ = "unexpected end of file";
      cut_short_ = true;
      ended_ = true;
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      // The end of the member or its damage: zlib's words for it, if any.
      if (r != Z_STREAM_END) error_ = z.msg ? z.msg : "compressed data error";
      ended_ = true;
    }
    if (skipping) {
      skip_ -= made;
    } else if (made > 0) {
      return made;
    }
  }
  return 0;
}

std::unique_ptr<Inflate> open_inflate(int fd, InflateEngine engine, uint64_t at) {
  if (engine == InflateEngine::isal)
    if (std::unique_ptr<Inflate> i = make_isal_inflate(fd, at)) return i;
  return make_zlib_inflate(fd, at);
}

InflateEngine fastest_inflate() {
  return *isal_library() ? InflateEngine::isal : InflateEngine::zlib;
}

std::string inflate_libraries() {
  // zlibVersion() is the library linked at run time, which may be newer than
  // the header the program was built with.
  std::string s = std::string("zlib ") + zlibVersion();
  if (*isal_library()) s += std::string(", ") + isal_library();
  return s;
}

}  // namespace sorvex
