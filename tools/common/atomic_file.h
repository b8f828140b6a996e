// A file written as a temporary beside its target and renamed onto it by
// commit(), so that a failed run leaves no partial file and keeps the old one;
// the temporary has no name until then where the file system allows.
#ifndef SORVEX_ATOMIC_FILE_H
#define SORVEX_ATOMIC_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.h"
#include "temporary_cleanup.h"  // remove_temporaries_on_signals

namespace sorvex {

// What the target is:
// - A regular file or a new name: the temporary is made beside it and renamed
//   onto it. An old file keeps its mode and, where this process may give it,
//   its owner and group; a new one gets the mode the umask leaves of 0666.
// - A symbolic link: the file it ends at (through any chain of links) is the
//   target, so the temporary goes in that file's folder and the links stay.
// - A character device, a FIFO or anything else that is neither a regular
//   file nor a folder: it is opened and written in place, with no temporary
//   and no rename, since a regular file put in place of /dev/null or of a
//   FIFO would take it from everyone else who uses that name (and leave a
//   reader of the FIFO waiting). Its bytes go out as written, so a failed run
//   can leave part of them there; opening a FIFO waits for its reader.
// commit() syncs the temporary's data to the disk before the rename and the
// folder after it, so that after a crash the target holds the old content or
// the new, whole.
// The temporary is made without a name (O_TMPFILE) where the file system
// allows, and linked under its name only by commit(), just before the rename:
// a process killed outright (SIGKILL) leaves nothing of it. Elsewhere it is
// made under its name, which goes with the object, at exit, or on a signal
// once the handlers are on; and create() removes the temporaries of the same
// target that processes now gone left behind.
class AtomicFile {
  friend Failure commit_all(const std::vector<AtomicFile *> &files, int status);

  std::string target_, final_, temp_;  // final_: where the links at target_ end
  int fd_ = -1;
  std::FILE *file_ = nullptr;  // the stdio view of fd_, once asked for
  int slot_ = -1;  // where the signal handlers find temp_, while it exists
  enum class State { none, temporary, in_place };
  State state_ = State::none;  // what create() made, until committed or discarded
  bool released_ = false;  // fd_ handed to the caller, not yet synced
  uint64_t written_ = 0;
  int error_ = 0;
  int write_error_ = 0;  // the first failed write's, which fails close() too
  enum class Step { create, open, write, rename, sync };
  Step failed_ = Step::write;  // the step that failed last
  // The temporary has no name yet (O_TMPFILE): a process killed outright
  // leaves nothing. Once closed, its descriptor waits here for the link.
  bool anonymous_ = false;
  int unnamed_fd_ = -1;
  int given_fd_ = -1;  // the descriptor written in place, when one is given

  bool fail(int err, Step step);
  bool link_anonymous();
  bool rename_into_place();

 public:
  // Names the temporary "<target>.tmp.<pid>" (for the file a link ends at),
  // the target's own name cut short where that would pass NAME_MAX. A name in
  // the way gets another ".N" added.
  explicit AtomicFile(const std::string &target);
  // Writes in place on a descriptor of its own of fd (standard output, say),
  // as a device is written; name stands for it in messages.
  AtomicFile(const std::string &name, int fd);
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  const std::string &target() const { return target_; }
  // The name written to: the temporary, or the target itself when that is
  // written in place.
  const std::string &temp_name() const { return temp_; }
  // Whether the temporary has no name yet, so that nothing is left of it
  // should the process be killed outright; it gets temp_name() at commit().
  bool anonymous() const { return anonymous_; }
  uint64_t bytes_written() const { return written_; }
  // Returns the errno value of the last call that failed: each returns false
  // then, with errno set as well.
  int error() const { return error_; }
  // Describes the last failure, such as "cannot create <temp>: <reason>",
  // with the system's reason for it.
  std::string failure() const;

  // Creates the temporary file, new (another ".N" is added to its name while
  // one is in the way), or opens a target written in place. At most 8
  // temporaries exist at a time; EMFILE beyond; EISDIR for a directory target.
  // Makes the process ignore SIGXFSZ (unless it has a handler of its own), so
  // that a write past the file size limit fails with EFBIG instead of ending
  // the process.
  bool create();
  // Writes all n bytes; ENOSPC when the file takes no more.
  bool write(const char *p, size_t n);
  // Returns the file as a stdio stream, made on the first call (null when that
  // fails); its writes go through write(), so that a failed one is told by
  // error() and failure() at once. close() flushes and closes it.
  std::FILE *stream();
  // Hands the open descriptor to the caller, who closes it; commit() still
  // syncs the data.
  int release_fd();
  // Flushes the stream and syncs the temporary's data; a write that failed
  // before makes it fail too.
  bool close();
  // Closes the file if still open and renames the temporary onto the target,
  // then syncs the folder; for a target written in place, only closes it.
  bool commit();
  // Closes and removes the temporary file, if there is one.
  void discard();
};

// Commits files as one set: each is closed and synced first, so that a failure
// there replaces none of them; then all are renamed with those signals held
// back (blocked in this thread and, once remove_temporaries_on_signals has
// set the handlers, put off in any other thread that takes one), so that a
// signal ends the process before the first rename or after the last. When one
// fails, the set stops there and the failure (with status) says which targets
// are new and which are not: "<failure>; not written: b, c; written: a".
Failure commit_all(const std::vector<AtomicFile *> &files, int status);

}  // namespace sorvex

#endif
