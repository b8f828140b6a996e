// The atomic output file: commit replaces the target (the file a link ends
// at) keeping an old target's mode and owner, devices and FIFOs are written
// in place, anything short of commit leaves the old file and no temporary,
// long names and stale temporaries are worked around, an exit and signals
// remove what is not committed, each failure is described with the system's
// reason, and a set commits together or says which of it is new.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "exit_status.h"
#include "run.h"

using namespace sorvex;

namespace {

// Creates f and writes text into it, closing it.
void fill(AtomicFile &f, const std::string &text) {
  ASSERT_TRUE(f.create()) << f.temp_name() << ": " << std::strerror(f.error());
  ASSERT_TRUE(f.write(text.data(), text.size()));
  EXPECT_EQ(f.bytes_written(), text.size());
  ASSERT_TRUE(f.close());
}

struct Child {
  bool exited = false;  // else killed by signal
  int code = -1;        // the exit status or the signal
  std::string text;     // what the body returned
};

// Runs body in a child process (as "nobody" when unprivileged is asked for and
// this is root) and returns what it said and how it ended.
Child in_child(const std::function<std::string()> &body, bool unprivileged = false) {
  Child c;
  int fds[2];
  if (pipe(fds) != 0) return c;
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (unprivileged && geteuid() == 0) {
      struct passwd *nobody = getpwnam("nobody");
      if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
          setuid(nobody->pw_uid) != 0)
        _exit(126);
    }
    std::string text = body();
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(125);
    _exit(0);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    c.text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return c;
  c.exited = WIFEXITED(status);
  c.code = c.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return c;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A new target gets the mode the umask leaves of 0666; an old one keeps its
// own, whatever the umask, also one its owner may not write.
TEST(AtomicFile, ANewTargetGetsTheUmasksModeAndAnOldOneKeepsItsOwn) {
  struct Row {
    const char *name;
    int old_mode;  // -1: no old file
    mode_t mask, expect;
  } rows[] = {
      {"new under umask 027", -1, 027, 0640},
      {"0600 under umask 022", 0600, 022, 0600},
      {"0640 under umask 077", 0640, 077, 0640},
      {"0444 under umask 022", 0444, 022, 0444},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string d = scratch_dir(), target = d + "/out.dat";
    if (r.old_mode >= 0) {
      write_file(target, "old");
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(r.old_mode)), 0);
    }
    mode_t mask = umask(r.mask);
    {
      AtomicFile f(target);
      fill(f, "new contents");
      if (r.old_mode >= 0) {
        EXPECT_EQ(read_file(target), "old");  // nothing shows before the commit
      }
      EXPECT_TRUE(f.commit()) << f.failure();
    }
    umask(mask);
    EXPECT_EQ(read_file(target), "new contents");
    EXPECT_EQ(names_in(d), std::vector<std::string>{"out.dat"});
    EXPECT_EQ(mode_of(target), S_IFREG | r.expect);
  }
}

TEST(AtomicFile, RootKeepsTheOwnerOfAnOldTarget) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  struct passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::string d = scratch_dir(), target = d + "/out";
  write_file(target, "old");
  ASSERT_EQ(chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  AtomicFile f(target);
  fill(f, "new");
  ASSERT_TRUE(f.commit()) << f.failure();
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  EXPECT_EQ(read_file(target), "new");
}

// Through symbolic links the file they end at is replaced, its temporary made
// beside it, and the links stay as they are; a dangling link makes its file.
// A link holds a name relative to its folder or, when it starts with "@", the
// absolute name of what follows in that folder.
TEST(AtomicFile, ALinkedTargetIsReplacedAndTheLinksStay) {
  struct Row {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
    std::string final;  // the file "out" ends at, from its folder
    bool exists;
  } rows[] = {
      {"a link beside its file", {{"out", "file"}}, "file", true},
      {"a relative link into another folder", {{"out", "../other/file"}}, "../other/file", true},
      {"two links, one absolute", {{"out", "@/second"}, {"second", "file"}}, "file", true},
      {"a dangling link", {{"out", "../other/new"}}, "../other/new", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string top = scratch_dir(), d = top + "/here", other = top + "/other";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    std::string final = d + "/" + r.final;
    if (r.exists) {
      write_file(final, "old");
      ASSERT_EQ(chmod(final.c_str(), 0600), 0);
    }
    for (const auto &l : r.links) {
      std::string to = l.second[0] == '@' ? d + l.second.substr(1) : l.second;
      ASSERT_EQ(symlink(to.c_str(), (d + "/" + l.first).c_str()), 0);
    }
    std::vector<std::string> here = names_in(d), there = names_in(other);
    {
      AtomicFile f(d + "/out");
      ASSERT_TRUE(f.create()) << f.failure();
      std::string folder = std::filesystem::path(final).parent_path().string();
      EXPECT_EQ(f.temp_name().rfind(folder + "/", 0), 0u) << f.temp_name();
      ASSERT_TRUE(f.write("new", 3));
      ASSERT_TRUE(f.commit()) << f.failure();
    }
    EXPECT_EQ(read_file(final), "new");
    for (const auto &l : r.links) {
      std::string link = d + "/" + l.first,
                  to = l.second[0] == '@' ? d + l.second.substr(1) : l.second;
      EXPECT_TRUE(S_ISLNK(mode_of(link))) << link;
      EXPECT_EQ(std::filesystem::read_symlink(link).string(), to);
    }
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mode_of(final), S_IFREG | (r.exists ? 0600 : 0666 & ~mask));
    if (!r.exists && r.final.rfind("../other/", 0) == 0) there.push_back(r.final.substr(9));
    std::sort(there.begin(), there.end());
    EXPECT_EQ(names_in(d), here);
    EXPECT_EQ(names_in(other), there);
  }
}

// A FIFO or a character device is written in place: the reader of the FIFO
// gets the bytes, and the name stays what it was.
TEST(AtomicFile, FifosAndDevicesAreWrittenInPlace) {
  struct Row {
    const char *name;
    bool fifo;
    std::string device;  // a system device to write, or "" for one made here
  } rows[] = {
      {"a FIFO", true, ""},
      {"a character device made by mknod", false, ""},
      {"/dev/null", false, "/dev/null"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string d = scratch_dir(), target = r.device.empty() ? d + "/node" : r.device;
    if (r.fifo) {
      ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    } else if (r.device.empty()) {
      if (geteuid() != 0) {
        std::cout << "skipped: only root can make a device\n";
        continue;
      }
      ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    } else if (access(target.c_str(), W_OK) != 0) {
      std::cout << "skipped: " << target << " is not writable here\n";
      continue;
    }
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    // Opened first and without blocking, the reader lets the writer open.
    int reader = r.fifo ? open(target.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    {
      AtomicFile f(target);
      ASSERT_TRUE(f.create()) << f.failure();
      EXPECT_EQ(f.temp_name(), target);
      ASSERT_TRUE(f.write("new\n", 4));
      std::FILE *s = f.stream();
      ASSERT_NE(s, nullptr);
      std::fputs("more\n", s);
      ASSERT_TRUE(f.commit()) << f.failure();
      EXPECT_EQ(f.bytes_written(), 9u);
    }
    if (r.fifo) {
      char buf[64];
      ssize_t n = read(reader, buf, sizeof buf);
      EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "new\nmore\n");
      close(reader);
    }
    struct stat after;
    ASSERT_EQ(lstat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (r.device.empty()) {
      EXPECT_EQ(names_in(d), std::vector<std::string>{"node"});
    }
  }
}

TEST(AtomicFile, AnythingShortOfCommitLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char *name;
    bool write, close, discard;
  } cases[] = {
      {"created only", false, false, false},
      {"written", true, false, false},
      {"closed", true, true, false},
      {"discarded", true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = scratch_dir(), target = d + "/out.dat";
    write_file(target, "old");
    {
      AtomicFile f(target);
      ASSERT_TRUE(f.create());
      // A temporary without a name is not in the folder.
      EXPECT_EQ(names_in(d).size(), f.anonymous() ? 1u : 2u);
      if (c.write) {
        ASSERT_TRUE(f.write("new", 3));
      }
      if (c.close) {
        ASSERT_TRUE(f.close());
      }
      if (c.discard) f.discard();
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(d), std::vector<std::string>{"out.dat"});
  }
}

TEST(AtomicFile, CreateReportsWhyItFails) {
  std::string d = scratch_dir();
  AtomicFile f(d + "/missing/out.dat");
  errno = 0;
  EXPECT_FALSE(f.create());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(f.error(), ENOENT);
  EXPECT_FALSE(f.commit());
  EXPECT_TRUE(names_in(d).empty());
}

// Targets whose names take all of NAME_MAX: the temporaries' names are cut
// short to fit, and two targets that share all but their last characters
// still get temporaries of their own.
TEST(AtomicFile, LongNamesWithinNameMaxWork) {
  std::string d = scratch_dir();
  std::string a(NAME_MAX, 'a'), b = std::string(NAME_MAX - 1, 'a') + "b";
  AtomicFile fa(d + "/" + a), fb(d + "/" + b);
  fill(fa, "A");
  fill(fb, "B");
  // Temporaries without a name take theirs one at a time, at the commit.
  if (!fa.anonymous()) {
    EXPECT_NE(fa.temp_name(), fb.temp_name());
  }
  for (const std::string &name : names_in(d)) EXPECT_LE(name.size(), size_t{NAME_MAX});
  ASSERT_TRUE(fa.commit());
  ASSERT_TRUE(fb.commit());
  EXPECT_EQ(read_file(d + "/" + a), "A");
  EXPECT_EQ(read_file(d + "/" + b), "B");
  EXPECT_EQ(names_in(d).size(), 2u);
}

// A file that happens to have the temporary's name, of a process still
// running (this one), is never touched.
TEST(AtomicFile, StaleTemporaryIsLeftAlone) {
  std::string d = scratch_dir(), target = d + "/out.dat";
  AtomicFile f(target);
  std::string stale = f.temp_name();
  write_file(stale, "someone else's");
  {
    AtomicFile g(target);
    ASSERT_TRUE(g.create());
    EXPECT_NE(g.temp_name(), stale);
  }
  fill(f, "mine");
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(read_file(stale), "someone else's");
  EXPECT_EQ(read_file(target), "mine");
}

// A child with one committed and one pending file dies of each signal: the
// pending temporary goes, the committed file and the old target stay.
TEST(AtomicFile, SignalsRemoveUncommittedTemporaries) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(sig);
    std::string d = scratch_dir();
    write_file(d + "/pending.dat", "old");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      remove_temporaries_on_signals();
      AtomicFile done(d + "/done.dat"), pending(d + "/pending.dat");
      bool ok = done.create() && done.write("x", 1) && done.close() && done.commit() &&
                pending.create() && pending.write("y", 1);
      if (ok) raise(sig);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"done.dat", "pending.dat"}));
    EXPECT_EQ(read_file(d + "/pending.dat"), "old");
  }
}

// A process killed outright (SIGKILL: no handler, no exit) leaves no
// temporary, and the old target as it was.
TEST(AtomicFile, SigkillLeavesNoTemporary) {
  std::string d = scratch_dir();
  write_file(d + "/out.dat", "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    remove_temporaries_on_signals();
    AtomicFile f(d + "/out.dat");
    if (f.create() && f.write("new", 3) && f.close()) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(names_in(d), std::vector<std::string>{"out.dat"});
  EXPECT_EQ(read_file(d + "/out.dat"), "old");
}

// The temporaries of the same target that processes now gone left (where
// the file system names every temporary) go when the next one is made;
// those of a running process, of other targets, and other names stay.
TEST(AtomicFile, StaleTemporariesOfProcessesGoneAreRemoved) {
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  std::string d = scratch_dir();
  const std::vector<std::string> stale = {"out.dat.tmp." + dead, "out.dat.tmp." + dead + ".3"};
  std::vector<std::string> kept = {"other.dat.tmp." + dead, "out.dat.tmp." + dead + "x",
                                   "out.dat.tmp.1", "out.dat.tmp." + dead + ".",
                                   "out.dat.tmp.x" + dead, "out.dat"};
  for (const std::string &name : stale) write_file(d + "/" + name, "stale");
  for (const std::string &name : kept) write_file(d + "/" + name, "kept");
  AtomicFile f(d + "/out.dat");
  fill(f, "new");
  ASSERT_TRUE(f.commit()) << f.failure();
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(d), kept);
  EXPECT_EQ(read_file(d + "/out.dat"), "new");
}

TEST(AtomicFile, StdioStreamIsFlushedByTheCommit) {
  std::string d = scratch_dir(), target = d + "/out";
  AtomicFile f(target);
  ASSERT_TRUE(f.create());
  std::FILE *s = f.stream();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(f.stream(), s);
  std::fputs("new\n", s);
  ASSERT_TRUE(f.commit()) << f.failure();
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_EQ(names_in(d), std::vector<std::string>{"out"});
}

TEST(AtomicFile, FailuresAreDescribed) {
  std::string d = scratch_dir();
  std::string pid = std::to_string(getpid());
  AtomicFile missing(d + "/none/out");
  EXPECT_FALSE(missing.create());
  EXPECT_EQ(missing.failure(),
            "cannot create " + d + "/none/out.tmp." + pid + ": No such file or directory");
  AtomicFile folder(d);
  EXPECT_FALSE(folder.create());
  EXPECT_EQ(folder.failure(), d + " is a directory");
  // The target turns into a directory before the rename.
  std::string later = d + "/later";
  AtomicFile f(later);
  ASSERT_TRUE(f.create());
  ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
  EXPECT_FALSE(f.commit());
  EXPECT_EQ(f.failure().rfind("cannot rename " + later + ".tmp." + pid + " to " + later + ": ", 0),
            0u)
      << f.failure();
  f.discard();
  EXPECT_EQ(names_in(d), std::vector<std::string>{"later"});
}

// exit() runs no destructor of a local, but the temporary still goes; a
// signal ignored at the start (as under nohup) stays ignored.
TEST(AtomicFile, ExitRemovesTheTemporaryAndIgnoredSignalsStayIgnored) {
  struct Row {
    const char *name;
    int ignored;  // a signal ignored before the handlers are set, or 0
    int status;
  } rows[] = {{"exit", 0, 3}, {"ignored SIGHUP", SIGHUP, 3}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string d = scratch_dir();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (r.ignored) signal(r.ignored, SIG_IGN);
      remove_temporaries_on_signals();
      AtomicFile f(d + "/out");
      if (!f.create() || !f.write("partial", 7)) _exit(1);
      if (r.ignored) raise(r.ignored);
      std::exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), r.status);
    EXPECT_TRUE(names_in(d).empty());
  }
}

// How a failing file is written to, the bytes going in large writes.
enum class Way { write, stream };

// Writes a MiB to f one way until that fails; false when all of it went.
bool write_until_failure(AtomicFile &f, Way way) {
  std::string block(1 << 16, 'x');
  for (int k = 0; k < 16; k++) {
    if (way == Way::write) {
      if (!f.write(block.data(), block.size())) return true;
    } else if (std::fwrite(block.data(), 1, block.size(), f.stream()) != block.size() ||
               std::fflush(f.stream()) != 0) {
      return true;
    }
  }
  return false;
}

// Each way of writing: the write that fails, and close and commit after it,
// say the system's reason, and nothing is left in the folder (unless it is
// the system's /dev, which others change).
void expect_write_failure(const std::string &target, Way way, int err) {
  std::string d = std::filesystem::path(target).parent_path().string();
  bool system = d == "/dev";
  std::vector<std::string> before = system ? std::vector<std::string>{} : names_in(d);
  AtomicFile f(target);
  ASSERT_TRUE(f.create()) << f.failure();
  ASSERT_TRUE(way == Way::write || f.stream());
  ASSERT_TRUE(write_until_failure(f, way));
  std::string reason = std::string(": ") + std::strerror(err);
  EXPECT_EQ(f.error(), err);
  EXPECT_EQ(f.failure(), "cannot write " + f.temp_name() + reason);
  EXPECT_FALSE(f.commit());
  EXPECT_EQ(f.failure(), "cannot write " + f.temp_name() + reason);
  f.discard();
  if (!system) {
    EXPECT_EQ(names_in(d), before);
  }
}

// A device that takes no more and a FIFO whose reader has gone (SIGPIPE
// ignored, so that the write fails with EPIPE).
TEST(AtomicFile, WriteFailuresCarryTheSystemsReason) {
  struct sigaction ignore, old;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  for (Way way : {Way::write, Way::stream}) {
    SCOPED_TRACE(way == Way::write ? "write" : "stream");
    std::string d = scratch_dir();
    if (access("/dev/full", W_OK) == 0) {
      SCOPED_TRACE("/dev/full");
      expect_write_failure("/dev/full", way, ENOSPC);
    }
    if (geteuid() == 0) {
      SCOPED_TRACE("a device like /dev/full");
      std::string full = d + "/full";
      ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
      expect_write_failure(full, way, ENOSPC);
    }
    {
      SCOPED_TRACE("a FIFO whose reader left");
      std::string fifo = d + "/fifo";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      AtomicFile f(fifo);
      ASSERT_TRUE(f.create()) << f.failure();
      close(reader);
      ASSERT_TRUE(way == Way::write || f.stream());
      EXPECT_TRUE(write_until_failure(f, way));
      EXPECT_EQ(f.failure(), "cannot write " + fifo + ": " + std::strerror(EPIPE));
      EXPECT_FALSE(f.commit());
      EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    }
  }
  sigaction(SIGPIPE, &old, nullptr);
}

// A file system of 64 KiB, mounted where this is allowed (as root).
class SmallFileSystem {
  std::string dir_;
  bool mounted_ = false;

 public:
  SmallFileSystem() : dir_(scratch_dir()) {
    mounted_ = mount("none", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string &dir() const { return dir_; }
};

TEST(AtomicFile, AFullFileSystemSaysSo) {
  SmallFileSystem fs;
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  write_file(fs.dir() + "/out", "old");
  for (Way way : {Way::write, Way::stream}) {
    SCOPED_TRACE(way == Way::write ? "write" : "stream");
    expect_write_failure(fs.dir() + "/out", way, ENOSPC);
    EXPECT_TRUE(read_file(fs.dir() + "/out") == "old");
  }
}

// Past RLIMIT_FSIZE a write fails with EFBIG instead of SIGXFSZ ending the
// process, and the temporary goes.
TEST(AtomicFile, WritesPastTheFileSizeLimitFail) {
  for (Way way : {Way::write, Way::stream}) {
    SCOPED_TRACE(way == Way::write ? "write" : "stream");
    std::string d = scratch_dir();
    Child c = in_child([&] {
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = 10000;
      setrlimit(RLIMIT_FSIZE, &lim);
      AtomicFile f(d + "/out");
      if (!f.create() || (way == Way::stream && !f.stream()))
        return "cannot create: " + f.failure();
      if (!write_until_failure(f, way)) return std::string("all written");
      std::string failure = f.failure();
      f.discard();
      return failure;
    });
    EXPECT_TRUE(c.exited) << "killed by signal " << c.code;
    EXPECT_NE(c.text.find(std::string(": ") + std::strerror(EFBIG)), std::string::npos) << c.text;
    EXPECT_TRUE(names_in(d).empty());
  }
}

// A set of files commits whole; when a rename fails, the message says which
// targets are already new and which are not written, and each holds that.
TEST(AtomicFile, CommitAllCommitsTheSetOrSaysWhichAreNew) {
  enum class Fault { none, folder, read_only };
  struct Row {
    const char *name;
    Fault fault;
    int failing;  // the file whose rename fails
  } rows[] = {
      {"no fault", Fault::none, -1},
      {"the second target turned into a folder", Fault::folder, 1},
      {"the first target's folder made read-only", Fault::read_only, 0},
      {"the third target's folder made read-only", Fault::read_only, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string d = scratch_dir();
    std::vector<std::string> names;
    for (const char *n : {"a", "b", "c"}) {
      std::string folder = d + "/" + n;
      ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
      names.push_back(folder + "/out");
    }
    write_file(names[0], "old");
    write_file(names[2], "old");
    struct passwd *nobody = getpwnam("nobody");
    if (geteuid() == 0) {
      ASSERT_NE(nobody, nullptr);
      for (const std::string &n : {d, d + "/a", d + "/b", d + "/c", names[0], names[2]})
        ASSERT_EQ(chown(n.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    auto body = [&]() -> std::string {
      std::vector<std::unique_ptr<AtomicFile>> files;
      std::vector<AtomicFile *> set;
      for (const std::string &n : names) {
        files.push_back(std::make_unique<AtomicFile>(n));
        set.push_back(files.back().get());
        if (!files.back()->create() || !files.back()->write("new", 3))
          return "cannot start: " + files.back()->failure();
      }
      std::string failing = r.failing >= 0 ? names[static_cast<size_t>(r.failing)] : "";
      if (r.fault == Fault::folder && mkdir(failing.c_str(), 0755) != 0) return "no folder";
      std::string folder = std::filesystem::path(failing).parent_path().string();
      if (r.fault == Fault::read_only && chmod(folder.c_str(), 0555) != 0) return "no chmod";
      Failure f = commit_all(set, exit_status::failure);
      if (r.fault == Fault::read_only) chmod(folder.c_str(), 0777);
      return std::to_string(getpid()) + " " + (f ? std::to_string(f.status) + " " + f.msg : "ok");
    };
    // A read-only folder binds root only as another user.
    Child c = in_child(body, r.fault == Fault::read_only);
    ASSERT_TRUE(c.exited && c.code == 0) << c.code;
    std::string pid = c.text.substr(0, c.text.find(' ')), expect = pid + " ok";
    if (r.failing >= 0) {
      size_t k = static_cast<size_t>(r.failing);
      std::string written, missing;
      for (size_t j = 0; j < k; j++) written += (j ? ", " : "") + names[j];
      for (size_t j = k; j < names.size(); j++) missing += (j > k ? ", " : "") + names[j];
      const char *reason = r.fault == Fault::folder ? "Is a directory" : "Permission denied";
      expect = pid + " 1 cannot rename " + names[k] + ".tmp." + pid + " to " + names[k] + ": " +
               reason + "; not written: " + missing +
               (written.empty() ? "" : "; written: " + written);
    }
    EXPECT_EQ(c.text, expect);
    for (size_t j = 0; j < names.size(); j++) {
      SCOPED_TRACE(names[j]);
      std::string folder = std::filesystem::path(names[j]).parent_path().string();
      bool renamed = r.failing < 0 || static_cast<int>(j) < r.failing, existed = j != 1;
      if (r.fault == Fault::folder && static_cast<int>(j) == r.failing) {
        EXPECT_TRUE(S_ISDIR(mode_of(names[j])));
        continue;
      }
      EXPECT_EQ(names_in(folder),
                renamed || existed ? std::vector<std::string>{"out"} : std::vector<std::string>{});
      if (renamed || existed) {
        EXPECT_EQ(read_file(names[j]), renamed ? "new" : "old");
      }
    }
  }
}

}  // namespace
