// Threads kept for many rounds of independent jobs: each round's jobs are
// taken in order by the pool's threads and the caller's, and the round ends
// when all are done, with no thread started for it.
#ifndef SORVEX_JOB_POOL_H
#define SORVEX_JOB_POOL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvex {

class JobPool {
 public:
  // Starts up to threads - 1 threads (the caller works too); a thread that
  // cannot start means fewer.
  explicit JobPool(unsigned threads);
  ~JobPool();
  JobPool(const JobPool &) = delete;
  JobPool &operator=(const JobPool &) = delete;

  // Works jobs 0..count-1 with work(k) on the pool's threads and this one,
  // and returns once all are done. Once one has thrown, no further job is
  // taken, and the exception of the first job in order that threw is rethrown.
  void run(size_t count, const std::function<void(size_t)> &work);
  // The threads that work a round, the caller's among them.
  unsigned threads() const { return static_cast<unsigned>(pool_.size()) + 1; }

 private:
  std::vector<std::thread> pool_;
  std::mutex m_;
  std::condition_variable start_cv_, done_cv_;
  uint64_t round_ = 0;  // rounds begun
  bool stopping_ = false;
  // The round under way.
  const std::function<void(size_t)> *work_ = nullptr;
  size_t count_ = 0, next_ = 0, busy_ = 0;
  std::vector<std::exception_ptr> errors_;
  bool failed_ = false;

  void loop();
  // Takes and works jobs of the round until none is left; called with l held.
  void work_round(std::unique_lock<std::mutex> &l);
};

}  // namespace sorvex

#endif
