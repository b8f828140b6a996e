// How many threads the companions' -threads option asks for: the cores this
// process may run on by default, or the number given.
#ifndef SORVEX_THREAD_COUNT_H
#define SORVEX_THREAD_COUNT_H

#include <string>

namespace sorvex {

// The largest -threads value taken.
constexpr unsigned kMaxThreads = 1024;

// Returns the cores the process may run on (its affinity mask), else what the
// system reports, and at least 1.
unsigned available_cores();

// The default of -threads: the cores available, fewer where a limit on the
// address space (RLIMIT_AS) would leave less than half of it for data once
// each thread has reserved its stack (RLIMIT_STACK, else 8 MB); at least 1.
unsigned default_threads();

// Reads a -threads value: a whole decimal number from 1 to kMaxThreads.
// Returns false with the reason in error.
bool parse_threads(const std::string &text, unsigned &threads, std::string &error);

}  // namespace sorvex

#endif
