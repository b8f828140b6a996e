// Slots filled in order on a thread of their own, a few ahead of the thread
// that takes them: the ring under the read-ahead inflate and the batches of
// a streamed pass.
#ifndef SORVEX_AHEAD_RING_H
#define SORVEX_AHEAD_RING_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sorvex {

template <class Slot>
class AheadRing {
 public:
  // fill(slot) fills the next slot (one used before, as it was left) and
  // returns true, or returns false after the last.
  using Fill = std::function<bool(Slot &)>;

  AheadRing(unsigned slots, Fill fill) : ring_(slots > 0 ? slots : 1), fill_(std::move(fill)) {}
  ~AheadRing() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
    }
    room_cv_.notify_one();
    thread_.join();
  }
  AheadRing(const AheadRing &) = delete;
  AheadRing &operator=(const AheadRing &) = delete;

  // Starts the filling thread; false when the system gives none, and next()
  // then fills one slot at a time itself.
  bool start() {
    try {
      thread_ = std::thread(&AheadRing::fill_loop, this);
    } catch (const std::system_error &) {
      return false;
    }
    return true;
  }

  // The next slot, the caller's until the next call; null after the last,
  // where what fill threw is rethrown instead, on this call and every later.
  Slot *next() {
    if (!thread_.joinable()) {
      if (error_) std::rethrow_exception(error_);
      try {
        return fill_(ring_[0]) ? &ring_[0] : nullptr;
      } catch (...) {
        error_ = std::current_exception();
        throw;
      }
    }
    std::unique_lock<std::mutex> l(m_);
    if (holding_) {
      holding_ = false;
      taken_++;
      room_cv_.notify_one();
    }
    filled_cv_.wait(l, [&] { return filled_ > taken_ || ended_; });
    if (filled_ > taken_) {
      holding_ = true;
      return &ring_[taken_ % ring_.size()];
    }
    if (error_) std::rethrow_exception(error_);
    return nullptr;
  }

 private:
  std::vector<Slot> ring_;
  Fill fill_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable room_cv_, filled_cv_;
  uint64_t filled_ = 0, taken_ = 0;  // slots filled, and handed out and done with
  bool ended_ = false, stopping_ = false, holding_ = false;
  std::exception_ptr error_;

  void fill_loop() {
    for (uint64_t k = 0;; k++) {
      {
        std::unique_lock<std::mutex> l(m_);
        room_cv_.wait(l, [&] { return stopping_ || k - taken_ < ring_.size(); });
        if (stopping_) return;
      }
      // The slot is the filler's until it is counted as filled.
      bool more = false;
      std::exception_ptr e;
      try {
        more = fill_(ring_[k % ring_.size()]);
      } catch (...) {
        e = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> l(m_);
        error_ = e;
        if (more && !e)
          filled_ = k + 1;
        else
          ended_ = true;
      }
      filled_cv_.notify_one();
      if (!more || e) return;
    }
  }
};

}  // namespace sorvex

#endif
