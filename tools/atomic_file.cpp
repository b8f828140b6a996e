#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary's name where a signal handler may read it; empty when none.
char pending[4096];

void remove_pending() {
  if (pending[0]) unlink(pending);
}

extern "C" void on_fatal_signal(int sig) {
  remove_pending();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// An exit from anywhere (a failed check ends the process with exit) runs the
// atexit handlers; the signals that end a process by default run this one.
void install_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(remove_pending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigaction(sig, nullptr, &sa);
    if (sa.sa_handler == SIG_IGN) continue;  // left ignored, as the caller asked
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
  }
}

std::string reason(const std::string &what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

bool AtomicFile::create(const std::string &target_path, std::string &error) {
  discard();
  target = target_path;
  std::string name = target + ".tmp." + std::to_string(getpid());
  if (pending[0]) {
    error = "another output file is open";
    return false;
  }
  if (name.size() >= sizeof pending) {
    error = "the name " + target + " is too long";
    return false;
  }
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = target + " is a directory";
    return false;
  }
  install_cleanup();
  // The name is known to the cleanup before the file exists, so that at no
  // moment is there a file that it would leave behind.
  std::memcpy(pending, name.c_str(), name.size() + 1);
  temp = name;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    int e = errno;
    pending[0] = '\0';
    temp.clear();
    error = reason("cannot create " + name, e);
    return false;
  }
  file = fdopen(fd, "w");
  if (!file) {
    int e = errno;
    ::close(fd);
    discard();
    error = reason("cannot open " + name, e);
    return false;
  }
  return true;
}

bool AtomicFile::commit(std::string &error) {
  if (!file) {
    error = "no file is open";
    return false;
  }
  int e = 0;
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file)) e = errno ? errno : EIO;
  if (!e && fsync(fileno(file)) != 0) e = errno;
  std::FILE *f = file;
  file = nullptr;
  if (std::fclose(f) != 0 && !e) e = errno;
  if (e) {
    error = reason("cannot write " + temp, e);
    discard();
    return false;
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    error = reason("cannot rename " + temp + " to " + target, errno);
    discard();
    return false;
  }
  pending[0] = '\0';
  temp.clear();
  return true;
}

void AtomicFile::discard() {
  if (file) {
    std::fclose(file);
    file = nullptr;
  }
  if (!temp.empty()) {
    unlink(temp.c_str());
    pending[0] = '\0';
    temp.clear();
  }
}
