// Tests of sorvex-convert against the traps found by adversarial use: a bad
// .dat.gz record judged alike wherever it falls against the reader's pieces,
// zeros never written, an output that is the input, no threads to be had, a
// rename that fails after another succeeded, signals, file size limits,
// unprintable bytes in messages and names as long as a name can be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "convert_support.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

const size_t piece = 1 << 20;  // the converter's chunk size

// Where the symbolic link at path points, or "".
std::string read_link(const std::string &path) {
  char buf[PATH_MAX];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Lines of the .dat.gz text form filling exactly n bytes, n >= 8.
std::string dat_lines(size_t n) {
  std::string s;
  while (s.size() + 40 < n) s += "1 1:1 2:2.5000000e-01 300:-3 4000:7\n";
  s += "-1 1:" + std::string(n - s.size() - 6, '1') + "\n";
  return s;
}

uint64_t count_lines(const std::string &s) {
  return static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n'));
}

// A record with a line end inside a pair is malformed: sorvex's load ends
// before it. The converter used to read the next line's label as the cut
// pair's value in a small file, refuse the record as bad mid-piece, and as
// "cut short" at a piece's edge.
TEST(ConvertPieces, LineEndInsideAPairIsOneVerdictWherever) {
  const char *const bad[] = {"1 3:\n", "1 3\n", "-1 2:1 3\n:2\n", "1 3 \r:2\n", "1 3: \r\n2\n"};
  for (const char *record : bad) {
    // In a small file; in a large one before the edge, ending at it,
    // crossing it, and past it.
    for (size_t at : {size_t{0}, size_t{5000}, piece - std::strlen(record), piece - 2,
                      piece + 5000}) {
      SCOPED_TRACE(::testing::PrintToString(std::string(record)) + " at " + std::to_string(at));
      std::string d = scratch_dir();
      std::string before = at ? dat_lines(at) : "";
      std::string text = before + record + "-1 4:1\n" + (at ? dat_lines(piece) : "");
      write_gz(d + "/in.dat.gz", text);
      RunResult r = convert({d + "/in.dat.gz", d + "/out.bin.gz"});
      EXPECT_EQ(r.status, 13);
      EXPECT_NE(r.err.find("in.dat.gz:" + std::to_string(count_lines(before) + 1) +
                           ": bad index:value pair"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(names_in(d), std::vector<std::string>{"in.dat.gz"});
    }
  }
}

TEST(ConvertPieces, DatRecordsEndAtLineEnds) {
  struct Row {
    const char *text;
    std::vector<Example> expect;
  } rows[] = {
      {"1 3 : 2\n-1 4:\t1\n", {{1, {{3, 2.0f}}}, {-1, {{4, 1.0f}}}}},
      // A '\r' ends the pairs, and the next record may follow on the line.
      {"1 1:2\r-1 3:4\r\n1 5:1\n", {{1, {{1, 2.0f}}}, {-1, {{3, 4.0f}}}, {1, {{5, 1.0f}}}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    std::string d = scratch_dir();
    write_gz(d + "/in.dat.gz", row.text);
    RunResult r = convert({d + "/in.dat.gz", d + "/out.bin.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_sorvex(d + "/out.bin.gz"), row.expect);
    RunResult s = run(SORVEX_BIN, {"-epochs", "1", d + "/in.dat.gz"});
    EXPECT_NE(s.out.find("=" + std::to_string(row.expect.size()) + " examples."),
              std::string::npos)
        << s.out;
    // --max counts the records as sorvex does, also two on one line.
    for (size_t n = 1; n <= row.expect.size(); n++) {
      ASSERT_EQ(convert({"--max", std::to_string(n), d + "/in.dat.gz", d + "/m.bin.gz"}).status, 0);
      EXPECT_EQ(read_sorvex(d + "/m.bin.gz"),
                std::vector<Example>(row.expect.begin(), row.expect.begin() + n));
    }
  }
}

// A binary record that claims 2147483647 pairs and holds one: the reader's
// buffer grows with the data there, not with the count, so that the record
// is reported cut short within a small address space.
TEST(ConvertPieces, HugeCountWithLittleDataTakesLittleMemory) {
#ifdef SORVEX_SANITIZED
  GTEST_SKIP() << "an address space limit does not work under the sanitizers";
#endif
  if (std::getenv("SORVEX_TEST_WRAPPER")) GTEST_SKIP() << "runs under a wrapper";
  std::string d = scratch_dir();
  const std::string pair = std::string("\2\0\0\0\0\0\x80\x3f", 8);
  write_gz(d + "/in.bin.gz", std::string("\1\1\0\0\0", 5) + pair +
                                 std::string("\1\xff\xff\xff\x7f", 5) + pair);
  RunResult r = run("/bin/sh", {"-c", "ulimit -v 300000 && exec \"$0\" \"$@\"", SORVEX_CONVERT_BIN,
                                d + "/in.bin.gz", d + "/out.svm"});
  EXPECT_EQ(r.status, 13) << r.err;
  EXPECT_NE(r.err.find("in.bin.gz: record 2: cut short"), std::string::npos) << r.err;
}

TEST(ConvertZeros, NeverWrittenAndCounted) {
  struct Row {
    const char *name, *file;
    std::string bytes;
    const char *out;
    int zeros;
  } rows[] = {
      // 1e-50 and 1e-320 round to 0 as floats; 1e-400 is below the doubles.
      {"dat", "in.dat.gz", "1 3:1e-50 4:1\n-1 2:1e-320 6:0\n1 5:1e-400\n", "+1 4:1\n-1\n+1\n", 4},
      {"libsvm", "in.svm", "1 3:1e-50 4:1\n-1 2:1e-320 5:-1e-400 6:0\n", "+1 4:1\n-1\n", 4},
      {"bin", "in.bin.gz",
       std::string("\1\2\0\0\0\1\0\0\0\0\0\0\0\2\0\0\0\0\0\x80\x3f", 21), "+1 2:1\n", 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string d = scratch_dir();
    if (std::string(r.file) == "in.svm")
      write_file(d + "/" + r.file, r.bytes);
    else
      write_gz(d + "/" + r.file, r.bytes);
    RunResult c = convert({d + "/" + r.file, d + "/out.svm"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(read_gz(d + "/out.svm"), r.out);
    EXPECT_NE(c.out.find(std::to_string(r.zeros) + " values that are 0 as 32-bit floats were not "
                                                   "stored"),
              std::string::npos)
        << c.out;
  }
}

TEST(ConvertSameFile, OutputThatIsAnInputIsRefused) {
  std::string d = scratch_dir();
  const std::string in = d + "/in.bin.gz", text = "+1 1:1\n-1 2:1\n";
  write_file(d + "/in.svm", text);
  ASSERT_EQ(convert({d + "/in.svm", in}).status, 0);
  const std::string bytes = read_gz(in);
  ASSERT_EQ(link(in.c_str(), (d + "/hard.bin.gz").c_str()), 0);
  ASSERT_EQ(symlink("in.bin.gz", (d + "/soft.dat.gz").c_str()), 0);
  fs::create_directory(d + "/sub");
  write_file(d + "/f.scale", "sorvex-scale 1\n1 2\n");
  const std::vector<std::string> before = names_in(d);
  struct Row {
    std::vector<std::string> args;
    const char *message;
  } rows[] = {
      {{in, in}, "is the file"},
      {{in, d + "/./in.bin.gz"}, "is the file"},
      {{in, d + "/sub/../in.bin.gz"}, "is the file"},
      {{in, d + "/hard.bin.gz"}, "is the file"},
      {{in, d + "/soft.dat.gz"}, "is the file"},
      {{d + "/soft.dat.gz", in}, "is the file"},
      {{"--split", "0.5", d + "/in.svm", d + "/a.bin.gz", d + "/sub/../a.bin.gz"},
       "are the same file"},
      {{"--split", "0.5", in, d + "/x.bin.gz", d + "/hard.bin.gz"}, "is the file"},
      {{"--scale", "--save-scale", d + "/in.svm", d + "/in.svm", d + "/o.bin.gz"}, "is the file"},
      {{"--scale", "--save-scale", d + "/o.bin.gz", d + "/in.svm", d + "/o.bin.gz"},
       "are the same file"},
      {{"--load-scale", d + "/f.scale", d + "/in.svm", d + "/f.scale"}, ""},
  };
  for (const Row &r : rows) {
    std::string shown;
    for (const std::string &a : r.args) shown += a + " ";
    SCOPED_TRACE(shown);
    RunResult c = convert(r.args);
    EXPECT_EQ(c.status, 10) << c.err;
    EXPECT_NE(c.err.find(r.message), std::string::npos) << c.err;
    EXPECT_EQ(names_in(d), before);
    EXPECT_EQ(read_gz(in), bytes);
    EXPECT_EQ(read_gz(d + "/in.svm"), text);
  }
}

// Without threads (each would need a stack as large as the stack limit,
// which the address space limit cannot hold) the conversion runs on the
// main thread and writes the same bytes.
TEST(ConvertThreads, NoThreadsToBeHadIsNoFailure) {
#ifdef SORVEX_SANITIZED
  GTEST_SKIP() << "an address space limit does not work under the sanitizers";
#endif
  if (std::getenv("SORVEX_TEST_WRAPPER")) GTEST_SKIP() << "runs under a wrapper";
  std::string d = scratch_dir();
  write_gz(d + "/in.svm.gz", many_lines(60000));
  for (std::vector<std::string> options :
       {std::vector<std::string>{}, {"--shuffle", "--scale", "--split", "0.5"}}) {
    SCOPED_TRACE(options.size());
    std::vector<std::string> args = options, limited = {"-c",
        "ulimit -s 1000000 && ulimit -v 400000 && exec \"$0\" \"$@\"", SORVEX_CONVERT_BIN};
    args.insert(args.end(), {d + "/in.svm.gz", d + "/a.bin.gz"});
    limited.insert(limited.end(), options.begin(), options.end());
    limited.insert(limited.end(), {d + "/in.svm.gz", d + "/b.bin.gz"});
    if (!options.empty()) {
      args.push_back(d + "/a.svm");
      limited.push_back(d + "/b.svm");
    }
    ASSERT_EQ(convert(args).status, 0);
    RunResult r = run("/bin/sh", limited);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "sorvex-convert: no worker thread could be started; converting on this one\n");
    EXPECT_EQ(read_gz(d + "/b.bin.gz"), read_gz(d + "/a.bin.gz"));
    if (!options.empty()) {
      EXPECT_EQ(read_gz(d + "/b.svm"), read_gz(d + "/a.svm"));
    }
  }
}

// A converter run reading a FIFO, so that the test can act while it waits.
class Waiting {
  pid_t pid = -1;
  int status_ = -1;
  std::string dir, logs, fifo;

 public:
  // Starts the converter with "FIFO" in args standing for the FIFO, and the
  // signal `ignored` ignored (0: none), as nohup ignores SIGHUP.
  Waiting(const std::string &d, const std::vector<std::string> &args, int ignored = 0)
      : dir(d), logs(scratch_dir()), fifo(logs + "/pipe.svm") {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid = fork();
    if (pid == 0) {
      if (ignored) signal(ignored, SIG_IGN);
      int fo = open((logs + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int fe = open((logs + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fo, 1);
      dup2(fe, 2);
      std::vector<std::string> words = {SORVEX_CONVERT_BIN};
      for (const std::string &a : args) words.push_back(a == "FIFO" ? fifo : a);
      std::vector<char *> argv;
      for (std::string &w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  Waiting(const Waiting &) = delete;
  Waiting &operator=(const Waiting &) = delete;

  std::string err() const { return read_gz(logs + "/stderr"); }

  // Waits until the converter holds n temporaries: in the folder, or open
  // without a name in it.
  bool temporaries(size_t n) const {
    for (int k = 0; k < 2000; k++) {
      size_t seen = 0;
      for (const std::string &name : names_in(dir)) seen += name.find(".tmp.") != std::string::npos;
      const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
      for (const std::string &fd : names_in(fds)) {
        std::string link = read_link(fds + "/" + fd);
        seen += link.rfind(dir + "/#", 0) == 0 && link.find(" (deleted)") != std::string::npos;
      }
      if (seen == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void send(int sig) const { kill(pid, sig); }

  // Writes text into the FIFO, closes it and waits for the end; returns the
  // status as run() does. A converter that has gone is not waited for.
  int feed(const std::string &text) {
    int f = -1;
    for (int k = 0; k < 2000 && f < 0; k++) {
      f = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (f >= 0 || errno != ENXIO) break;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(f, 0) << std::strerror(errno);
    if (f >= 0) {
      fcntl(f, F_SETFL, 0);
      EXPECT_EQ(write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      close(f);
    }
    return wait();
  }

  int wait() {
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

  ~Waiting() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The second output's rename fails after the first has replaced an older
// file: the first stays, and the message says which is which.
TEST(ConvertOutput, FailedSecondRenameKeepsTheFirst) {
  std::string d = scratch_dir();
  write_file(d + "/a.svm", "old");
  Waiting w(d, {"--split", "0.5", "FIFO", d + "/a.svm", d + "/b.svm"});
  ASSERT_TRUE(w.temporaries(2));
  fs::create_directory(d + "/b.svm");
  write_file(d + "/b.svm/keep", "x");
  std::vector<Example> all;
  int status = w.feed(many_lines(1000, &all));
  EXPECT_EQ(status, 12);
  std::string err = w.err();
  EXPECT_NE(err.find("cannot rename "), std::string::npos) << err;
  EXPECT_NE(err.find("; not written: " + d + "/b.svm; written: " + d + "/a.svm\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"a.svm", "b.svm"}));
  EXPECT_EQ(names_in(d + "/b.svm"), std::vector<std::string>{"keep"});
  std::vector<Example> a = read_libsvm(d + "/a.svm");
  EXPECT_GT(a.size(), 400u);
  EXPECT_LT(a.size(), 600u);
}

// A signal ignored at the start (as under nohup) stays ignored; one that is
// not ends the run and takes the temporaries along, SIGKILL too.
TEST(ConvertSignals, IgnoredStayIgnoredOthersCleanUp) {
  struct Row {
    int sig, ignored, status;
  } rows[] = {{SIGHUP, SIGHUP, 0}, {SIGHUP, 0, 128 + SIGHUP}, {SIGTERM, 0, 128 + SIGTERM},
              {SIGINT, SIGINT, 0}, {SIGKILL, 0, 128 + SIGKILL}};
  for (const Row &r : rows) {
    SCOPED_TRACE(strsignal(r.sig) + std::string(r.ignored ? ", ignored" : ""));
    std::string d = scratch_dir();
    write_file(d + "/out.dat.gz", "old");
    Waiting w(d, {"--shuffle", "FIFO", d + "/out.dat.gz"}, r.ignored);
    ASSERT_TRUE(w.temporaries(1));
    w.send(r.sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<Example> all;
    int status = r.status ? w.wait() : w.feed(many_lines(100, &all));
    EXPECT_EQ(status, r.status) << w.err();
    EXPECT_EQ(names_in(d), std::vector<std::string>{"out.dat.gz"});
    if (r.status) {
      EXPECT_EQ(read_gz(d + "/out.dat.gz"), "old");
    } else {
      std::vector<Example> got = read_sorvex(d + "/out.dat.gz");
      EXPECT_EQ(got.size(), all.size());
    }
  }
}

// Past a file size limit a write fails: a write error, the temporary gone.
TEST(ConvertOutput, FileSizeLimitIsAWriteError) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", many_lines(50000));
  for (const char *out : {"full.dat.gz", "full.svm", "full.bin.gz"}) {
    SCOPED_TRACE(out);
    write_file(d + "/" + out, "old");
    RunResult r = run("/bin/sh", {"-c", "ulimit -f 64; exec \"$0\" \"$@\"", SORVEX_CONVERT_BIN,
                                  d + "/in.svm", d + "/" + out});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_NE(r.err.find("cannot write " + d + "/" + out + ": File too large"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_gz(d + "/" + out), "old");
    EXPECT_EQ(names_in(d), (std::vector<std::string>{out, "in.svm"}));
    fs::remove(d + "/" + out);
  }
}

TEST(ConvertMessages, UnprintableInputBytesAreEscaped) {
  struct Row {
    std::string line, shown;
  } rows[] = {
      {std::string("1 1:1 x\0y:1", 11), "found 'x\\x00y:1'"},
      {"1 1:1 5\x1b[31m:1", "found '5\\x1b[31m:1'"},
      {std::string("\0 1:1", 5), "bad label '\\x00'"},
      {"1 2:\xff\\", "bad value in '2:\\xff\\\\'"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.shown);
    std::string d = scratch_dir();
    write_file(d + "/in.svm", "+1 1:1\n" + r.line + "\n");
    RunResult c = convert({d + "/in.svm", d + "/o.bin.gz"});
    EXPECT_EQ(c.status, 13);
    EXPECT_NE(c.err.find("in.svm:2: "), std::string::npos) << c.err;
    EXPECT_NE(c.err.find(r.shown + "\n"), std::string::npos) << c.err;
    for (char ch : c.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << c.err;
  }
}

TEST(ConvertOutput, NamesAsLongAsAFolderTakesWork) {
  std::string d = scratch_dir();
  write_file(d + "/in.svm", "+1 1:1\n");
  for (const char *ending : {".dat.gz", ".svm"}) {
    SCOPED_TRACE(ending);
    std::string name = std::string(NAME_MAX - std::strlen(ending), 'n') + ending;
    RunResult r = convert({"--shuffle", d + "/in.svm", d + "/" + name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_any(d + "/" + name), (std::vector<Example>{{1, {{1, 1.0f}}}}));
    fs::remove(d + "/" + name);
    EXPECT_EQ(names_in(d), std::vector<std::string>{"in.svm"});
  }
}

}  // namespace
