// The stopwatch counts only the time between start and stop, and never goes
// back. It reads the process's clock(), so the tests spin rather than sleep.
#include <gtest/gtest.h>

#include <ctime>

#include "timer.h"

namespace {

// Burns about the given processor time.
void spin(double seconds) {
  std::clock_t end = std::clock() + static_cast<std::clock_t>(seconds * CLOCKS_PER_SEC);
  volatile unsigned x = 0;
  while (std::clock() < end) x = x + 1;
}

TEST(Timer, CountsOnlyRunningIntervals) {
  Timer t;
  EXPECT_EQ(t.elapsed(), 0);
  spin(0.05);
  EXPECT_EQ(t.elapsed(), 0);  // never started

  t.start();
  spin(0.2);
  double first = t.stop();
  EXPECT_GE(first, 0.15);
  EXPECT_LE(first, 1.0);
  spin(0.2);  // stopped: not counted
  EXPECT_EQ(t.elapsed(), first);

  t.start();
  t.start();  // a repeated start changes nothing but the reading point
  spin(0.2);
  double during = t.elapsed();  // reading while running keeps it running
  spin(0.1);
  t.stop();
  t.stop();
  double total = t.elapsed();
  EXPECT_GE(during, first + 0.15);
  EXPECT_GE(total, during + 0.05);
  EXPECT_LE(total, first + 1.0);
}

TEST(Timer, ResetWhileRunningStopsAtZero) {
  Timer t;
  t.start();
  spin(0.05);
  t.reset();
  spin(0.05);
  EXPECT_EQ(t.elapsed(), 0);
}

TEST(Timer, NeverDecreases) {
  Timer t;
  t.start();
  double last = 0;
  for (int k = 0; k < 1000; k++) {
    double now = k % 3 ? t.elapsed() : (k % 2 ? t.stop() : t.start());
    EXPECT_GE(now, last);
    last = now;
  }
}

}  // namespace
