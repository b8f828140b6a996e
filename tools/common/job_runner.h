// Runs a list of independent jobs on threads and hands back their results in
// the list's order, so that whatever the jobs report reads as one thread's
// run. The calling thread works too; a thread that cannot start means fewer.
#ifndef SORVEX_JOB_RUNNER_H
#define SORVEX_JOB_RUNNER_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

// Works jobs 0..count-1 with work(k, result k) on up to `threads` threads
// (the caller's among them) and returns the results in job order. Jobs are
// taken in order; once one throws, no further job is started, and after the
// threads have stopped the exception of the first job in order that threw is
// rethrown (a std::bad_alloc in a worker reaches the caller so). With one
// thread, or when no other starts, the jobs run one after another here.
template <class Result>
std::vector<Result> run_jobs(size_t count, unsigned threads,
                             const std::function<void(size_t, Result &)> &work) {
  std::vector<Result> results(count);
  std::vector<std::exception_ptr> errors(count);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto loop = [&] {
    for (;;) {
      if (failed.load()) return;
      size_t k = next.fetch_add(1);
      if (k >= count) return;
      try {
        work(k, results[k]);
      } catch (...) {
        errors[k] = std::current_exception();
        failed.store(true);
      }
    }
  };
  std::vector<std::thread> pool;
  size_t extra = threads > 1 ? threads - 1 : 0;
  if (extra > count) extra = count > 0 ? count - 1 : 0;
  for (size_t t = 0; t < extra; t++) {
    try {
      pool.emplace_back(loop);
    } catch (const std::system_error &) {
      break;  // the system has no more threads to give: fewer work
    }
  }
  loop();
  for (std::thread &t : pool) t.join();
  for (std::exception_ptr &e : errors)
    if (e) std::rethrow_exception(e);
  return results;
}

#endif
