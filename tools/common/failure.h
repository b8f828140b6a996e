// How the companions' library code reports a failure: a value holding the exit
// status it calls for and the message, returned up to main, which alone ends
// the process.
#ifndef SORVEX_FAILURE_H
#define SORVEX_FAILURE_H

#include <string>
#include <utility>

namespace sorvex {

struct [[nodiscard]] Failure {
  int status = 0;  // 0: none; else one of exit_status
  std::string msg;
  // The setting the failure concerns, by the library's name for it, and its
  // value as given, which msg does not repeat; empty: none (msg is whole).
  std::string parameter, value;

  Failure() = default;
  Failure(int s, std::string m) : status(s), msg(std::move(m)) {}
  Failure(int s, std::string m, std::string parameter, std::string value)
      : status(s), msg(std::move(m)), parameter(std::move(parameter)), value(std::move(value)) {}
  explicit operator bool() const { return status != 0; }
};

}  // namespace sorvex

#endif
