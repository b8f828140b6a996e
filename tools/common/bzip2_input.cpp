// bzip2 files read block by block. A stream's blocks are bit-aligned and
// their lengths are written nowhere, so the framing finds each block's start
// by its 48-bit magic; a worker then decodes the block alone, as a stream of
// that one block (which libbz2 checks against the block's CRC), and the
// framing checks each stream's CRC against those of its blocks. Files of
// many streams (pbzip2's) and of one (bzip2's, lbzip2's) read alike.
#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compression.h"
#include "forward_reader.h"
#include "ordered_units.h"

namespace sorvex {

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359, kEndMagic = 0x177245385090;
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
// No block of a real file comes near this (a block holds at most 900 kB
// before it is compressed); past it the block is taken as damaged.
constexpr size_t kMaxBlockBytes = size_t{4} << 20;

struct BzUnit {
  uint64_t offset = 0;  // the file offset of bytes[0]
  ByteBuffer bytes;     // the block's bits, from bit `shift` of bytes[0] on
  unsigned shift = 0;
  uint64_t bits = 0;
  int level = 9;
  uint32_t crc = 0;  // the block's CRC, from its header
  uint64_t end = 0;  // the file offset where the block's last bit lies
  bool at_eof = false;  // the bits run to the file's end, no magic after them
  // A fault that the framing found after this part (bytes then empty).
  InflateFault fault = InflateFault::none;
  std::string error;
};

std::string damaged(uint64_t at, const std::string &why) {
  return "bzip2 data is damaged at offset " + std::to_string(at) + " (" + why + ")";
}

// n (up to 57) bits from bit `bit` of p on, the first the highest.
uint64_t bits_at(const unsigned char *p, uint64_t bit, unsigned n) {
  uint64_t v = 0;
  for (unsigned k = 0; k < n; k++) {
    uint64_t b = bit + k;
    v = v << 1 | ((p[b >> 3] >> (7 - (b & 7))) & 1);
  }
  return v;
}

// For each byte value, the shifts r (as bits 0..7) at which a magic starting
// at bit r of a byte has that value as its next byte: a scan looks at one
// byte in eight places and tests the whole magic rarely.
struct MagicTable {
  unsigned char either[256] = {};
  MagicTable() {
    for (unsigned r = 0; r < 8; r++) {
      either[(kBlockMagic >> (32 + r)) & 0xff] |= static_cast<unsigned char>(1u << r);
      either[(kEndMagic >> (32 + r)) & 0xff] |= static_cast<unsigned char>(1u << r);
    }
  }
};
const MagicTable kTable;

// The framing: streams, their blocks, and what follows the last stream.
class Bzip2Framing {
 public:
  explicit Bzip2Framing(int fd) : in_(fd) {}

  bool next(BzUnit &u) {
    u.bytes.clear();
    u.fault = InflateFault::none;
    u.error.clear();
    u.bits = 0;
    u.at_eof = false;
    if (done_) return false;
    if (pending_.fault != InflateFault::none) return end_with(u, pending_.fault, pending_.error);
    for (;;) {
      if (!in_stream_) {
        if (!in_.want(10)) return end_with(u, InflateFault::read_error, in_.error());
        if (in_.avail() == 0 && !first_) {
          done_ = true;
          return false;
        }
        const unsigned char *p = in_.data();
        uint64_t head = in_.avail() >= 10 ? bits_at(p + 4, 0, 48) : 0;
        if (in_.avail() < 10 || p[0] != 'B' || p[1] != 'Z' || p[2] != 'h' || p[3] < '1' ||
            p[3] > '9' || (head != kBlockMagic && head != kEndMagic)) {
          if (first_ || !looks_like_start(p, in_.avail()))
            return end_with(u, InflateFault::trailing_data,
                            "data at offset " + std::to_string(in_.offset()) +
                                ", after the end of the bzip2 data, is not a bzip2 stream");
          return end_with(u, InflateFault::cut_short, cut_message());
        }
        first_ = false;
        level_ = p[3] - '0';
        in_.skip(4);
        block_bit_ = 0;
        combined_ = 0;
        in_stream_ = true;
        if (head == kEndMagic) {
          if (!end_stream(0)) return end_with(u, pending_.fault, pending_.error);
          continue;
        }
      }
      return block(u);
    }
  }

 private:
  ForwardReader in_;
  bool first_ = true, in_stream_ = false, done_ = false;
  int level_ = 9;
  uint64_t block_bit_ = 0;  // the block's magic, in bits from the cursor's byte
  uint32_t combined_ = 0;
  struct {
    InflateFault fault = InflateFault::none;
    std::string error;
  } pending_;

  // A stream's start cut short: "BZh" and as much of the rest as is there.
  static bool looks_like_start(const unsigned char *p, size_t n) {
    return n >= 3 && n < 10 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h';
  }

  // Only where the file has ended.
  std::string cut_message() const {
    return "the file ends at offset " + std::to_string(in_.offset() + in_.avail());
  }

  bool end_with(BzUnit &u, InflateFault f, const std::string &why) {
    done_ = true;
    pending_.fault = InflateFault::none;
    u.fault = f;
    u.error = why;
    u.end = in_.offset();
    return true;
  }

  // Finds the first magic at a bit at or after `from` (counted from the
  // cursor); sets at and is_end, or returns false when the bytes held end
  // first. Bits are counted from the top of each byte. An end-of-stream
  // magic is taken only when the stream's CRC after it is the one the blocks
  // give (stream_crc), a block's only with a header that can be one: either
  // magic may also stand by chance inside a block.
  bool find_magic(uint64_t from, uint32_t stream_crc, uint64_t &at, bool &is_end) const {
    const unsigned char *p = in_.data();
    size_t n = in_.avail();
    if (n < 7) return false;
    size_t q = from >> 3;
    for (size_t i = q + 1; i + 5 < n; i++) {
      unsigned mask = kTable.either[p[i]];
      if (!mask) continue;
      uint64_t w = 0;
      for (int k = -1; k < 6; k++) w = w << 8 | p[i + k];  // bytes i-1 .. i+5
      for (unsigned r = 0; r < 8; r++) {
        if (!(mask >> r & 1)) continue;
        uint64_t bit = uint64_t{i - 1} * 8 + r;
        if (bit < from) continue;
        uint64_t m = (w >> (8 - r)) & kMask48;
        if (m == kEndMagic) {
          if ((bit + 80 + 7) / 8 > n) {
            if (!in_.ended()) return false;  // its CRC is still to be read
          } else if (bits_at(p, bit + 48, 32) != stream_crc) {
            continue;
          }
        } else if (m == kBlockMagic) {
          // A block's header: its CRC, the randomised bit, then where the
          // original string starts, which lies within the block (as libbz2
          // requires): a magic by chance passes this one time in 18.
          if ((bit + 105 + 7) / 8 > n) {
            if (!in_.ended()) return false;
          } else if (bits_at(p, bit + 81, 24) > 10 + 100000u * static_cast<unsigned>(level_)) {
            continue;
          }
        }
        if (m == kBlockMagic || m == kEndMagic) {
          at = bit;
          is_end = m == kEndMagic;
          return true;
        }
      }
    }
    return false;
  }

  // The next block of the stream, from its magic at block_bit_ to the next
  // magic; the framing's cursor then moves to the byte of that magic.
  bool block(BzUnit &u) {
    uint64_t at = 0;
    bool is_end = false;
    uint64_t from = block_bit_ + 48;
    for (;;) {
      if (in_.avail() * 8 >= block_bit_ + 80) {
        uint32_t crc = static_cast<uint32_t>(bits_at(in_.data(), block_bit_ + 48, 32));
        if (find_magic(from, (combined_ << 1 | combined_ >> 31) ^ crc, at, is_end)) break;
      }
      if (in_.avail() > kMaxBlockBytes)
        return end_with(u, InflateFault::damaged,
                        damaged(in_.offset(), "no block ends within " +
                                                  std::to_string(kMaxBlockBytes) + " bytes"));
      if (in_.ended()) {
        // No magic follows: the block is cut short, or the magic after it
        // is damaged, which its decoding tells apart; a file that ends
        // inside the block's CRC is cut short.
        if (in_.avail() * 8 < block_bit_ + 80)
          return end_with(u, InflateFault::cut_short, cut_message());
        at = in_.avail() * 8;
        break;
      }
      // Scan again from a little before the end of what was held: a magic
      // there may lack the bytes after it.
      size_t held = in_.avail();
      if (held > 14) from = std::max<uint64_t>(from, (held - 14) * 8);
      if (!in_.want(held + (1 << 20))) return end_with(u, InflateFault::read_error, in_.error());
    }
    const unsigned char *p = in_.data();
    u.offset = in_.offset() + (block_bit_ >> 3);
    u.shift = static_cast<unsigned>(block_bit_ & 7);
    u.bits = at - block_bit_;
    u.level = level_;
    u.crc = static_cast<uint32_t>(bits_at(p, block_bit_ + 48, 32));
    size_t first = block_bit_ >> 3, last = (at + 7) >> 3;
    u.bytes.append(reinterpret_cast<const char *>(p + first), last - first);
    u.end = in_.offset() + (at >> 3);
    if (at == in_.avail() * 8 && in_.ended()) {
      u.at_eof = true;
      done_ = true;
      return true;
    }
    combined_ = (combined_ << 1 | combined_ >> 31) ^ u.crc;
    if (!is_end) {
      in_.skip(at >> 3);
      block_bit_ = at & 7;
      return true;
    }
    end_stream(at);  // a fault there is handed out after this block
    return true;
  }

  // The end-of-stream magic at bit `at` from the cursor: the stream's CRC
  // after it, then the next stream from the following byte. False when the
  // CRC is cut short or does not match, with the fault left pending.
  bool end_stream(uint64_t at) {
    size_t need = static_cast<size_t>((at + 80 + 7) >> 3);
    if (!in_.want(need)) {
      pending_.fault = InflateFault::read_error;
      pending_.error = in_.error();
      return false;
    }
    if (in_.avail() < need) {
      pending_.fault = InflateFault::cut_short;
      pending_.error = cut_message();
      return false;
    }
    uint32_t stored = static_cast<uint32_t>(bits_at(in_.data(), at + 48, 32));
    if (stored != combined_) {
      pending_.fault = InflateFault::damaged;
      pending_.error = damaged(in_.offset() + ((at + 48) >> 3),
                               "the stream's CRC does not match its blocks'");
      return false;
    }
    in_.skip(need);
    in_stream_ = false;
    return true;
  }
};

// Writes bits into a byte buffer, the first the highest of each byte.
struct BitWriter {
  std::vector<unsigned char> &b;
  uint64_t bit = 0;
  void put(uint64_t v, unsigned n) {
    for (unsigned k = n; k-- > 0;) {
      if ((bit >> 3) >= b.size()) b.push_back(0);
      if (v >> k & 1) b[bit >> 3] |= static_cast<unsigned char>(0x80u >> (bit & 7));
      bit++;
    }
  }
};

// Decodes one block as a stream of its own: the stream header, the block's
// bits moved to a byte boundary, the end-of-stream magic and, as the stream's
// CRC, the block's own (the CRC of a stream of one block).
class BlockDecoder {
 public:
  void operator()(BzUnit &u, DecodedUnit &d) {
    d.bytes.clear();
    d.fault = u.fault;
    d.error = u.error;
    d.end = u.end;
    if (u.fault != InflateFault::none) return;
    make_stream(u);
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw std::bad_alloc();
    s.next_in = reinterpret_cast<char *>(stream_.data());
    s.avail_in = static_cast<unsigned>(stream_.size());
    int r = BZ_OK;
    for (;;) {
      size_t room = std::max<size_t>(size_t(u.level) * 100000, 1 << 16);
      char *out = d.bytes.room(room);
      s.next_out = out;
      s.avail_out = static_cast<unsigned>(room);
      r = BZ2_bzDecompress(&s);
      d.bytes.commit(out + (room - s.avail_out));
      if (r != BZ_OK) break;
      if (s.avail_in == 0 && s.avail_out > 0) {
        r = BZ_UNEXPECTED_EOF;
        break;
      }
    }
    unsigned left = s.avail_in;
    uint64_t used = stream_.size() - left;
    BZ2_bzDecompressEnd(&s);
    if (r == BZ_MEM_ERROR) throw std::bad_alloc();
    if (r == BZ_STREAM_END && left == 0 && !u.at_eof) return;
    d.bytes.clear();
    if (u.at_eof && r == BZ_UNEXPECTED_EOF) {
      d.fault = InflateFault::cut_short;
      d.error = "the file ends at offset " + std::to_string(u.end);
      return;
    }
    // The block does not decode, or ends before its bits do: none of its
    // output is handed out. The offset is where libbz2 stopped reading.
    uint64_t bit = u.shift + (used > 4 ? (used - 4) * 8 : 0);
    uint64_t at = std::min(u.offset + (bit >> 3), u.end);
    d.bytes.clear();
    d.fault = InflateFault::damaged;
    d.error = damaged(at, r == BZ_STREAM_END || r == BZ_UNEXPECTED_EOF
                              ? "a block does not end where the next one starts"
                              : "data integrity error");
  }

 private:
  std::vector<unsigned char> stream_;

  void make_stream(const BzUnit &u) {
    stream_.assign({'B', 'Z', 'h', static_cast<unsigned char>('0' + u.level)});
    const unsigned char *p = reinterpret_cast<const unsigned char *>(u.bytes.data());
    size_t whole = static_cast<size_t>(u.bits >> 3), n = u.bytes.size();
    unsigned s = u.shift;
    stream_.reserve(4 + whole + 12);
    for (size_t j = 0; j < whole; j++) {
      unsigned v = p[j] << s;
      if (s && j + 1 < n) v |= p[j + 1] >> (8 - s);
      stream_.push_back(static_cast<unsigned char>(v));
    }
    BitWriter w{stream_, (4 + whole) * 8};
    unsigned tail = static_cast<unsigned>(u.bits & 7);
    if (tail) w.put(bits_at(p, s + whole * 8, tail), tail);
    if (u.at_eof) return;
    w.put(kEndMagic, 48);
    w.put(u.crc, 32);
  }
};

}  // namespace

std::unique_ptr<Inflate> open_bzip2(int fd, unsigned threads) {
  auto framing = std::make_shared<Bzip2Framing>(fd);
  return std::make_unique<OrderedUnits<BzUnit>>(
      [framing](BzUnit &u) { return framing->next(u); },
      [] {
        auto dec = std::make_shared<BlockDecoder>();
        return [dec](BzUnit &u, DecodedUnit &d) { (*dec)(u, d); };
      },
      unit_workers(threads), 3);
}

}  // namespace sorvex
