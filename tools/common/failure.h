// How the companions' library code reports a failure: a value holding the exit
// status it calls for and the message, returned up to main, which alone ends
// the process.
#ifndef SORVEX_FAILURE_H
#define SORVEX_FAILURE_H

#include <string>
#include <utility>

struct Failure {
  int status = 0;  // 0: none; else one of exit_status
  std::string msg;

  Failure() = default;
  Failure(int s, std::string m) : status(s), msg(std::move(m)) {}
  explicit operator bool() const { return status != 0; }
};

#endif
