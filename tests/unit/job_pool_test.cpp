// Tests of the job pool: every job of a round is worked once, by the pool's
// threads and the caller's, round after round with the same threads; the
// first job in order that threw is rethrown and no job starts after it.
#include "job_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace sorvex;

namespace {

TEST(JobPool, EachJobOfEachRoundIsWorkedOnce) {
  for (unsigned threads : {1u, 2u, 5u}) {
    JobPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}})
      for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " jobs");
        std::vector<std::atomic<int>> worked(count);
        pool.run(count, [&](size_t k) { worked[k]++; });
        for (size_t k = 0; k < count; k++) ASSERT_EQ(worked[k].load(), 1) << "job " << k;
      }
  }
}

TEST(JobPool, RoundsRunOnThreadsBesideTheCaller) {
  JobPool pool(4);
  std::vector<std::thread::id> by(64);
  // Each job waits for the others to start, so that one thread cannot take
  // them all before the pool's threads wake.
  std::atomic<int> started{0};
  pool.run(by.size(), [&](size_t k) {
    by[k] = std::this_thread::get_id();
    started++;
    while (started.load() < 4 && k < 4) std::this_thread::yield();
  });
  int others = 0;
  for (const std::thread::id &id : by) others += id != std::this_thread::get_id();
  EXPECT_GT(others, 0);
}

TEST(JobPool, TheFirstFailureInOrderComesBack) {
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    JobPool pool(threads);
    std::atomic<int> after{0};
    try {
      pool.run(100, [&](size_t k) {
        if (k == 7 || k == 9) throw std::runtime_error("job " + std::to_string(k));
        if (k > 9) after++;
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
      // Job 7's, though job 9's may be thrown first.
      EXPECT_EQ(std::string(e.what()), "job 7");
    }
    // Alone, the caller starts no job after the one that threw. (With more
    // threads, others may take jobs while it unwinds.)
    if (threads == 1) {
      EXPECT_EQ(after.load(), 0);
    }
    // The pool works the next round whole.
    std::atomic<int> n{0};
    pool.run(50, [&](size_t) { n++; });
    EXPECT_EQ(n.load(), 50);
  }
}

}  // namespace
