// The atomic output file: commit replaces the target with the umask's mode,
// anything short of it leaves the old file and no temporary, long names and
// stale temporaries are worked around, an exit and signals remove what is not
// committed, and each failure is described.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "run.h"

namespace {

// Creates f and writes text into it, closing it.
void fill(AtomicFile &f, const std::string &text) {
  ASSERT_TRUE(f.create()) << f.temp_name() << ": " << std::strerror(f.error());
  ASSERT_TRUE(f.write(text.data(), text.size()));
  EXPECT_EQ(f.bytes_written(), text.size());
  ASSERT_TRUE(f.close());
}

TEST(AtomicFile, CommitReplacesTheTargetWithTheUmasksMode) {
  std::string d = scratch_dir(), target = d + "/out.dat";
  write_file(target, "old");
  mode_t mask = umask(027);
  {
    AtomicFile f(target);
    fill(f, "new contents");
    EXPECT_EQ(read_file(target), "old");  // nothing shows before the commit
    ASSERT_TRUE(f.commit());
  }
  umask(mask);
  EXPECT_EQ(read_file(target), "new contents");
  EXPECT_EQ(names_in(d), std::vector<std::string>{"out.dat"});
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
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
      EXPECT_EQ(names_in(d).size(), 2u);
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
  EXPECT_NE(fa.temp_name(), fb.temp_name());
  for (const std::string &name : names_in(d)) EXPECT_LE(name.size(), size_t{NAME_MAX});
  ASSERT_TRUE(fa.commit());
  ASSERT_TRUE(fb.commit());
  EXPECT_EQ(read_file(d + "/" + a), "A");
  EXPECT_EQ(read_file(d + "/" + b), "B");
  EXPECT_EQ(names_in(d).size(), 2u);
}

// A file that happens to have the temporary's name is never touched.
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

}  // namespace
