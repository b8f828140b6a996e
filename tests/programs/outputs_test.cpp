// What the companions write, end to end: no output may be a file they read
// or another output; character devices and FIFOs are written in place and
// links followed to the file they end at; an output written again keeps its
// mode; and standard output that cannot be written (a full disk, a closed
// pipe) fails the run with a message, sorvex's own included.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace {

namespace fs = std::filesystem;

// A training set, a test set, a model and LIBSVM text, made once, readable by
// anyone.
struct Data {
  std::string dir, train, test, model, svm;
  Data() : dir(scratch_dir()) {
    chmod(dir.c_str(), 0755);
    train = dir + "/t.dat.gz";
    test = dir + "/v.dat.gz";
    model = dir + "/m.model";
    svm = dir + "/t.svm";
    RunResult g = run(SORVEX_GENDATA_BIN, {"--examples", "300", "--test-examples", "100",
                                           "--features", "60", "--nnz", "6", train, test});
    EXPECT_EQ(g.status, 0) << g.err;
    EXPECT_EQ(run(SORVEX_FIT_BIN, sorvex_solver({"-epochs", "1", "-model", model, train})).status, 0);
    EXPECT_EQ(run(SORVEX_CONVERT_BIN, {train, svm}).status, 0);
  }
};

const Data &data() {
  static const Data d;
  return d;
}

// A companion with one output, and the ending its output's name needs.
struct Program {
  const char *name;
  std::string bin;
  std::string ending;  // "" when any name will do
  std::function<std::vector<std::string>(const std::string &out)> args;
  int write_failed;  // the status of an output that cannot be written
};

std::vector<Program> programs() {
  const Data &d = data();
  return {
      {"sorvex-fit", SORVEX_FIT_BIN, "",
       [&d](const std::string &out) {
         return std::vector<std::string>{"-solver", "sorvex", "-epochs", "1", "-model", out,
                                         d.train};
       },
       12},
      {"sorvex-predict", SORVEX_PREDICT_BIN, "",
       [&d](const std::string &out) {
         return std::vector<std::string>{d.model, d.test, "-o", out};
       },
       12},
      {"sorvex-convert", SORVEX_CONVERT_BIN, ".svm",
       [&d](const std::string &out) { return std::vector<std::string>{d.train, out}; }, 12},
      {"sorvex-gendata", SORVEX_GENDATA_BIN, ".dat.gz",
       [](const std::string &out) {
         return std::vector<std::string>{"--examples", "50", "--features", "20", "--nnz", "3",
                                         out};
       },
       12},
  };
}

bool is_char_device(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder that the programs, run unprivileged, may write in.
std::string writable_dir() {
  std::string d = scratch_dir();
  chmod(d.c_str(), 0777);
  return d;
}

// Every output that is a file read, or another output, under any name, is
// refused with the usage status before anything is written or printed.
TEST(OutputRule, AnOutputThatIsAFileReadIsRefusedBeforeAnythingIsWritten) {
  std::string d = scratch_dir();
  const std::string t = d + "/t.dat.gz", v = d + "/v.dat.gz", m = d + "/m.model";
  fs::copy_file(data().train, t);
  fs::copy_file(data().test, v);
  fs::copy_file(data().model, m);
  ASSERT_EQ(link(v.c_str(), (d + "/hard.dat.gz").c_str()), 0);
  ASSERT_EQ(symlink("m.model", (d + "/soft.model").c_str()), 0);
  ASSERT_EQ(symlink("new.dat.gz", (d + "/dangling.dat.gz").c_str()), 0);
  const std::string bad = d + "/in\x1b[1m.svm";
  fs::copy_file(data().svm, bad);
  ASSERT_EQ(symlink(bad.c_str(), (d + "/to_bad.svm").c_str()), 0);
  const std::vector<std::string> before = names_in(d);
  auto read_as = [](const std::string &out, const std::string &in) {
    return "'" + out + "' is the file '" + in + "' that is read: an output must be another file";
  };
  struct Row {
    const char *name;
    std::string bin;
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {"fit: the model is the training file", SORVEX_FIT_BIN, {"-model", t, t}, read_as(t, t)},
      {"fit: the model is the test file by another path",
       SORVEX_FIT_BIN,
       {"-lambda", "0.1", "-model", d + "/./v.dat.gz", t, v},
       read_as(d + "/./v.dat.gz", v)},
      {"fit: the model is a hard link to the validation file",
       SORVEX_FIT_BIN,
       {"-lambdas", "0.1,1", "-validation", v, "-model", d + "/hard.dat.gz", t},
       read_as(d + "/hard.dat.gz", v)},
      {"predict: -o is the data", SORVEX_PREDICT_BIN, {m, v, "-o", v}, read_as(v, v)},
      {"predict: -o is the model", SORVEX_PREDICT_BIN, {m, v, "-o", m}, read_as(m, m)},
      {"predict: -o is a link to the model",
       SORVEX_PREDICT_BIN,
       {m, v, "-o", d + "/soft.model"},
       read_as(d + "/soft.model", m)},
      {"gendata: both outputs one new file",
       SORVEX_GENDATA_BIN,
       {"--test-examples", "5", d + "/new.dat.gz", d + "/dangling.dat.gz"},
       "'" + d + "/new.dat.gz' and '" + d + "/dangling.dat.gz' are the same file"},
      {"convert: unprintable names quoted as before",
       SORVEX_CONVERT_BIN,
       {bad, d + "/to_bad.svm"},
       read_as(d + "/to_bad.svm", d + "/in\\x1b[1m.svm")},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = run(r.bin, r.args);
    EXPECT_EQ(res.status, 10) << res.err;
    EXPECT_NE(res.err.find(": " + r.message + "\n"), std::string::npos) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(names_in(d), before);
    EXPECT_EQ(read_file(t), read_file(data().train));
    EXPECT_EQ(read_file(v), read_file(data().test));
    EXPECT_EQ(read_file(m), read_file(data().model));
  }
}

// /dev/null takes an output and /dev/full refuses it with the system's
// reason, run as a user who could not put a file in place of either.
TEST(Devices, NullTakesAnOutputAndFullRefusesIt) {
  for (const Program &p : programs()) {
    SCOPED_TRACE(p.name);
    std::string d = writable_dir();
    for (const char *device : {"/dev/null", "/dev/full"}) {
      SCOPED_TRACE(device);
      std::string out = device;
      if (!p.ending.empty()) {
        out = d + "/dev" + p.ending;
        fs::remove(out);
        ASSERT_EQ(symlink(device, out.c_str()), 0);
      }
      RunResult r = run_unprivileged(p.bin, p.args(out));
      bool full = std::string(device) == "/dev/full";
      EXPECT_EQ(r.status, full ? p.write_failed : 0) << r.err;
      if (full) {
        EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, "");
      }
      EXPECT_TRUE(is_char_device(device));
    }
    std::vector<std::string> links;
    if (!p.ending.empty()) links.push_back("dev" + p.ending);
    EXPECT_EQ(names_in(d), links);
  }
}

// Devices made where the programs could replace them (only root can make
// them): each stays the device it was, and no temporary is left beside it.
TEST(Devices, MadeDevicesStayDevices) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a device";
  for (const Program &p : programs()) {
    SCOPED_TRACE(p.name);
    std::string d = scratch_dir();
    const std::string null = d + "/null" + p.ending, full = d + "/full" + p.ending;
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    RunResult r = run(p.bin, p.args(null));
    EXPECT_EQ(r.status, 0) << r.err;
    r = run(p.bin, p.args(full));
    EXPECT_EQ(r.status, p.write_failed) << r.err;
    EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
    EXPECT_TRUE(is_char_device(null));
    EXPECT_TRUE(is_char_device(full));
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"full" + p.ending, "null" + p.ending}));
  }
}

// A FIFO with a reader gets the bytes a file would, and stays a FIFO.
TEST(Fifos, ReaderGetsWhatAFileWouldHold) {
  for (const Program &p : programs()) {
    SCOPED_TRACE(p.name);
    std::string d = scratch_dir();
    const std::string file = d + "/file" + p.ending, fifo = d + "/fifo" + p.ending;
    RunResult f = run(p.bin, p.args(file));
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open, so that the FIFO can be reached after its name was taken
    // from it, and kept from going before the reader has read it.
    int hold = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(hold, 0) << std::strerror(errno);
    const std::string same = "/proc/self/fd/" + std::to_string(hold);
    std::string got;
    std::thread reader([&] {
      int fd = open(same.c_str(), O_RDONLY);  // once there is a writer
      char buf[1 << 16];
      for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
      if (fd >= 0) close(fd);
    });
    RunResult r = run(p.bin, p.args(fifo));
    // Lets the reader go should the program not have opened the FIFO.
    int w = open(same.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) close(w);
    reader.join();
    close(hold);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, read_file(file));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"fifo" + p.ending, "file" + p.ending}));
  }
}

// An output named through a link (one that leads to a file, one that leads
// to a name not made yet) is written to the file the link ends at, in its
// folder, and the link stays.
TEST(Links, OutputIsTheFileTheLinkEndsAt) {
  for (const Program &p : programs()) {
    SCOPED_TRACE(p.name);
    std::string d = scratch_dir();
    fs::create_directory(d + "/real");
    const std::string file = d + "/plain" + p.ending;
    ASSERT_EQ(run(p.bin, p.args(file)).status, 0);
    write_file(d + "/real/old" + p.ending, "an older file\n");
    ASSERT_EQ(symlink(("real/old" + p.ending).c_str(), (d + "/a" + p.ending).c_str()), 0);
    ASSERT_EQ(symlink(("real/new" + p.ending).c_str(), (d + "/b" + p.ending).c_str()), 0);
    for (const char *link : {"a", "b"}) {
      RunResult r = run(p.bin, p.args(d + "/" + link + p.ending));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_symlink(d + "/" + link + p.ending));
    }
    EXPECT_EQ(read_file(d + "/real/old" + p.ending), read_file(file));
    EXPECT_EQ(read_file(d + "/real/new" + p.ending), read_file(file));
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"a" + p.ending, "b" + p.ending,
                                                     "plain" + p.ending, "real"}));
    EXPECT_EQ(names_in(d + "/real"), (std::vector<std::string>{"new" + p.ending, "old" + p.ending}));
  }
}

// Written again, an output keeps its mode (0600 stays 0600, as a user whom
// the mode binds sees it); a new one gets what the umask leaves of 0666.
TEST(Permissions, OutputWrittenAgainKeepsItsMode) {
  mode_t mask = umask(0);
  umask(mask);
  for (const Program &p : programs()) {
    SCOPED_TRACE(p.name);
    std::string d = writable_dir();
    for (mode_t mode : {mode_t{0600}, mode_t{0640}}) {
      SCOPED_TRACE(mode);
      const std::string out = d + "/old" + p.ending;
      write_file(out, "an older file\n");
      if (geteuid() == 0) {
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(chown(out.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
      ASSERT_EQ(chmod(out.c_str(), mode), 0);
      RunResult r = run_unprivileged(p.bin, p.args(out));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(read_file(out), "an older file\n");
      EXPECT_EQ(mode_of(out), mode);
    }
    RunResult r = run_unprivileged(p.bin, p.args(d + "/new" + p.ending));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(d + "/new" + p.ending), 0666 & ~mask);
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"new" + p.ending, "old" + p.ending}));
  }
}

// Standard output is an output too: when it is full or a pipe nobody reads,
// every program says so on stderr and fails, instead of exiting 0 or dying
// of SIGPIPE.
TEST(StandardOutput, FailedWritesAreToldWithAStatus) {
  const Data &d = data();
  std::string o = scratch_dir();
  struct Row {
    const char *name;
    std::string bin;
    std::vector<std::string> args;
    int status;
    std::string err;  // before the reason, when there is one
  } rows[] = {
      {"sorvex", SORVEX_BIN, {"-epochs", "1", d.train}, 1, "ERROR: cannot write the report."},
      {"sorvex-fit", SORVEX_FIT_BIN,
       {"-solver", "sorvex", "-epochs", "1", "-model", o + "/m.model", d.train}, 12,
       "ERROR: cannot write the report."},
      {"sorvex-predict", SORVEX_PREDICT_BIN, {d.model, d.test}, 12,
       "sorvex-predict: cannot write the report: "},
      {"sorvex-convert", SORVEX_CONVERT_BIN, {d.train, o + "/c.svm"}, 12,
       "sorvex-convert: cannot write the standard output"},
      {"sorvex-gendata", SORVEX_GENDATA_BIN, {"--examples", "5", o + "/g.dat.gz"}, 12,
       "sorvex-gendata: cannot write the report: "},
      {"sorvex-fit -help", SORVEX_FIT_BIN, {"-help"}, 12, "sorvex-fit: cannot write the help text: "},
      // Texts longer than the stream's buffer, which go out in a write of
      // their own.
      {"sorvex-predict -help", SORVEX_PREDICT_BIN, {"-help"}, 12,
       "sorvex-predict: cannot write the help text: "},
      {"sorvex-convert --help", SORVEX_CONVERT_BIN, {"--help"}, 12,
       "sorvex-convert: cannot write the standard output"},
      {"sorvex-predict -version", SORVEX_PREDICT_BIN, {"-version"}, 12,
       "sorvex-predict: cannot write the version: "},
      {"sorvex-gendata --help", SORVEX_GENDATA_BIN, {"--help"}, 12,
       "sorvex-gendata: cannot write the help text: "},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> full = {"-c", "exec \"$0\" \"$@\" >/dev/full", r.bin};
    full.insert(full.end(), r.args.begin(), r.args.end());
    RunResult f = run("/bin/sh", full);
    EXPECT_EQ(f.status, r.status);
    bool reason = r.err.back() == ' ';
    EXPECT_EQ(f.err, r.err + (reason ? "No space left on device" : "") + "\n");
    RunResult p = run_into_closed_pipe(r.bin, r.args);
    EXPECT_EQ(p.status, r.status);
    EXPECT_EQ(p.err, r.err + (reason ? "Broken pipe" : "") + "\n");
  }
}

}  // namespace
