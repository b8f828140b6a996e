// Accumulating stopwatch on the runtime's clock(): adds up the seconds spent
// between start() and stop(); elapsed() reads the total at any time.
#ifndef SORVEX_TIMER_H
#define SORVEX_TIMER_H

class Timer {
  double a;  // accumulated seconds up to the last reading
  double s;  // clock value at the last reading
  int r;     // 1 while running

 public:
  Timer() : a(0), s(0), r(0) {}
  // Discards the total and stops the stopwatch.
  void reset() { a = s = 0; r = 0; }
  // Folds the time since the last reading into the total if running.
  double elapsed();
  double start();
  double stop();
};

#endif
