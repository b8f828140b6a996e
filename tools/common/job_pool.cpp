#include "job_pool.h"

#include <system_error>

namespace sorvex {

JobPool::JobPool(unsigned threads) {
  for (unsigned t = 1; t < threads; t++) {
    try {
      pool_.emplace_back(&JobPool::loop, this);
    } catch (const std::system_error &) {
      break;  // the system has no more threads to give: fewer work
    }
  }
}

JobPool::~JobPool() {
  {
    std::lock_guard<std::mutex> l(m_);
    stopping_ = true;
  }
  start_cv_.notify_all();
  for (std::thread &t : pool_) t.join();
}

void JobPool::work_round(std::unique_lock<std::mutex> &l) {
  while (!failed_ && next_ < count_) {
    size_t k = next_++;
    busy_++;
    l.unlock();
    std::exception_ptr e;
    try {
      (*work_)(k);
    } catch (...) {
      e = std::current_exception();
    }
    l.lock();
    busy_--;
    if (e) {
      errors_[k] = e;
      failed_ = true;
    }
  }
}

void JobPool::loop() {
  std::unique_lock<std::mutex> l(m_);
  uint64_t seen = 0;
  for (;;) {
    start_cv_.wait(l, [&] { return stopping_ || round_ != seen; });
    if (stopping_) return;
    seen = round_;
    work_round(l);
    if (busy_ == 0) done_cv_.notify_one();
  }
}

void JobPool::run(size_t count, const std::function<void(size_t)> &work) {
  if (count == 0) return;
  std::unique_lock<std::mutex> l(m_);
  work_ = &work;
  count_ = count;
  next_ = 0;
  failed_ = false;
  errors_.assign(count, nullptr);
  if (!pool_.empty() && count > 1) {
    round_++;
    // As many threads as there are jobs beside the caller's: a round of a
    // few small jobs would otherwise wake them all onto one mutex.
    if (count - 1 >= pool_.size()) {
      start_cv_.notify_all();
    } else {
      for (size_t k = 1; k < count; k++) start_cv_.notify_one();
    }
  }
  work_round(l);
  done_cv_.wait(l, [&] { return busy_ == 0; });
  // A thread that wakes late finds no job left and waits for the next round.
  count_ = 0;
  work_ = nullptr;
  for (std::exception_ptr &e : errors_)
    if (e) std::rethrow_exception(e);
}

}  // namespace sorvex
