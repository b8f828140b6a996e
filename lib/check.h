// Checks of the library's invariants that stay on in Release builds.
// SVX_CHECK(cond) writes "file:line: check failed: cond" on stderr and ends
// the process with kCheckFailStatus when cond is false.
#ifndef SORVEX_CHECK_H
#define SORVEX_CHECK_H

namespace sorvex {

// Exit status of a failed check.
constexpr int kCheckFailStatus = 1;

// Reports the failed condition and ends the process; never returns.
[[noreturn]] void check_failed(const char *cond, const char *file, int line);

}  // namespace sorvex

#define SVX_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::sorvex::check_failed(#cond, __FILE__, __LINE__))

#endif
