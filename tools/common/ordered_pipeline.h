// Runs jobs on worker threads and hands back their results in the order the
// jobs were made: a producer thread makes them one at a time, each worker
// works them with its own state, and next() returns the results in order.
// Jobs and results given back are used again, buffers and all, so that the
// memory they hold is not asked of the system anew for every job.
#ifndef SORVEX_ORDERED_PIPELINE_H
#define SORVEX_ORDERED_PIPELINE_H

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sorvex {

template <class Job, class Result>
class OrderedPipeline {
 public:
  // Fills the next job (one used before, as it was left) and returns true,
  // or returns false after the last.
  using Produce = std::function<bool(Job &)>;
  // Turns a job into its result (one used before, as it was left); each
  // worker thread has its own.
  using Work = std::function<void(Job &, Result &)>;

  OrderedPipeline(Produce produce, std::function<Work()> make_worker)
      : produce_(std::move(produce)), make_worker_(std::move(make_worker)) {}
  ~OrderedPipeline() { stop(); }
  OrderedPipeline(const OrderedPipeline &) = delete;
  OrderedPipeline &operator=(const OrderedPipeline &) = delete;

  // Starts up to `workers` worker threads and the producer, and returns how
  // many workers run. When not one can be started with its producer (the
  // system has no threads to give), it returns 0 and next() then makes and
  // works each job itself, one at a time.
  // The producer stays up to ahead_per_worker jobs per worker in front of
  // the caller.
  unsigned start(unsigned workers, unsigned ahead_per_worker = 3) {
    ahead_ = std::max(1u, ahead_per_worker) * static_cast<uint64_t>(workers > 0 ? workers : 1);
    jobs_.resize(ahead_);
    results_.resize(ahead_);
    // Room enough that giving a job or result back never allocates.
    spare_jobs_.reserve(4 * ahead_ + workers);
    spare_results_.reserve(4 * ahead_ + workers);
    std::vector<Work> works;
    for (unsigned k = 0; k < workers; k++) works.push_back(make_worker_());
    unsigned started = 0;
    for (Work &w : works) {
      try {
        threads_.emplace_back(&OrderedPipeline::work_loop, this, std::move(w));
      } catch (const std::system_error &) {
        break;
      }
      started++;
    }
    bool producing = false;
    if (started > 0) {
      try {
        threads_.emplace_back(&OrderedPipeline::produce_loop, this);
        producing = true;
      } catch (const std::system_error &) {
      }
    }
    if (!producing) {
      stop();
      started = 0;
      inline_work_ = make_worker_();
      inline_ = true;
    }
    return started;
  }

  // Returns the next result in the order of the jobs, or null after the last;
  // rethrows what making or working its job threw.
  std::unique_ptr<Result> next() {
    if (inline_) return next_inline();
    Done d;
    {
      std::unique_lock<std::mutex> l(m_);
      result_cv_.wait(l, [&] { return taken_ >= total_ || results_[taken_ % ahead_].ready; });
      if (taken_ >= total_) return nullptr;
      d = std::move(results_[taken_ % ahead_]);
      results_[taken_ % ahead_].ready = false;
      taken_++;
    }
    room_cv_.notify_one();
    if (d.error) std::rethrow_exception(d.error);
    return std::move(d.result);
  }

  // Gives a result back to be used again.
  void recycle(std::unique_ptr<Result> r) {
    std::lock_guard<std::mutex> l(m_);
    spare_results_.push_back(std::move(r));
  }

  // Stops the threads, dropping the jobs not yet worked.
  void stop() {
    {
      std::lock_guard<std::mutex> l(m_);
      stopping_ = true;
    }
    room_cv_.notify_all();
    job_cv_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }

 private:
  struct Done {
    bool ready = false;
    std::unique_ptr<Result> result;
    std::exception_ptr error;
  };

  Produce produce_;
  std::function<Work()> make_worker_;
  Work inline_work_;
  bool inline_ = false, inline_ended_ = false;
  std::mutex m_;
  // Each handoff wakes only who waits for it: the producer for room ahead,
  // a worker for a job, the caller for the next result.
  std::condition_variable room_cv_, job_cv_, result_cv_;
  // Job and result k live in slot k % ahead_: the producer stays fewer than
  // ahead_ jobs in front of the caller, so a slot is free when it is reused.
  uint64_t ahead_ = 1;
  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<Done> results_;
  std::vector<std::unique_ptr<Job>> spare_jobs_;
  std::vector<std::unique_ptr<Result>> spare_results_;
  uint64_t made_ = 0;            // jobs made
  uint64_t handed_ = 0;          // jobs taken by a worker
  uint64_t taken_ = 0;           // results returned by next()
  uint64_t total_ = UINT64_MAX;  // the number of results, once the producer has ended
  bool stopping_ = false;
  std::vector<std::thread> threads_;

  // Returns a spare one, or null; called with m_ held.
  template <class T>
  static std::unique_ptr<T> spare(std::vector<std::unique_ptr<T>> &v) {
    if (v.empty()) return nullptr;
    std::unique_ptr<T> p = std::move(v.back());
    v.pop_back();
    return p;
  }

  std::unique_ptr<Result> next_inline() {
    if (inline_ended_) return nullptr;
    if (!jobs_[0]) jobs_[0] = std::make_unique<Job>();
    if (!produce_(*jobs_[0])) {
      inline_ended_ = true;
      return nullptr;
    }
    std::unique_ptr<Result> r = spare(spare_results_);
    if (!r) r = std::make_unique<Result>();
    inline_work_(*jobs_[0], *r);
    return r;
  }

  void produce_loop() {
    for (uint64_t seq = 0;; seq++) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock<std::mutex> l(m_);
        room_cv_.wait(l, [&] { return stopping_ || seq - taken_ < ahead_; });
        if (stopping_) return;
        job = spare(spare_jobs_);
      }
      std::exception_ptr error;
      bool more = false;
      try {
        if (!job) job = std::make_unique<Job>();
        more = produce_(*job);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> l(m_);
        if (error) {
          Done &d = results_[seq % ahead_];
          d.error = error;
          d.ready = true;
          total_ = seq + 1;
        } else if (!more) {
          total_ = seq;
        } else {
          jobs_[seq % ahead_] = std::move(job);
          made_ = seq + 1;
        }
      }
      if (error || !more) {
        job_cv_.notify_all();
        result_cv_.notify_one();
        return;
      }
      job_cv_.notify_one();
    }
  }

  void work_loop(Work work) {
    for (;;) {
      uint64_t seq;
      std::unique_ptr<Job> job;
      Done d;
      {
        std::unique_lock<std::mutex> l(m_);
        job_cv_.wait(l, [&] { return stopping_ || handed_ < made_ || total_ != UINT64_MAX; });
        if (stopping_ || handed_ == made_) return;
        seq = handed_++;
        job = std::move(jobs_[seq % ahead_]);
        d.result = spare(spare_results_);
      }
      try {
        if (!d.result) d.result = std::make_unique<Result>();
        work(*job, *d.result);
      } catch (...) {
        d.result.reset();
        d.error = std::current_exception();
      }
      bool awaited;
      {
        std::lock_guard<std::mutex> l(m_);
        spare_jobs_.push_back(std::move(job));
        d.ready = true;
        results_[seq % ahead_] = std::move(d);
        awaited = seq == taken_;
      }
      if (awaited) result_cv_.notify_one();
    }
  }
};

}  // namespace sorvex

#endif
