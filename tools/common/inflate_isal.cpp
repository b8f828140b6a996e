#include <isa-l.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "crc32_fast.h"
#include "deflate_header.h"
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

// Moves a byte of input into ISA-L's bit buffer while it holds fewer than
// three bits, so that the next block's BFINAL bit is there to change.
bool hold_block_type(inflate_state &st) {
  if (st.read_in_length >= 3) return true;
  if (st.avail_in == 0) return false;
  st.read_in |= uint64_t{*st.next_in} << st.read_in_length;
  st.read_in_length += 8;
  st.next_in++;
  st.avail_in--;
  return true;
}

// The damage code for a block header that zlib refuses and ISA-L would take.
constexpr int refused_header = -100;

uint32_t le32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Starts ISA-L again at the header of the block after the one it has
// finished, its window the last bytes of output: window bytes at window_at.
void restart(inflate_state &st, const unsigned char *window_at, size_t window) {
  const uint64_t read_in = st.read_in;
  const int32_t read_in_length = st.read_in_length;
  unsigned char *next_in = st.next_in, *next_out = st.next_out;
  const uint32_t avail_in = st.avail_in, avail_out = st.avail_out;
  isal_inflate_reset(&st);
  st.crc_flag = ISAL_DEFLATE;
  if (window > 0)
    isal_inflate_set_dict(&st, const_cast<unsigned char *>(window_at),
                          static_cast<uint32_t>(window));
  st.read_in = read_in;
  st.read_in_length = read_in_length;
  st.next_in = next_in;
  st.avail_in = avail_in;
  st.next_out = next_out;
  st.avail_out = avail_out;
}

// Checks the header of the block that starts in st's input and makes it the
// last, so that ISA-L stops at its end; last tells whether it is.
BlockHeader arm_block(inflate_state &st, bool &last) {
  if (!hold_block_type(st)) return BlockHeader::more;
  BlockHeader h = check_block_header(st.read_in, st.read_in_length, st.next_in, st.avail_in, last);
  if (h == BlockHeader::taken) st.read_in |= 1;
  return h;
}

// The last 32 KiB of a member's output, ISA-L's window when it starts again.
class Window {
  std::unique_ptr<unsigned char[]> bytes_{new unsigned char[ISAL_DEF_HIST_SIZE]};
  size_t size_ = 0;

 public:
  void clear() { size_ = 0; }
  void append(const unsigned char *p, size_t n) {
    const size_t cap = ISAL_DEF_HIST_SIZE;
    if (n >= cap) {
      std::memcpy(bytes_.get(), p + n - cap, cap);
      size_ = cap;
      return;
    }
    if (size_ + n > cap) {
      std::memmove(bytes_.get(), bytes_.get() + (size_ + n - cap), cap - n);
      size_ = cap - n;
    }
    std::memcpy(bytes_.get() + size_, p, n);
    size_ += n;
  }
  const unsigned char *data() const { return bytes_.get(); }
  size_t size() const { return size_; }
};

// ISA-L takes a dynamic block whose codes are incomplete, which zlib
// refuses. So each block's header is checked here before ISA-L reads it,
// with its BFINAL bit set so that ISA-L stops at the block's end, where the
// next header starts; ISA-L then starts again from there with the output so
// far as its window. The gzip trailer is read and checked here.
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
  enum class Phase { flags, header, block_start, block, trailer };
  Phase phase_ = Phase::flags;
  bool last_ = false;  // the block ISA-L inflates is the member's last
  uint32_t crc_ = 0;   // of the member's output
  Window window_;  // the member's output before unwindowed_
  unsigned char *unwindowed_ = nullptr;  // in this step's output
  unsigned char trailer_[8];
  int trailer_have_ = 0;

 public:
  IsalInflate(int fd, uint64_t at) : FramedInflate(fd, at), st_(new inflate_state()) {
    isal_inflate_init(st_.get());
  }

 protected:
  void begin_member() override {
    isal_inflate_reset(st_.get());
    st_->crc_flag = ISAL_GZIP;
    member_out_ = 0;
    phase_ = Phase::flags;
    crc_ = 0;
    window_.clear();
    trailer_have_ = 0;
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

  // The member's gzip header, its blocks and its trailer, as far as the
  // input and the room for output go; ISA-L's code, or ISAL_DECOMP_OK.
  int advance(inflate_state &st, bool &member_end) {
    for (;;) {
      switch (phase_) {
        case Phase::flags:
        case Phase::header: {
          isal_gzip_header h;
          isal_gzip_header_init(&h);  // no buffers: its fields are passed over
          int r = isal_read_gzip_header(&st, &h);
          if (r != ISAL_DECOMP_OK) return r == ISAL_END_INPUT ? ISAL_DECOMP_OK : r;
          st.crc_flag = ISAL_DEFLATE;
          phase_ = Phase::block_start;
          break;
        }
        case Phase::block_start: {
          BlockHeader h = arm_block(st, last_);
          if (h == BlockHeader::more) return ISAL_DECOMP_OK;
          if (h == BlockHeader::refused) return refused_header;
          phase_ = Phase::block;
          break;
        }
        case Phase::block: {
          unsigned char *from = st.next_out;
          int r = isal_inflate(&st);
          const size_t made = static_cast<size_t>(st.next_out - from);
          crc_ = crc32_fast(crc_, from, made);
          if (r != ISAL_DECOMP_OK || st.block_state != ISAL_BLOCK_FINISH) return r;
          if (!last_) {
            // The window from this step's output where it holds a whole one.
            const size_t fresh = static_cast<size_t>(st.next_out - unwindowed_);
            if (fresh >= ISAL_DEF_HIST_SIZE) {
              restart(st, st.next_out - ISAL_DEF_HIST_SIZE, ISAL_DEF_HIST_SIZE);
            } else {
              window_.append(unwindowed_, fresh);
              unwindowed_ = st.next_out;
              restart(st, window_.data(), window_.size());
            }
            phase_ = Phase::block_start;
            break;
          }
          // The trailer starts at the next byte.
          const int spare = st.read_in_length % 8;
          st.read_in >>= spare;
          st.read_in_length -= spare;
          phase_ = Phase::trailer;
          break;
        }
        case Phase::trailer: {
          for (; trailer_have_ < 8 && st.read_in_length >= 8; st.read_in_length -= 8) {
            trailer_[trailer_have_++] = static_cast<unsigned char>(st.read_in);
            st.read_in >>= 8;
          }
          for (; trailer_have_ < 8 && st.avail_in > 0; st.avail_in--)
            trailer_[trailer_have_++] = *st.next_in++;
          if (trailer_have_ < 8) return ISAL_DECOMP_OK;
          member_end = true;
          return ISAL_DECOMP_OK;
        }
      }
    }
  }

  Step inflate(const unsigned char *in, size_t avail, char *out, size_t n) override {
    if (replay_) return replay(out, n);
    Step s;
    if (phase_ == Phase::flags) {
      // zlib refuses a member whose reserved flag bits are set, which ISA-L
      // reads; ISA-L tells the header's other defects itself.
      if (avail < 4) return s;  // more input, or data cut short
      if (in[2] == 8 && (in[3] & 0xe0)) {
        error_ = "unknown header flags set";
        s.damaged = true;
        return s;
      }
      phase_ = Phase::header;
    }
    inflate_state &st = *st_;
    st.next_in = const_cast<unsigned char *>(in);
    st.avail_in = static_cast<uint32_t>(std::min<size_t>(avail, 1u << 30));
    st.next_out = reinterpret_cast<unsigned char *>(out);
    st.avail_out = static_cast<uint32_t>(n);
    const uint32_t given = st.avail_in;
    unwindowed_ = st.next_out;
    int r = advance(st, s.member_end);
    window_.append(unwindowed_, static_cast<size_t>(st.next_out - unwindowed_));
    s.produced = n - st.avail_out;
    s.used = given - st.avail_in;
    // Whole bytes ISA-L holds in its bit buffer are given back, to be read
    // again from the input: the next member's, at the end of this one.
    if (st.tmp_in_size == 0) {
      const size_t back = std::min<size_t>(static_cast<size_t>(st.read_in_length / 8), s.used);
      st.read_in_length -= static_cast<int32_t>(8 * back);
      st.read_in &= st.read_in_length > 0 ? ~uint64_t{0} >> (64 - st.read_in_length) : 0;
      s.used -= back;
    }
    if (r == ISAL_DECOMP_OK && s.member_end &&
        (le32(trailer_) != crc_ || le32(trailer_ + 4) != static_cast<uint32_t>(member_out_ + s.produced)))
      r = ISAL_INCORRECT_CHECKSUM;
    if (r < 0) {
      s.member_end = false;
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
    return s;
  }
};

// The same checks of each block's header for a whole raw deflate stream.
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
    const unsigned char *start = st.next_out;
    for (bool last = false; !last;) {
      if (arm_block(st, last) != BlockHeader::taken) return false;
      if (isal_inflate(&st) != ISAL_DECOMP_OK || st.block_state != ISAL_BLOCK_FINISH) return false;
      if (!last) {
        const size_t window = std::min<size_t>(st.next_out - start, ISAL_DEF_HIST_SIZE);
        restart(st, st.next_out - window, window);
      }
    }
    // At the end of the stream ISA-L may hold whole bytes past it in its bit
    // buffer: the stream must end in its last byte.
    return st.avail_in == 0 && st.read_in_length < 8 && st.avail_out == 0;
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
