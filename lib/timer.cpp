/*
 * start() and stop() fold pending time in through elapsed() before switching the running flag.
 */
#include "timer.h"

#include <ctime>

double Timer::elapsed() {
  double n = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  if (r) a += n - s;
  s = n;
  return a;
}

double Timer::start() {
  elapsed();
  r = 1;
  return a;
}

double Timer::stop() {
  elapsed();
  r = 0;
  return a;
}
