// Runs a list of independent jobs on threads and hands back their results in
// the list's order, so that whatever the jobs report reads as one thread's
// run. The calling thread works too; a thread that cannot start means fewer.
#ifndef SORVEX_JOB_RUNNER_H
#define SORVEX_JOB_RUNNER_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "job_pool.h"

namespace sorvex {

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
  // No more threads than jobs; the pool's are stopped when the jobs are done.
  JobPool pool(static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(count, 1))));
  pool.run(count, [&](size_t k) { work(k, results[k]); });
  return results;
}

}  // namespace sorvex

#endif
