#include "thread_count.h"

#include <sched.h>

#include <thread>

#include "printable.h"

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

bool parse_threads(const std::string &text, unsigned &threads, std::string &error) {
  unsigned long v = 0;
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
