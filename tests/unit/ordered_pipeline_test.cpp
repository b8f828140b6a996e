// The ordered pipeline: results in the order of their jobs whatever the
// workers' timing, an exception delivered in its job's place, the caller's
// thread doing the work when there are no workers, and a stop midway.
#include "ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace sorvex;

namespace {

using Pipeline = OrderedPipeline<int, long>;

// A pipeline of n jobs 0..n-1 whose results are k * k, taking a few
// microseconds that vary from job to job; the job `fails` throws.
std::unique_ptr<Pipeline> squares(int n, std::atomic<int> &made, int fails = -1) {
  auto next = std::make_shared<int>(0);
  return std::make_unique<Pipeline>(
      [next, n, &made](int &job) {
        if (*next == n) return false;
        job = (*next)++;
        made++;
        return true;
      },
      [fails] {
        return [fails](int &job, long &r) {
          std::this_thread::sleep_for(std::chrono::microseconds(job * 7919 % 13));
          if (job == fails) throw std::runtime_error("job " + std::to_string(job));
          r = static_cast<long>(job) * job;
        };
      });
}

TEST(OrderedPipeline, ResultsComeInTheOrderOfTheJobs) {
  for (unsigned workers : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    std::atomic<int> made{0};
    auto p = squares(3000, made);
    EXPECT_EQ(p->start(workers), workers);
    long k = 0;
    while (std::unique_ptr<long> r = p->next()) {
      ASSERT_EQ(*r, k * k);
      k++;
    }
    EXPECT_EQ(k, 3000);
    EXPECT_EQ(p->next(), nullptr);
  }
}

TEST(OrderedPipeline, AnExceptionComesInItsJobsPlace) {
  for (unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(workers);
    std::atomic<int> made{0};
    auto p = squares(500, made, 137);
    p->start(workers);
    long k = 0;
    try {
      while (std::unique_ptr<long> r = p->next()) {
        ASSERT_EQ(*r, k * k);
        k++;
      }
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "job 137");
    }
    EXPECT_EQ(k, 137);
  }

  // The producer's own exception, after the jobs it made.
  int next = 0;
  Pipeline p(
      [&](int &job) {
        if (next == 40) throw std::runtime_error("cannot read");
        job = next++;
        return true;
      },
      [] { return [](int &job, long &r) { r = job; }; });
  p.start(3);
  long k = 0;
  EXPECT_THROW(
      {
        while (std::unique_ptr<long> r = p.next()) EXPECT_EQ(*r, k++);
      },
      std::runtime_error);
  EXPECT_EQ(k, 40);
}

// The producer keeps a bounded number of jobs ahead of the caller, and a
// pipeline left midway stops without working the rest.
TEST(OrderedPipeline, StaysFewJobsAheadAndStopsMidway) {
  std::atomic<int> made{0};
  auto p = squares(100000, made);
  p->start(4);
  for (int k = 0; k < 5; k++) ASSERT_NE(p->next(), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(made.load(), 5 + 3 * 4);
  p.reset();
  EXPECT_LT(made.load(), 100);
}

// Results given back are worked into again, so that a long run makes only
// as many as are in flight at a time.
TEST(OrderedPipeline, ResultsGivenBackAreUsedAgain) {
  // Made by the workers, so counted atomically.
  struct Counted {
    static std::atomic<int> &made() {
      static std::atomic<int> n{0};
      return n;
    }
    int value = 0;
    Counted() { made()++; }
  };
  for (unsigned workers : {0u, 4u}) {
    SCOPED_TRACE(workers);
    Counted::made() = 0;
    int next = 0;
    OrderedPipeline<int, Counted> p(
        [&](int &job) {
          if (next == 2000) return false;
          job = next++;
          return true;
        },
        [] { return [](int &job, Counted &r) { r.value = job; }; });
    p.start(workers);
    int k = 0;
    while (std::unique_ptr<Counted> r = p.next()) {
      ASSERT_EQ(r->value, k++);
      p.recycle(std::move(r));
    }
    EXPECT_EQ(k, 2000);
    EXPECT_LE(Counted::made(), 4 * 3 + 4 + 1);
  }
}

}  // namespace
