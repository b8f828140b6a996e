// A file written under a temporary name beside its target and renamed onto it
// by commit(), so that a failed run leaves no partial file and keeps the old one;
// the temporary goes with the object, at exit, or on a signal once the handlers are on.
#ifndef SORVEX_ATOMIC_FILE_H
#define SORVEX_ATOMIC_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class AtomicFile {
  std::string target_, temp_;
  int fd_ = -1;
  std::FILE *file_ = nullptr;  // the stdio view of fd_, once asked for
  int slot_ = -1;  // where the signal handlers find temp_, while it exists
  uint64_t written_ = 0;
  int error_ = 0;
  enum class Step { create, write, rename };
  Step failed_ = Step::write;  // the step that failed last

  bool fail(int err, Step step);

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
  // Describes the last failure, such as "cannot create <temp>: <reason>".
  std::string failure() const;

  // Creates the temporary file, new (another ".N" is added to its name while
  // one is in the way) and with the mode the umask leaves of 0666. At most 8
  // temporaries exist at a time; EMFILE beyond; EISDIR for a directory target.
  bool create();
  // Writes all n bytes; ENOSPC when the file takes no more.
  bool write(const char *p, size_t n);
  // Returns the temporary as a stdio stream, made on the first call (null when
  // that fails); close() flushes and closes it.
  std::FILE *stream();
  // Hands the open descriptor to the caller, who closes it.
  int release_fd();
  bool close();
  // Closes the temporary file if still open and renames it onto the target.
  bool commit();
  // Closes and removes the temporary file, if there is one.
  void discard();
};

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE remove every temporary
// file not yet committed before the process dies of the signal; a signal that
// was ignored when the process started stays ignored.
void remove_temporaries_on_signals();

#endif
