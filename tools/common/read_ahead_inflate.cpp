#include "read_ahead_inflate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class ReadAheadInflate : public Inflate {
 public:
  ReadAheadInflate(std::unique_ptr<Inflate> inner, size_t block_bytes, unsigned blocks)
      : inner_(std::move(inner)), size_(std::max<size_t>(block_bytes, 1)) {
    blocks_.resize(std::max(blocks, 2u));
    for (Block &b : blocks_) b.data.reset(new char[size_]);
  }

  ~ReadAheadInflate() override { stop(); }

  // Starts the thread; false when the system gives none.
  bool start() {
    try {
      thread_ = std::thread(&ReadAheadInflate::fill_loop, this);
    } catch (const std::system_error &) {
      return false;
    }
    return true;
  }

  // Gives the inner inflate back; only before start() or after a failed one.
  std::unique_ptr<Inflate> release() { return std::move(inner_); }

  long read(char *out, size_t n) override {
    for (;;) {
      if (!current_) {
        std::unique_lock<std::mutex> l(m_);
        filled_cv_.wait(l, [&] { return filled_ > taken_; });
        current_ = &blocks_[taken_ % blocks_.size()];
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
        {
          std::lock_guard<std::mutex> l(m_);
          taken_++;
        }
        room_cv_.notify_one();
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
  std::vector<Block> blocks_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable room_cv_, filled_cv_;
  uint64_t filled_ = 0, taken_ = 0;  // blocks filled and blocks read through
  bool stopping_ = false;
  Block *current_ = nullptr;  // the block being read, and where in it
  size_t at_ = 0;

  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
    }
    room_cv_.notify_one();
    thread_.join();
  }

  void fill_loop() {
    for (uint64_t k = 0;; k++) {
      {
        std::unique_lock<std::mutex> l(m_);
        room_cv_.wait(l, [&] { return stopping_ || k - taken_ < blocks_.size(); });
        if (stopping_) return;
      }
      // The block is the filler's until it is counted as filled.
      Block &b = blocks_[k % blocks_.size()];
      b.size = 0;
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
        b.last = true;
        b.error = std::current_exception();
      }
      b.consumed = inner_->consumed();
      if (b.last) {
        b.fault = inner_->fault();
        b.message = inner_->error();
      }
      {
        std::lock_guard<std::mutex> l(m_);
        filled_ = k + 1;
      }
      filled_cv_.notify_one();
      if (b.last) return;
    }
  }
};

}  // namespace

std::unique_ptr<Inflate> read_ahead(std::unique_ptr<Inflate> inner, size_t block_bytes,
                                    unsigned blocks) {
  auto r = std::make_unique<ReadAheadInflate>(std::move(inner), block_bytes, blocks);
  if (r->start()) return r;
  return r->release();
}
