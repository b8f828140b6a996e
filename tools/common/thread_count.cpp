/*
 * Works out a thread count from the affinity mask and resource limits, or from the option's text.
 * default_threads() lowers what available_cores() returns; parse_threads() uses neither.
 */
#include "thread_count.h"

#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "printable.h"

namespace sorvex {

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // hardware_concurrency() may return 0 when the count is unknown.
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

unsigned default_threads() {
  unsigned n = available_cores();
  rlimit as, stack;
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return n;
  double per_thread = 8.0 * 1024 * 1024;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
      stack.rlim_cur > 0)
    per_thread = static_cast<double>(stack.rlim_cur);
  // A 1 GiB limit with 8 MiB stacks gives 64 threads.
  double fit = static_cast<double>(as.rlim_cur) / 2 / per_thread;
  // Only a quotient below n is cast, so a huge one cannot overflow unsigned.
  if (fit < n) n = fit < 1 ? 1 : static_cast<unsigned>(fit);
  return n;
}

bool parse_threads(const std::string &text, unsigned &threads, std::string &error) {
  unsigned long v = 0;
  // At most five characters keep v from overflowing; 01024 still passes, a sign or space does not.
  bool ok = !text.empty() && text.size() <= 5;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    if (ok) v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!ok || v < 1 || v > kMaxThreads) {
    error = "-threads takes a whole number from 1 to " + std::to_string(kMaxThreads) + ", not '" +
            printable_cut(text.data(), text.size()) + "'";
    return false;
  }
  threads = static_cast<unsigned>(v);
  return true;
}

}  // namespace sorvex
