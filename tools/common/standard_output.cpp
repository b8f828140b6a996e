#include "standard_output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace sorvex {

void fail_writes_to_closed_pipes() { std::signal(SIGPIPE, SIG_IGN); }

bool flush_standard_output(std::string &reason) {
  // The reason is that of the failed write in these flushes; EIO when the
  // data was lost to an earlier one.
  errno = 0;
  std::cout.flush();
  int e = std::cout ? 0 : errno;
  bool ok = static_cast<bool>(std::cout);
  if (std::fflush(stdout) != 0) {
    ok = false;
    if (!e) e = errno;
  }
  if (std::ferror(stdout)) ok = false;
  if (!ok) reason = std::strerror(e ? e : EIO);
  return ok;
}

bool write_standard_output(const std::string &text, std::string &reason) {
  errno = 0;
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  int e = std::cout ? 0 : errno;
  if (flush_standard_output(reason)) return true;
  if (e) reason = std::strerror(e);
  return false;
}

}  // namespace sorvex
