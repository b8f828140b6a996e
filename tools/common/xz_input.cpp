// xz files read block by block. The framing walks the streams front to
// back: each stream's header, its blocks, its index (checked against the
// blocks met), its footer and padding. A block whose header gives both its
// sizes, as multi-threaded xz writes them, is taken whole and decoded by a
// worker; one without (single-threaded xz's one block) is decoded by the
// framing itself as it reads, in pieces, the workers passing them on.
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "compression.h"
#include "forward_reader.h"
#include "ordered_units.h"

namespace sorvex {

namespace {

constexpr size_t kPiece = size_t{1} << 20;
// The bytes that blocks in flight may hold; fewer workers where blocks are
// large (xz -9 -T0 writes blocks of 192 MiB).
constexpr uint64_t kInFlightBytes = uint64_t{1} << 30;

struct XzUnit {
  uint64_t offset = 0;  // the file offset of the block
  ByteBuffer bytes;     // the whole block, or (decoded) output
  bool decoded = false;
  lzma_check check = LZMA_CHECK_NONE;
  uint64_t end = 0;
  InflateFault fault = InflateFault::none;
  std::string error;
};

std::string damaged(uint64_t at, const std::string &why) {
  return "xz data is damaged at offset " + std::to_string(at) + " (" + why + ")";
}

const char *reason(lzma_ret r) {
  switch (r) {
    case LZMA_FORMAT_ERROR:
      return "file format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_BUF_ERROR:
      return "unexpected end of input";
    case LZMA_UNSUPPORTED_CHECK:
      return "unsupported integrity check";
    default:
      return "compressed data is corrupt";
  }
}

void free_filters(lzma_filter *f) {
  for (size_t k = 0; k < LZMA_FILTERS_MAX && f[k].id != LZMA_VLI_UNKNOWN; k++) {
    free(f[k].options);
    f[k].options = nullptr;
  }
}

// A block header at p of a stream with that check, into block and filters
// (whose options the caller frees).
lzma_ret read_block_header(const unsigned char *p, lzma_check check, lzma_block &block,
                           lzma_filter *filters) {
  std::memset(&block, 0, sizeof block);
  block.version = 1;
  block.check = check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(p[0]);
  for (size_t k = 0; k <= LZMA_FILTERS_MAX; k++) filters[k].id = LZMA_VLI_UNKNOWN;
  return lzma_block_header_decode(&block, nullptr, p);
}

bool sized(const lzma_block &b) {
  return b.compressed_size != LZMA_VLI_UNKNOWN && b.uncompressed_size != LZMA_VLI_UNKNOWN;
}

class XzFraming {
 public:
  explicit XzFraming(int fd) : in_(fd) {}
  ~XzFraming() {
    lzma_end(&block_dec_);
    if (hash_) lzma_index_hash_end(hash_, nullptr);
  }

  // The bytes a block in flight holds, from the first block's header: what
  // the number of workers is measured by; 0 when it gives no sizes.
  uint64_t first_block_bytes() {
    if (!in_.want(12 + 1024) || in_.avail() < 13) return 0;
    const unsigned char *p = in_.data();
    lzma_stream_flags f;
    if (lzma_stream_header_decode(&f, p) != LZMA_OK || p[12] == 0) return 0;
    if (in_.avail() < 12 + lzma_block_header_size_decode(p[12])) return 0;
    lzma_block b;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    bool ok = read_block_header(p + 12, f.check, b, filters) == LZMA_OK && sized(b);
    free_filters(filters);
    return ok ? lzma_block_total_size(&b) + b.uncompressed_size : 0;
  }

  bool next(XzUnit &u) {
    u.bytes.clear();
    u.decoded = false;
    u.fault = InflateFault::none;
    u.error.clear();
    if (done_) return false;
    for (;;) {
      switch (state_) {
        case State::stream_head:
          if (!in_.want(12)) return read_failed(u);
          if (in_.avail() == 0 && !first_) {
            done_ = true;
            return false;
          }
          if (!stream_head(u)) return true;
          break;
        case State::blocks:
          if (!in_.want(1)) return read_failed(u);
          if (in_.avail() == 0) return cut(u);
          if (in_.data()[0] == 0) {
            if (!index_and_footer(u)) return true;
          } else if (!block_head(u)) {
            return true;
          }
          if (state_ == State::block_taken) {
            state_ = State::blocks;
            return true;
          }
          break;
        case State::padding:
          if (!padding(u)) return true;
          break;
        case State::inline_block:
          return inline_piece(u);
        default:
          return false;
      }
    }
  }

 private:
  enum class State { stream_head, blocks, block_taken, inline_block, padding };
  ForwardReader in_;
  State state_ = State::stream_head;
  bool first_ = true, done_ = false;
  lzma_stream_flags flags_{};
  lzma_index_hash *hash_ = nullptr;
  lzma_stream block_dec_ = LZMA_STREAM_INIT;
  lzma_block block_{};
  lzma_filter filters_[LZMA_FILTERS_MAX + 1];  // block_'s, while it is read
  uint64_t inline_start_ = 0;

  bool end_with(XzUnit &u, InflateFault f, const std::string &why, uint64_t at) {
    done_ = true;
    u.bytes.clear();
    u.decoded = true;
    u.fault = f;
    u.error = why;
    u.end = at;
    return true;
  }
  bool read_failed(XzUnit &u) {
    return end_with(u, InflateFault::read_error, in_.error(), in_.offset());
  }
  // Only where the file has ended.
  bool cut(XzUnit &u) {
    uint64_t end = in_.offset() + in_.avail();
    return end_with(u, InflateFault::cut_short, "the file ends at offset " + std::to_string(end),
                    end);
  }
  bool trailing(XzUnit &u) {
    return end_with(u, InflateFault::trailing_data,
                    "data at offset " + std::to_string(in_.offset()) +
                        ", after the end of the xz data, is not an xz stream",
                    in_.offset());
  }
  bool bad(XzUnit &u, uint64_t at, const std::string &why) {
    return end_with(u, InflateFault::damaged, damaged(at, why), at);
  }

  // The functions below return false once they have ended the data in u.
  bool stream_head(XzUnit &u) {
    const unsigned char *p = in_.data();
    size_t n = in_.avail();
    if (std::memcmp(p, "\xfd" "7zXZ\0", std::min<size_t>(n, 6)) != 0 || (n < 6 && first_))
      return !trailing(u);
    if (n < 12) return !cut(u);
    lzma_ret r = lzma_stream_header_decode(&flags_, p);
    if (r != LZMA_OK) return !bad(u, in_.offset(), "the stream header does not check");
    hash_ = lzma_index_hash_init(hash_, nullptr);
    if (!hash_) throw std::bad_alloc();
    in_.skip(12);
    first_ = false;
    state_ = State::blocks;
    return true;
  }

  bool block_head(XzUnit &u) {
    uint64_t at = in_.offset();
    size_t hsize = lzma_block_header_size_decode(in_.data()[0]);
    if (!in_.want(hsize)) return !read_failed(u);
    if (in_.avail() < hsize) return !cut(u);
    lzma_filter *filters = filters_;
    lzma_ret r = read_block_header(in_.data(), flags_.check, block_, filters);
    if (r != LZMA_OK) {
      free_filters(filters);
      return !bad(u, at, std::string("a block header: ") + reason(r));
    }
    if (!sized(block_)) {
      // Decoded here, as it is read.
      lzma_end(&block_dec_);
      block_dec_ = LZMA_STREAM_INIT;
      r = lzma_block_decoder(&block_dec_, &block_);
      free_filters(filters);
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      if (r != LZMA_OK) return !bad(u, at, std::string("a block header: ") + reason(r));
      in_.skip(hsize);
      inline_start_ = at;
      state_ = State::inline_block;
      return true;
    }
    free_filters(filters);
    lzma_vli total = lzma_block_total_size(&block_);
    if (total == 0) return !bad(u, at, "a block header gives sizes out of range");
    if (!in_.want(static_cast<size_t>(total))) return !read_failed(u);
    if (in_.avail() < total) return !cut(u);
    u.offset = at;
    u.check = flags_.check;
    u.bytes.append(reinterpret_cast<const char *>(in_.data()), static_cast<size_t>(total));
    in_.skip(static_cast<size_t>(total));
    u.end = in_.offset();
    if (lzma_index_hash_append(hash_, lzma_block_unpadded_size(&block_),
                               block_.uncompressed_size) != LZMA_OK)
      return !bad(u, at, "there are more blocks than the index can hold");
    state_ = State::block_taken;
    return true;
  }

  // Up to a piece of a block decoded here; at the block's end, on to the
  // next one.
  bool inline_piece(XzUnit &u) {
    u.decoded = true;
    char *out = u.bytes.room(kPiece);
    block_dec_.next_out = reinterpret_cast<uint8_t *>(out);
    block_dec_.avail_out = kPiece;
    for (;;) {
      if (!in_.want(1)) return read_failed(u);
      block_dec_.next_in = in_.data();
      block_dec_.avail_in = in_.avail();
      lzma_ret r = lzma_code(&block_dec_, in_.avail() == 0 ? LZMA_FINISH : LZMA_RUN);
      in_.skip(in_.avail() - block_dec_.avail_in);
      u.bytes.commit(reinterpret_cast<char *>(block_dec_.next_out));
      u.end = in_.offset();
      if (r == LZMA_STREAM_END) {
        if (lzma_index_hash_append(hash_, lzma_block_unpadded_size(&block_),
                                   block_.uncompressed_size) != LZMA_OK)
          return bad(u, inline_start_, "there are more blocks than the index can hold");
        state_ = State::blocks;
        if (!u.bytes.empty()) return true;
        return next(u);
      }
      if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
      if (r != LZMA_OK) {
        if (r == LZMA_BUF_ERROR && in_.avail() == 0) return cut(u);
        u.bytes.clear();
        return bad(u, in_.offset(), reason(r));
      }
      if (block_dec_.avail_out == 0) return true;
    }
  }

  bool index_and_footer(XzUnit &u) {
    for (;;) {
      if (!in_.want(1)) return !read_failed(u);
      if (in_.avail() == 0) return !cut(u);
      size_t pos = 0;
      uint64_t at = in_.offset();
      lzma_ret r = lzma_index_hash_decode(hash_, in_.data(), &pos, in_.avail());
      in_.skip(pos);
      if (r == LZMA_STREAM_END) break;
      if (r != LZMA_OK) return !bad(u, at + pos, "the index does not match the blocks");
    }
    if (!in_.want(12)) return !read_failed(u);
    if (in_.avail() < 12) return !cut(u);
    lzma_stream_flags footer;
    uint64_t at = in_.offset();
    if (lzma_stream_footer_decode(&footer, in_.data()) != LZMA_OK)
      return !bad(u, at, "the stream footer does not check");
    if (lzma_stream_flags_compare(&flags_, &footer) != LZMA_OK ||
        footer.backward_size != lzma_index_hash_size(hash_))
      return !bad(u, at, "the stream footer does not match the stream");
    in_.skip(12);
    state_ = State::padding;
    return true;
  }

  // Stream padding: zero bytes, four at a time; then another stream.
  bool padding(XzUnit &u) {
    for (;;) {
      if (!in_.want(4)) return !read_failed(u);
      const unsigned char *p = in_.data();
      if (in_.avail() == 0 || p[0] != 0) break;
      if (in_.avail() < 4 || p[1] != 0 || p[2] != 0 || p[3] != 0) return !trailing(u);
      in_.skip(4);
    }
    state_ = State::stream_head;
    return true;
  }
};

// Decodes a whole block held in memory.
void decode_block(XzUnit &u, DecodedUnit &d) {
  d.fault = u.fault;
  d.error = u.error;
  d.end = u.end;
  d.bytes.clear();
  if (u.decoded) {
    std::swap(d.bytes, u.bytes);
    return;
  }
  const unsigned char *p = reinterpret_cast<const unsigned char *>(u.bytes.data());
  lzma_block block;
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_ret r = read_block_header(p, u.check, block, filters);
  if (r == LZMA_OK) r = lzma_block_decoder(&s, &block);
  free_filters(filters);
  if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
  uint64_t size = block.uncompressed_size;
  s.next_in = p + block.header_size;
  s.avail_in = u.bytes.size() - block.header_size;
  while (r == LZMA_OK) {
    // Room as the output grows, not as the header claims.
    size_t room = static_cast<size_t>(std::min<uint64_t>(
        std::max<uint64_t>(size - std::min<uint64_t>(size, d.bytes.size()), 1), 16 << 20));
    char *out = d.bytes.room(room);
    s.next_out = reinterpret_cast<uint8_t *>(out);
    s.avail_out = room;
    r = lzma_code(&s, LZMA_FINISH);
    d.bytes.commit(reinterpret_cast<char *>(s.next_out));
  }
  uint64_t used = s.total_in;
  lzma_end(&s);
  if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (r == LZMA_STREAM_END) return;
  d.bytes.clear();
  d.fault = InflateFault::damaged;
  d.error = damaged(u.offset + block.header_size + used, reason(r));
}

}  // namespace

std::unique_ptr<Inflate> open_xz(int fd, unsigned threads) {
  auto framing = std::make_shared<XzFraming>(fd);
  unsigned workers = unit_workers(threads);
  uint64_t block = framing->first_block_bytes();
  if (block == 0) {
    // Blocks decoded by the framing: one worker passes them on.
    workers = std::min(workers, 1u);
  } else {
    workers = static_cast<unsigned>(
        std::min<uint64_t>(workers, std::max<uint64_t>(1, kInFlightBytes / (2 * block))));
  }
  return std::make_unique<OrderedUnits<XzUnit>>(
      [framing](XzUnit &u) { return framing->next(u); },
      [] { return [](XzUnit &u, DecodedUnit &d) { decode_block(u, d); }; }, workers, 2);
}

}  // namespace sorvex
