// A file written under a temporary name beside its target and renamed onto it
// by commit(), so that a failed run leaves no partial file and keeps the old one;
// the temporary goes with the object, or on a signal once the handlers are on.
#ifndef SORVEX_ATOMIC_FILE_H
#define SORVEX_ATOMIC_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

class AtomicFile {
  std::string target_, temp_;
  int fd_ = -1;
  int slot_ = -1;  // where the signal handlers find temp_, while it exists
  uint64_t written_ = 0;
  int error_ = 0;

  bool fail(int err);

 public:
  // Names the temporary "<target>.tmp.<pid>", the target's own name cut short
  // where that would pass NAME_MAX.
  explicit AtomicFile(const std::string &target);
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  const std::string &target() const { return target_; }
  const std::string &temp_name() const { return temp_; }
  uint64_t bytes_written() const { return written_; }
  // Returns the errno value of the last call that failed: each returns false
  // then, with errno set as well.
  int error() const { return error_; }

  // Creates the temporary file, new (another ".N" is added to its name while
  // one is in the way) and with the mode the umask leaves of 0666. At most 8
  // temporaries exist at a time; EMFILE beyond.
  bool create();
  // Writes all n bytes; ENOSPC when the file takes no more.
  bool write(const char *p, size_t n);
  // Hands the open descriptor to the caller, who closes it.
  int release_fd();
  bool close();
  // Renames the temporary file onto the target.
  bool commit();
  // Closes and removes the temporary file, if there is one.
  void discard();
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary file not yet
// committed before the process dies of the signal.
void remove_temporaries_on_signals();

#endif
