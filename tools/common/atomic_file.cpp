#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_kind.h"

namespace {

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The temporary files not yet committed, where a signal handler can reach
// them: each slot points at the name an AtomicFile holds.
const int slots = 8;
std::atomic<const char *> registered[slots];

void remove_registered() {
  for (std::atomic<const char *> &slot : registered)
    if (const char *name = slot.load()) unlink(name);
}

extern "C" void on_signal(int sig) {
  remove_registered();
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

bool AtomicFile::fail(int err, Step step) {
  error_ = err;
  failed_ = step;
  errno = err;
  return false;
}

std::string AtomicFile::failure() const {
  std::string reason = std::strerror(error_);
  if (failed_ == Step::create)
    return error_ == EISDIR ? target_ + " is a directory"
                            : "cannot create " + temp_ + ": " + reason;
  if (failed_ == Step::rename)
    return "cannot rename " + temp_ + " to " + target_ + ": " + reason;
  return "cannot write " + temp_ + ": " + reason;
}

bool AtomicFile::create() {
  // A failed check or a usage error ends the process with exit(), which runs
  // no destructor of a local but does run this.
  static const bool at_exit = std::atexit(remove_registered) == 0;
  (void)at_exit;
  if (is_directory(target_)) return fail(EISDIR, Step::create);
  SignalsHeld held;
  for (int attempt = 0;; attempt++) {
    temp_ = temp_for(target_, attempt);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || attempt == 99) return fail(errno, Step::create);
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
  return fail(EMFILE, Step::create);
}

bool AtomicFile::write(const char *p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd_, p, std::min<size_t>(n, size_t{1} << 30));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return fail(r == 0 ? ENOSPC : errno, Step::write);
    p += r;
    n -= static_cast<size_t>(r);
    written_ += static_cast<uint64_t>(r);
  }
  return true;
}

std::FILE *AtomicFile::stream() {
  if (!file_ && fd_ >= 0) file_ = fdopen(fd_, "w");
  return file_;
}

int AtomicFile::release_fd() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool AtomicFile::close() {
  if (file_) {
    errno = 0;
    int e = std::fflush(file_) != 0 || std::ferror(file_) ? (errno ? errno : EIO) : 0;
    if (std::fclose(file_) != 0 && !e) e = errno;
    file_ = nullptr;
    fd_ = -1;
    return e == 0 || fail(e, Step::write);
  }
  if (fd_ < 0) return true;
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 || fail(errno, Step::write);
}

bool AtomicFile::commit() {
  if (slot_ < 0) return fail(ENOENT, Step::rename);
  if (!close()) return false;
  SignalsHeld held;
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno, Step::rename);
  registered[slot_] = nullptr;
  slot_ = -1;
  return true;
}

void AtomicFile::discard() {
  if (file_)
    std::fclose(file_);
  else if (fd_ >= 0)
    ::close(fd_);
  file_ = nullptr;
  fd_ = -1;
  if (slot_ < 0) return;
  SignalsHeld held;
  unlink(temp_.c_str());
  registered[slot_] = nullptr;
  slot_ = -1;
}

void remove_temporaries_on_signals() {
  for (int s : cleanup_signals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    if (sigaction(s, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) continue;  // as nohup asked
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(s, &sa, nullptr);
  }
}
