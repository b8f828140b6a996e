#include "read_ahead_inflate.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "ahead_ring.h"

namespace sorvex {

namespace {

class ReadAheadInflate : public Inflate {
 public:
  ReadAheadInflate(std::unique_ptr<Inflate> inner, size_t block_bytes, unsigned blocks)
      : inner_(std::move(inner)),
        size_(std::max<size_t>(block_bytes, 1)),
        ring_(std::max(blocks, 2u), [this](Block &b) { return fill(b); }) {}

  // Starts the thread; false when the system gives none.
  bool start() { return ring_.start(); }

  // Gives the inner inflate back; only after a failed start().
  std::unique_ptr<Inflate> release() { return std::move(inner_); }

  long read(char *out, size_t n) override {
    for (;;) {
      if (!current_) {
        // The filling ends with the block that ends the data, so there is
        // always one more to take until then.
        current_ = ring_.next();
        at_ = 0;
        consumed_ = current_->consumed;
      }
      Block &b = *current_;
      if (at_ < b.size) {
        size_t k = std::min(n, b.size - at_);
        std::memcpy(out, b.data.get() + at_, k);
        at_ += k;
        return static_cast<long>(k);
      }
      if (!b.last) {
        current_ = nullptr;
        continue;
      }
      // The block that ended the data: its end, fault or exception, again on
      // every later call, as the inner inflate would give it.
      if (b.error) std::rethrow_exception(b.error);
      fault_ = b.fault;
      error_ = b.message;
      return b.status;
    }
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    bool last = false;  // the inner inflate ended after these bytes
    long status = 0;    // then: 0 at the end of the data, -1 at a fault
    InflateFault fault = InflateFault::none;
    std::string message;
    uint64_t consumed = 0;
    std::exception_ptr error;
  };

  std::unique_ptr<Inflate> inner_;
  size_t size_;
  bool ended_ = false;  // the filler has made the last block
  AheadRing<Block> ring_;
  Block *current_ = nullptr;  // the block being read, and where in it
  size_t at_ = 0;

  // Fills b from the inner inflate, up to its end, fault or exception.
  bool fill(Block &b) {
    if (ended_) return false;
    if (!b.data) b.data.reset(new char[size_]);
    b.size = 0;
    b.last = false;
    b.error = nullptr;
    try {
      while (b.size < size_) {
        long r = inner_->read(b.data.get() + b.size, size_ - b.size);
        if (r <= 0) {
          b.last = true;
          b.status = r;
          break;
        }
        b.size += static_cast<size_t>(r);
      }
    } catch (...) {
      // Handed out after the bytes read before it.
      b.last = true;
      b.error = std::current_exception();
    }
    b.consumed = inner_->consumed();
    if (b.last) {
      b.fault = inner_->fault();
      b.message = inner_->error();
      ended_ = true;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Inflate> read_ahead(std::unique_ptr<Inflate> inner, size_t block_bytes,
                                    unsigned blocks) {
  auto r = std::make_unique<ReadAheadInflate>(std::move(inner), block_bytes, blocks);
  if (r->start()) return r;
  return r->release();
}

}  // namespace sorvex
