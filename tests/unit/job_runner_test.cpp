// The job runner: results in the list's order whatever the threads' timing,
// every job worked once, the first failing job's exception in order, and
// the -threads count read and bounded.
#include "job_runner.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace sorvex;

namespace {

// Each result records its job and a report made as it ran, as a learner's
// buffered lines are; the jobs take times that vary, so that they finish
// out of order on several threads.
struct Outcome {
  size_t job = SIZE_MAX;
  std::string report;
};

std::vector<Outcome> run(size_t count, unsigned threads, std::atomic<int> &worked,
                         size_t throws_at = SIZE_MAX, size_t bad_alloc_at = SIZE_MAX) {
  return run_jobs<Outcome>(count, threads, [&](size_t k, Outcome &o) {
    worked++;
    std::this_thread::sleep_for(std::chrono::microseconds((k * 7919) % 13 * 50));
    if (k == throws_at) throw std::runtime_error("job " + std::to_string(k));
    if (k == bad_alloc_at) throw std::bad_alloc();
    o.job = k;
    o.report = "line of job " + std::to_string(k) + "\n";
  });
}

TEST(JobRunner, ResultsComeInJobOrderForAnyThreadCount) {
  for (unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{100}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " jobs");
      std::atomic<int> worked{0};
      std::vector<Outcome> r = run(count, threads, worked);
      ASSERT_EQ(r.size(), count);
      EXPECT_EQ(worked.load(), static_cast<int>(count));
      for (size_t k = 0; k < count; k++) {
        EXPECT_EQ(r[k].job, k);
        EXPECT_EQ(r[k].report, "line of job " + std::to_string(k) + "\n");
      }
    }
  }
}

TEST(JobRunner, JobsRunConcurrentlyOnSeveralThreads) {
  // Four jobs that each wait for all four to have started finish only when
  // four threads work them at once.
  std::atomic<int> started{0};
  std::vector<int> r = run_jobs<int>(4, 4, [&](size_t k, int &out) {
    started++;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < 4 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    out = started.load() == 4 ? static_cast<int>(k) : -1;
  });
  EXPECT_EQ(r, (std::vector<int>{0, 1, 2, 3}));
}

TEST(JobRunner, TheFirstFailingJobInOrderDecides) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> worked{0};
    try {
      run(50, threads, worked, 30, 40);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "job 30");
    }
    worked = 0;
    EXPECT_THROW(run(50, threads, worked, SIZE_MAX, 3), std::bad_alloc);
  }
}

TEST(JobRunner, NoJobStartsOnceOneHasFailed) {
  // Job 5 fails at once while the others take milliseconds: besides jobs
  // 0..5, each other thread finishes at most the one job it holds.
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> worked{0};
    EXPECT_THROW(run_jobs<int>(200, threads,
                               [&](size_t k, int &) {
                                 worked++;
                                 if (k == 5) throw std::runtime_error("5");
                                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                               }),
                 std::runtime_error);
    EXPECT_LE(worked.load(), 6 + static_cast<int>(threads) - 1);
  }
}

TEST(ThreadCount, ReadsWholeNumbersInRange) {
  struct Row {
    const char *text;
    bool ok;
    unsigned value;
  };
  const Row rows[] = {{"1", true, 1},     {"8", true, 8},      {"1024", true, 1024},
                      {"0", false, 0},    {"1025", false, 0},  {"", false, 0},
                      {"-2", false, 0},   {"3x", false, 0},    {" 4", false, 0},
                      {"99999999999", false, 0}, {"+4", false, 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    unsigned t = 77;
    std::string error;
    EXPECT_EQ(parse_threads(row.text, t, error), row.ok);
    if (row.ok) {
      EXPECT_EQ(t, row.value);
    } else {
      EXPECT_EQ(t, 77u);
      EXPECT_NE(error.find("-threads takes a whole number from 1 to 1024"), std::string::npos);
    }
  }
  EXPECT_GE(available_cores(), 1u);
}

}  // namespace
