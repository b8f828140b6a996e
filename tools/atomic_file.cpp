#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary files not yet committed, where a signal handler can reach
// them: each slot points at the name an AtomicFile holds.
const int slots = 8;
std::atomic<const char *> registered[slots];

extern "C" void on_signal(int sig) {
  for (std::atomic<const char *> &slot : registered)
    if (const char *name = slot.load()) unlink(name);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Holds back the cleanup signals of this thread while a temporary file comes
// or goes, so that the handler finds each from its creation until it is
// renamed or removed, and no other name.
class SignalsHeld {
  sigset_t old;

 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : cleanup_signals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~SignalsHeld() {
    int e = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = e;
  }
};

// "<target>.tmp.<pid>[.<attempt>]", the target's last component cut short
// so that the temporary's stays within NAME_MAX.
std::string temp_for(const std::string &target, int attempt) {
  std::string suffix = ".tmp." + std::to_string(getpid());
  if (attempt) suffix += "." + std::to_string(attempt);
  size_t base = target.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t keep = target.size();
  if (keep - base + suffix.size() > NAME_MAX) keep = base + (NAME_MAX - suffix.size());
  return target.substr(0, keep) + suffix;
}

}  // namespace

AtomicFile::AtomicFile(const std::string &target) : target_(target), temp_(temp_for(target, 0)) {}

bool AtomicFile::fail(int err) {
  error_ = err;
  errno = err;
  return false;
}

bool AtomicFile::create() {
  SignalsHeld held;
  for (int attempt = 0;; attempt++) {
    temp_ = temp_for(target_, attempt);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || attempt == 99) return fail(errno);
  }
  for (int k = 0; k < slots; k++) {
    const char *none = nullptr;
    if (registered[k].compare_exchange_strong(none, temp_.c_str())) {
      slot_ = k;
      return true;
    }
  }
  unlink(temp_.c_str());
  ::close(fd_);
  fd_ = -1;
  return fail(EMFILE);
}

bool AtomicFile::write(const char *p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd_, p, std::min<size_t>(n, size_t{1} << 30));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return fail(r == 0 ? ENOSPC : errno);
    p += r;
    n -= static_cast<size_t>(r);
    written_ += static_cast<uint64_t>(r);
  }
  return true;
}

int AtomicFile::release_fd() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool AtomicFile::close() {
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 || fail(errno);
}

bool AtomicFile::commit() {
  if (slot_ < 0) return fail(ENOENT);
  SignalsHeld held;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  registered[slot_] = nullptr;
  slot_ = -1;
  return true;
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (slot_ < 0) return;
  SignalsHeld held;
  unlink(temp_.c_str());
  registered[slot_] = nullptr;
  slot_ = -1;
}

void remove_temporaries_on_signals() {
  for (int s : cleanup_signals) std::signal(s, on_signal);
}
