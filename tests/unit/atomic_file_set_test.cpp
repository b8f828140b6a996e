// What commit and commit_all ask of the system, in order: a temporary's data
// synced before its rename and the folder after; and a signal that comes in
// the middle of a set's renames ends the process only after the last.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "exit_status.h"
#include "run.h"

using namespace sorvex;

namespace {

bool recording = false;
std::vector<std::string> calls;  // "fsync <file>", "rename <from> <to>"
void (*after_rename)() = nullptr;

// The file's name, or for one without a name "unnamed in <folder>".
std::string path_of(int fd) {
  char buf[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?";
  const std::string gone = " (deleted)";
  size_t slash = path.rfind('/');
  if (path.size() > gone.size() && path.compare(path.size() - gone.size(), gone.size(), gone) == 0 &&
      slash != std::string::npos && path.compare(slash, 2, "/#") == 0)
    return "unnamed in " + path.substr(0, slash);
  return path;
}

}  // namespace

// The library's fsync and rename calls come here (a definition in the program
// wins over the C library's), are made and recorded.
extern "C" int fsync(int fd) {
  int r = static_cast<int>(syscall(SYS_fsync, fd)), e = errno;
  if (recording) calls.push_back("fsync " + path_of(fd));
  errno = e;
  return r;
}

extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  int r = static_cast<int>(syscall(SYS_linkat, from_dir, from, to_dir, to, flags)), e = errno;
  if (recording) calls.push_back(std::string("link ") + to);
  errno = e;
  return r;
}

extern "C" int rename(const char *from, const char *to) {
  int r = static_cast<int>(syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to)), e = errno;
  if (recording) calls.push_back(std::string("rename ") + from + " " + to);
  if (after_rename) after_rename();
  errno = e;
  return r;
}

namespace {

// How the files are written and committed: write() or the stream or the
// descriptor, and commit(); or a set of two by commit_all().
enum class Way { write, stream, fd, set };

TEST(AtomicFileSync, DataIsSyncedBeforeTheRenameAndTheFolderAfter) {
  for (Way way : {Way::write, Way::stream, Way::fd, Way::set}) {
    const char *names[] = {"write", "stream", "descriptor", "set"};
    SCOPED_TRACE(names[static_cast<int>(way)]);
    std::string d = scratch_dir();
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
    std::vector<std::string> targets = {d + "/out"};
    if (way == Way::set) targets.push_back(d + "/sub/out");
    std::vector<std::unique_ptr<AtomicFile>> files;
    std::vector<AtomicFile *> set;
    for (const std::string &t : targets) {
      write_file(t, "old");
      files.push_back(std::make_unique<AtomicFile>(t));
      set.push_back(files.back().get());
      AtomicFile &f = *files.back();
      ASSERT_TRUE(f.create()) << f.failure();
      if (way == Way::stream) {
        ASSERT_NE(f.stream(), nullptr);
        ASSERT_EQ(std::fputs("new", f.stream()), 1);
      } else if (way == Way::fd) {
        int fd = f.release_fd();
        ASSERT_EQ(::write(fd, "new", 3), 3);
        ASSERT_EQ(::close(fd), 0);
      } else {
        ASSERT_TRUE(f.write("new", 3));
      }
    }
    // A temporary without a name is synced so, and linked under its name
    // just before its rename.
    std::vector<std::string> expect;
    for (AtomicFile *f : set) {
      std::string folder = f->target().substr(0, f->target().rfind('/'));
      expect.push_back(f->anonymous() ? "fsync unnamed in " + folder : "fsync " + f->temp_name());
    }
    std::vector<bool> unnamed;
    for (AtomicFile *f : set) unnamed.push_back(f->anonymous());
    calls.clear();
    recording = true;
    bool ok = way == Way::set ? !commit_all(set, exit_status::failure) : files[0]->commit();
    recording = false;
    ASSERT_TRUE(ok) << files[0]->failure();
    for (size_t k = 0; k < set.size(); k++) {
      if (unnamed[k]) expect.push_back("link " + set[k]->temp_name());
      expect.push_back("rename " + set[k]->temp_name() + " " + set[k]->target());
    }
    expect.push_back("fsync " + d);
    if (way == Way::set) expect.push_back("fsync " + d + "/sub");
    EXPECT_EQ(calls, expect);
    for (const std::string &t : targets) EXPECT_EQ(read_file(t), "new");
  }
}

bool signal_once_sent = false;
bool wait_after_signal = false;

// Sends SIGTERM to the process after the first rename; with another thread to
// take it, waits long enough for that thread's handler to run.
void signal_after_first_rename() {
  if (signal_once_sent) return;
  signal_once_sent = true;
  kill(getpid(), SIGTERM);
  if (wait_after_signal) usleep(200 * 1000);
}

TEST(AtomicFileSync, ASignalDuringTheRenamesOfASetComesAfterTheLast) {
  struct Row {
    const char *name;
    bool other_thread;  // a thread that does not block the signal takes it
  } rows[] = {{"one thread", false}, {"another thread takes the signal", true}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string d = scratch_dir();
    std::vector<std::string> names = {d + "/a", d + "/b", d + "/c"};
    write_file(names[0], "old");
    write_file(names[2], "old");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      remove_temporaries_on_signals();
      if (r.other_thread)
        std::thread([] {
          for (;;) pause();
        }).detach();
      std::vector<std::unique_ptr<AtomicFile>> files;
      std::vector<AtomicFile *> set;
      for (const std::string &n : names) {
        files.push_back(std::make_unique<AtomicFile>(n));
        set.push_back(files.back().get());
        if (!files.back()->create() || !files.back()->write("new", 3)) _exit(2);
      }
      wait_after_signal = r.other_thread;
      after_rename = signal_after_first_rename;
      Failure f = commit_all(set, exit_status::failure);
      _exit(f ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    for (const std::string &n : names) EXPECT_EQ(read_file(n), "new") << n;
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"a", "b", "c"}));
  }
}

}  // namespace
