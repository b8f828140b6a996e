#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "file_identity.h"
#include "temporary_cleanup.h"
#include "temporary_file.h"

namespace sorvex {

namespace {

// Syncs the folder, so that a rename in it lasts; returns 0 or the errno. A
// folder that cannot be opened, or a file system that cannot sync one
// (EINVAL), is passed over: the rename stands either way.
int sync_folder(const std::string &folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int e = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return e;
}

// Gives the new file fd the old file's owner and group where this process may
// (set-user and set-group bits only then) and its mode.
bool keep_owner_and_mode(int fd, const struct stat &old) {
  bool owner = fchown(fd, old.st_uid, old.st_gid) == 0;
  return fchmod(fd, old.st_mode & (owner ? 07777 : 0777)) == 0;
}

// A write past the file size limit then fails with EFBIG instead of ending
// the process; a handler of the program's own stays.
void ignore_file_size_signal() {
  struct sigaction sa;
  if (sigaction(SIGXFSZ, nullptr, &sa) != 0 || sa.sa_handler != SIG_DFL ||
      (sa.sa_flags & SA_SIGINFO))
    return;
  sa.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &sa, nullptr);
}

// The stream's writes, through AtomicFile::write; 0 tells stdio of a failure.
ssize_t write_stream(void *file, const char *p, size_t n) {
  return static_cast<AtomicFile *>(file)->write(p, n) ? static_cast<ssize_t>(n) : 0;
}

}  // namespace

// Names what create() would make now; create() looks again.
AtomicFile::AtomicFile(const std::string &target) : target_(target), final_(target), temp_(target) {
  struct stat st;
  if (stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
  int err = 0;
  final_ = final_name(target_, err);
  temp_ = temp_for(final_, 0);
}

AtomicFile::AtomicFile(const std::string &name, int fd)
    : target_(name), final_(name), temp_(name), given_fd_(fd) {}

bool AtomicFile::fail(int err, Step step) {
  error_ = err;
  failed_ = step;
  errno = err;
  return false;
}

std::string AtomicFile::failure() const {
  std::string reason = std::strerror(error_);
  switch (failed_) {
    case Step::create:
      return error_ == EISDIR ? target_ + " is a directory"
                              : "cannot create " + temp_ + ": " + reason;
    case Step::open:
      return "cannot open " + target_ + ": " + reason;
    case Step::rename:
      return "cannot rename " + temp_ + " to " + target_ + ": " + reason;
    case Step::sync:
      return "cannot sync the folder of " + target_ + ": " + reason;
    case Step::write:
      break;
  }
  return "cannot write " + temp_ + ": " + reason;
}

bool AtomicFile::create() {
  // A failed check or a usage error ends the process with exit(), which runs
  // no destructor of a local but does run this.
  static const bool at_exit = std::atexit(remove_registered) == 0;
  (void)at_exit;
  ignore_file_size_signal();
  write_error_ = 0;
  if (given_fd_ >= 0) {
    fd_ = fcntl(given_fd_, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return fail(errno, Step::open);
    state_ = State::in_place;
    return true;
  }
  struct stat st;
  bool old = stat(target_.c_str(), &st) == 0;
  if (!old && errno != ENOENT) return fail(errno, Step::create);
  if (old && S_ISDIR(st.st_mode)) return fail(EISDIR, Step::create);
  if (old && !S_ISREG(st.st_mode)) {
    final_ = temp_ = target_;
    do fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return fail(errno, Step::open);
    state_ = State::in_place;
    return true;
  }
  int err = 0;
  final_ = final_name(target_, err);
  if (err) return fail(err, Step::create);
  remove_stale_temporaries(final_);
  SignalsHeld held;
  // Kept from others until it has the old file's mode. Where the file system
  // allows, the file has no name until commit() links it under temp_.
  fd_ = open_anonymous(folder_of(final_), old ? 0600 : 0666);
  anonymous_ = fd_ >= 0;
  for (int attempt = 0;; attempt++) {
    temp_ = temp_for(final_, attempt);
    if (anonymous_) {
      struct stat taken;
      if (lstat(temp_.c_str(), &taken) != 0 || attempt == 99) break;
      continue;
    }
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
    if (fd_ >= 0) break;
    if (errno != EEXIST || attempt == 99) return fail(errno, Step::create);
  }
  int e = EMFILE;
  if (!old || keep_owner_and_mode(fd_, st)) {
    // A file without a name holds its slot with no name to remove.
    slot_ = register_temporary(anonymous_ ? nullptr : temp_.c_str());
    if (slot_ >= 0) {
      state_ = State::temporary;
      return true;
    }
  } else {
    e = errno;
  }
  if (!anonymous_) unlink(temp_.c_str());
  ::close(fd_);
  fd_ = -1;
  return fail(e, Step::create);
}

bool AtomicFile::write(const char *p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd_, p, std::min<size_t>(n, size_t{1} << 30));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      int e = r == 0 ? ENOSPC : errno;
      if (!write_error_) write_error_ = e;
      return fail(e, Step::write);
    }
    p += r;
    n -= static_cast<size_t>(r);
    written_ += static_cast<uint64_t>(r);
  }
  return true;
}

std::FILE *AtomicFile::stream() {
  if (!file_ && fd_ >= 0) {
    cookie_io_functions_t io = {nullptr, write_stream, nullptr, nullptr};
    file_ = fopencookie(this, "w", io);
  }
  return file_;
}

int AtomicFile::release_fd() {
  // A file without a name is kept open here, to be linked at the commit.
  if (anonymous_ && fd_ >= 0) return fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  int fd = fd_;
  fd_ = -1;
  if (fd >= 0) released_ = true;
  return fd;
}

bool AtomicFile::close() {
  int e = 0;
  if (file_) {
    // A failed write of the stream's is in write_error_.
    if (std::fflush(file_) != 0 && !write_error_) e = errno ? errno : EIO;
    std::fclose(file_);
    file_ = nullptr;
  }
  if (fd_ >= 0 || released_) {
    if (state_ == State::temporary && !e && !write_error_) {
      // Read-only is enough for fsync, once the caller has closed its descriptor.
      int fd = fd_ >= 0 ? fd_ : ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || fsync(fd) != 0) e = errno;
      if (fd >= 0 && fd != fd_) ::close(fd);
    }
    if (anonymous_ && fd_ >= 0) {
      unnamed_fd_ = fd_;  // closed once linked, or by discard()
    } else if (fd_ >= 0 && ::close(fd_) != 0 && !e) {
      e = errno;
    }
    fd_ = -1;
    released_ = false;
  }
  if (write_error_) return fail(write_error_, Step::write);
  return e == 0 || fail(e, Step::write);
}

// Gives the file without a name the name temp_ (another ".N" while one is in
// the way), so that it can be renamed onto the target.
bool AtomicFile::link_anonymous() {
  const std::string from = "/proc/self/fd/" + std::to_string(unnamed_fd_);
  for (int attempt = 0;; attempt++) {
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
    if (errno != EEXIST || attempt == 99) return fail(errno, Step::rename);
    temp_ = temp_for(final_, attempt + 1);
  }
  rename_temporary(slot_, temp_.c_str());
  ::close(unnamed_fd_);
  unnamed_fd_ = -1;
  anonymous_ = false;
  return true;
}

bool AtomicFile::rename_into_place() {
  if (anonymous_ && !link_anonymous()) return false;
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return fail(errno, Step::rename);
  unregister_temporary(slot_);
  slot_ = -1;
  state_ = State::none;
  return true;
}

bool AtomicFile::commit() {
  if (state_ == State::none) return fail(ENOENT, Step::rename);
  if (!close()) return false;
  if (state_ == State::in_place) {
    state_ = State::none;
    return true;
  }
  int e;
  {
    Renaming r;
    if (!rename_into_place()) return false;
    e = sync_folder(folder_of(final_));
  }
  return e == 0 || fail(e, Step::sync);
}

void AtomicFile::discard() {
  if (file_) {
    __fpurge(file_);  // nothing more to write
    std::fclose(file_);
  }
  if (fd_ >= 0) ::close(fd_);
  if (unnamed_fd_ >= 0) ::close(unnamed_fd_);
  file_ = nullptr;
  fd_ = unnamed_fd_ = -1;
  released_ = false;
  if (state_ == State::temporary) {
    SignalsHeld held;
    if (!anonymous_) unlink(temp_.c_str());
    anonymous_ = false;
    unregister_temporary(slot_);
    slot_ = -1;
  }
  state_ = State::none;
}

Failure commit_all(const std::vector<AtomicFile *> &files, int status) {
  std::vector<bool> done(files.size(), false), renamed(files.size(), false);
  auto failed = [&](size_t k) {
    Failure f{status, files[k]->failure()};
    std::string written, missing;
    for (size_t j = 0; j < files.size(); j++) {
      std::string &list = done[j] ? written : missing;
      list += (list.empty() ? "" : ", ") + files[j]->target();
    }
    if (!missing.empty()) f.msg += "; not written: " + missing;
    if (!written.empty()) f.msg += "; written: " + written;
    return f;
  };
  for (size_t k = 0; k < files.size(); k++) {
    AtomicFile &f = *files[k];
    if (f.state_ == AtomicFile::State::none) {
      f.fail(ENOENT, AtomicFile::Step::rename);
      return failed(k);
    }
    if (!f.close()) return failed(k);
    if (f.state_ == AtomicFile::State::in_place) {
      f.state_ = AtomicFile::State::none;
      done[k] = true;
    }
  }
  size_t bad = files.size();
  {
    Renaming r;
    for (size_t k = 0; k < files.size() && bad == files.size(); k++)
      if (!done[k]) {
        if (files[k]->rename_into_place())
          done[k] = renamed[k] = true;
        else
          bad = k;
      }
    std::set<std::string> synced;
    for (size_t k = 0; k < files.size(); k++) {
      std::string folder = folder_of(files[k]->final_);
      if (!renamed[k] || !synced.insert(folder).second) continue;
      int e = sync_folder(folder);
      if (e && bad == files.size()) {
        files[k]->fail(e, AtomicFile::Step::sync);
        bad = k;
      }
    }
  }
  return bad == files.size() ? Failure() : failed(bad);
}

}  // namespace sorvex
