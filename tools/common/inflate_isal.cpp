#include <isa-l.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "crc32_fast.h"
#include "inflate_framing.h"

namespace sorvex {

namespace {

// zlib's words for what ISA-L reports, where the member cannot be read again
// for zlib to name the damage itself.
const char *isal_damage(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block type";
    case ISAL_INVALID_SYMBOL:
      return "invalid code lengths set";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER:
      return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
      return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM:
      return "incorrect data check";
    default:
      return "compressed data error";
  }
}

class IsalInflate : public FramedInflate {
  // Some 40 KB of tables and the window: on the heap, made once, zeroed, so
  // that bytes ISA-L hands out from damaged data do not depend on what the
  // heap held before.
  std::unique_ptr<inflate_state> st_;
  uint64_t member_out_ = 0;  // bytes of the member handed out
  // After damage: zlib inflates the member again, for its bytes before the
  // damage (ISA-L may hold some it had not handed out) and its words.
  std::unique_ptr<ZlibReplay> replay_;
  int damage_ = 0;
  bool header_checked_ = false;

 public:
  IsalInflate(int fd, uint64_t at) : FramedInflate(fd, at), st_(new inflate_state()) {
    isal_inflate_init(st_.get());
  }

 protected:
  void begin_member() override {
    isal_inflate_reset(st_.get());
    st_->crc_flag = ISAL_GZIP;
    member_out_ = 0;
    header_checked_ = false;
  }

  Step replay(char *out, size_t n) {
    Step s;
    s.produced = replay_->read(out, n);
    if (s.produced == 0) {
      error_ = replay_->error().empty() ? isal_damage(damage_) : replay_->error();
      s.damaged = true;
      s.cut_short = replay_->cut_short();
    }
    return s;
  }

  Step inflate(const unsigned char *in, size_t avail, char *out, size_t n) override {
    if (replay_) return replay(out, n);
    Step s;
    if (!header_checked_) {
      // zlib refuses a member whose reserved flag bits are set, which ISA-L
      // reads; ISA-L tells the header's other defects itself.
      if (avail < 4) return s;  // more input, or data cut short
      header_checked_ = true;
      if (in[2] == 8 && (in[3] & 0xe0)) {
        error_ = "unknown header flags set";
        s.damaged = true;
        return s;
      }
    }
    inflate_state &st = *st_;
    st.next_in = const_cast<unsigned char *>(in);
    st.avail_in = static_cast<uint32_t>(std::min<size_t>(avail, 1u << 30));
    st.next_out = reinterpret_cast<unsigned char *>(out);
    st.avail_out = static_cast<uint32_t>(n);
    uint32_t given = st.avail_in;
    int r = isal_inflate(&st);
    s.produced = n - st.avail_out;
    s.used = given - st.avail_in;
    if (r < 0) {
      damage_ = r;
      // What ISA-L made in the call that met the damage is not zlib's: zlib
      // makes the member's bytes again from those handed out before it.
      replay_ = std::make_unique<ZlibReplay>(fd_, member_start_, member_out_);
      if (replay_->usable()) {
        Step z = replay(out, n);
        z.used = s.used;
        return z;
      }
      member_out_ += s.produced;
      error_ = isal_damage(r);
      s.damaged = true;
      return s;
    }
    member_out_ += s.produced;
    if (st.block_state == ISAL_BLOCK_FINISH) {
      s.member_end = true;
    }
    return s;
  }
};

class IsalRawInflater : public RawInflater {
  std::unique_ptr<inflate_state> st_;

 public:
  IsalRawInflater() : st_(new inflate_state()) { isal_inflate_init(st_.get()); }

  bool inflate(const unsigned char *in, size_t n, char *out, size_t out_n) override {
    if (n > (1u << 30) || out_n > (1u << 30)) return false;
    inflate_state &st = *st_;
    isal_inflate_reset(&st);
    st.crc_flag = ISAL_DEFLATE;
    st.next_in = const_cast<unsigned char *>(in);
    st.avail_in = static_cast<uint32_t>(n);
    st.next_out = reinterpret_cast<unsigned char *>(out);
    st.avail_out = static_cast<uint32_t>(out_n);
    int r = isal_inflate(&st);
    // At the end of the stream ISA-L gives back the whole bytes it read
    // past it, so a stream that ends early leaves input.
    return r == ISAL_DECOMP_OK && st.block_state == ISAL_BLOCK_FINISH && st.avail_in == 0 &&
           st.avail_out == 0;
  }
};

}  // namespace

std::unique_ptr<Inflate> make_isal_inflate(int fd, uint64_t at) {
  return std::make_unique<IsalInflate>(fd, at);
}

std::unique_ptr<RawInflater> make_isal_raw_inflater() {
  return std::make_unique<IsalRawInflater>();
}

const char *isal_library() {
  static const std::string name = "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." +
                                  std::to_string(ISAL_MINOR_VERSION);
  return name.c_str();
}

uint32_t crc32_fast(uint32_t crc, const void *p, size_t n) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char *>(p), n);
}

}  // namespace sorvex
