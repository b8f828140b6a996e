// zstd files read by libzstd's streaming decoder, frame after frame; with
// threads, on a thread of its own a few blocks ahead of the reader (the
// library decodes a frame on one thread). The decoder is given its input a
// block at a time, the blocks found by their headers, and writes into a
// buffer of its own: damage is then named by the end of the block it lies
// in, whatever the reader asks for.
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "compression.h"
#include "read_ahead_inflate.h"

namespace sorvex {

namespace {

constexpr size_t kIn = size_t{1} << 18;
constexpr uint64_t kUnknown = UINT64_MAX;

bool skippable(const unsigned char *p) {
  return (p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18;
}
bool frame_magic(const unsigned char *p) {
  return (p[0] == 0x28 && p[1] == 0xb5 && p[2] == 0x2f && p[3] == 0xfd) || skippable(p);
}

uint64_t le(const unsigned char *p, unsigned n) {
  uint64_t v = 0;
  for (unsigned k = n; k-- > 0;) v = v << 8 | p[k];
  return v;
}

class ZstdInflate : public Inflate {
 public:
  explicit ZstdInflate(int fd)
      : fd_(fd),
        ds_(ZSTD_createDStream()),
        in_(new unsigned char[kIn]),
        out_cap_(ZSTD_DStreamOutSize()),
        out_(new char[out_cap_]) {
    if (!ds_) throw std::bad_alloc();
  }
  ~ZstdInflate() override { ZSTD_freeDStream(ds_); }

  long read(char *out, size_t n) override {
    for (;;) {
      if (out_at_ < out_len_) {
        size_t k = std::min(n, out_len_ - out_at_);
        std::memcpy(out, out_.get() + out_at_, k);
        out_at_ += k;
        return static_cast<long>(k);
      }
      if (failed_) return -1;
      if (done_) return 0;
      step();
    }
  }

 private:
  // What the bytes at the next boundary are.
  enum class Next { frame, block, frame_end };
  int fd_;
  ZSTD_DStream *ds_;
  std::unique_ptr<unsigned char[]> in_;
  size_t in_at_ = 0, in_len_ = 0;
  uint64_t in_base_ = 0;  // the file offset of in_[0]
  bool eof_ = false;
  size_t out_cap_;
  std::unique_ptr<char[]> out_;
  size_t out_at_ = 0, out_len_ = 0;
  Next next_ = Next::frame;
  uint64_t boundary_ = 0;  // the input given to the decoder ends here for now
  bool checksum_ = false;  // the frame ends with one
  bool done_ = false, failed_ = false;

  uint64_t at() const { return in_base_ + in_at_; }

  void fail(InflateFault f, const std::string &why) {
    fault_ = f;
    error_ = why;
    failed_ = true;
    consumed_ = at();
  }

  // Reads until want bytes are unread or the file ends; false on a failed read.
  bool fill(size_t want) {
    while (in_len_ - in_at_ < want && !eof_) {
      if (in_at_ > 0) {
        std::memmove(in_.get(), in_.get() + in_at_, in_len_ - in_at_);
        in_base_ += in_at_;
        in_len_ -= in_at_;
        in_at_ = 0;
      }
      ssize_t r;
      do r = ::read(fd_, in_.get() + in_len_, kIn - in_len_);
      while (r < 0 && errno == EINTR);
      if (r < 0) {
        fail(InflateFault::read_error, std::strerror(errno));
        return false;
      }
      if (r == 0) eof_ = true;
      in_len_ += static_cast<size_t>(r);
    }
    return true;
  }

  // At a boundary: the frame header and first block, or the next block, up
  // to the next boundary. Where a header cannot be read, the decoder is given
  // all there is and tells what is wrong.
  void next_boundary() {
    const unsigned char *p = in_.get() + in_at_;
    size_t n = in_len_ - in_at_;
    boundary_ = kUnknown;
    if (next_ == Next::frame) {
      if (n >= 8 && skippable(p)) {
        boundary_ = at() + 8 + le(p + 4, 4);
        next_ = Next::frame_end;
        return;
      }
      if (n < 5) return;
      unsigned fhd = p[4];
      static const unsigned did[4] = {0, 1, 2, 4};
      unsigned single = fhd >> 5 & 1, fcs = fhd >> 6;
      unsigned head = 5 + (single ? 0 : 1) + did[fhd & 3] +
                      (fcs == 0 ? single : fcs == 1 ? 2u : fcs == 2 ? 4u : 8u);
      checksum_ = fhd >> 2 & 1;
      if (n < head + 3) return;
      block_at(p + head, at() + head);
      return;
    }
    if (next_ == Next::block && n >= 3) block_at(p, at());
  }

  void block_at(const unsigned char *h, uint64_t offset) {
    uint32_t v = static_cast<uint32_t>(le(h, 3));
    unsigned type = v >> 1 & 3;
    uint64_t size = v >> 3;
    if (type == 3) return;  // reserved: the decoder's to refuse
    boundary_ = offset + 3 + (type == 1 ? 1 : size);
    next_ = Next::block;
    if (v & 1) {
      if (checksum_) boundary_ += 4;
      next_ = Next::frame_end;
    }
  }

  // Decodes into out_ once, or ends the data.
  void step() {
    out_at_ = out_len_ = 0;
    if (next_ == Next::frame && at() == boundary_) {
      if (!fill(4)) return;
      size_t left = in_len_ - in_at_;
      if (left == 0) {
        done_ = true;
        consumed_ = at();
        return;
      }
      if (left < 4 || !frame_magic(in_.get() + in_at_)) {
        fail(InflateFault::trailing_data,
             "data at offset " + std::to_string(at()) +
                 ", after the end of the zstd data, is not a zstd frame");
        return;
      }
    }
    if (at() == boundary_ && next_ != Next::frame_end) {
      if (!fill(32)) return;
      next_boundary();
    }
    if (in_at_ == in_len_ && !fill(1)) return;
    size_t before = in_at_;
    size_t given = boundary_ == kUnknown || boundary_ < in_base_
                       ? in_len_
                       : static_cast<size_t>(std::min<uint64_t>(in_len_, boundary_ - in_base_));
    ZSTD_inBuffer ib{in_.get(), given, in_at_};
    ZSTD_outBuffer ob{out_.get(), out_cap_, 0};
    size_t r = ZSTD_decompressStream(ds_, &ob, &ib);
    in_at_ = ib.pos;
    out_len_ = ob.pos;
    consumed_ = at();
    if (ZSTD_isError(r)) {
      if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      out_len_ = 0;
      uint64_t found = std::min(boundary_, in_base_ + std::max(given, in_at_));
      fail(InflateFault::damaged, "zstd data is damaged at offset " + std::to_string(found) +
                                      " (" + ZSTD_getErrorName(r) + ")");
      return;
    }
    if (r == 0) {
      // The frame is whole: the next one starts here.
      next_ = Next::frame;
      boundary_ = at();
      return;
    }
    if (ob.pos == 0 && ib.pos == before) {
      if (in_at_ == in_len_ && eof_) {
        fail(InflateFault::cut_short, "the file ends at offset " + std::to_string(at()));
      } else if (at() == boundary_) {
        // The decoder wants more than the header said: give it all.
        boundary_ = kUnknown;
      }
    }
  }
};

}  // namespace

std::unique_ptr<Inflate> open_zstd(int fd, unsigned threads) {
  std::unique_ptr<Inflate> z = std::make_unique<ZstdInflate>(fd);
  if (threads > 1) z = read_ahead(std::move(z), size_t{1} << 20, 4);
  return z;
}

}  // namespace sorvex
