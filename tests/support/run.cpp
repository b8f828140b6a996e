/*
 * Starts a program in a child process and hands back its exit status, its output and, where wait4
 * does the waiting, its peak memory. The runners share one path: make a scratch folder, fork,
 * point the child's descriptors at files, a pipe or a terminal, and call exec_program; the parent
 * then collects the result, through waited() except for the terminal runner. Scratch folders go on
 * one static list and are removed when the process that began it exits normally. The other helpers
 * read and write plain and gzip files, split text and adjust argument lists.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <stdexcept>

namespace {

// Removes every scratch directory when the test program ends; a forked child
// (a death test) that exits must leave its parent's directories alone.
struct ScratchDirs {
  std::vector<std::string> dirs;
  // Set when scratch_dirs() first builds its static, so the owner is the process that asked for
  // the first folder.
  pid_t owner = getpid();
  ~ScratchDirs() {
    if (getpid() != owner) return;
    // With an error code, a folder that cannot be removed does not throw; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    for (const std::string &d : dirs) std::filesystem::remove_all(d, ec);
  }
};

ScratchDirs &scratch_dirs() {
  static ScratchDirs s;
  return s;
}

}  // namespace

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    v.push_back(e.path().filename().string());
  // directory_iterator promises no order, so sorting makes the result comparable.
  std::sort(v.begin(), v.end());
  return v;
}

namespace {

// Execs program with args under SORVEX_TEST_WRAPPER, if set; returns only
// when that fails.
void exec_program(const std::string &program, const std::vector<std::string> &args) {
  // SORVEX_TEST_WRAPPER, a command such as "valgrind -q", runs the program
  // under that command; its words are split on spaces.
  std::vector<std::string> words;
  if (const char *wrapper = std::getenv("SORVEX_TEST_WRAPPER")) {
    std::istringstream s(wrapper);
    for (std::string w; s >> w;) words.push_back(w);
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // argv points into the strings of words, so words must not change from here to the exec.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
}

// Reaps the child before reading its files, so that the output is complete. A death by signal
// gives 128 plus its number: SIGKILL, 9, gives 137. An empty out means that stdout went to no
// file.
RunResult waited(pid_t pid, const std::string &out, const std::string &err) {
  int wstatus = 0;
  struct rusage ru;
  std::memset(&ru, 0, sizeof ru);
  wait4(pid, &wstatus, 0, &ru);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (!out.empty()) r.out = read_file(out);
  r.err = read_file(err);
  r.peak_rss_kb = ru.ru_maxrss;
  return r;
}

}  // namespace

RunResult run_into_closed_pipe(const std::string &program, const std::vector<std::string> &args) {
  std::string err = scratch_dir() + "/stderr";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // With the read end closed before the fork, the program's first write to stdout already finds no
  // reader.
  close(fds[0]);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the default is restored; a program killed by
    // it gives 128 + 13 = 141.
    signal(SIGPIPE, SIG_DFL);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fds[1], 1);
    dup2(fe, 2);
    exec_program(program, args);
    // Reached only when the exec failed. _exit skips the destructors and the stdio buffers that
    // the child copied from the test program.
    _exit(127);
  }
  close(fds[1]);
  return waited(pid, "", err);
}

namespace {

// Runs program as "nobody" from a copy of it in a folder that user can
// reach; with max_tasks > 0, RLIMIT_NPROC holds that user to so many
// processes and threads, lowered after setuid() so that the exec is spared.
RunResult run_as_nobody(const std::string &program, const std::vector<std::string> &args,
                        long max_tasks) {
  struct passwd *nobody = getpwnam("nobody");
  if (!nobody) return RunResult{126, "", "no user 'nobody'", 0};
  std::string bin = scratch_dir();
  // mkdtemp makes the folder for its owner alone; nobody must be able to enter it to run the copy.
  chmod(bin.c_str(), 0755);
  std::string copy = bin + "/" + std::filesystem::path(program).filename().string();
  std::filesystem::copy_file(program, copy);
  std::string out = bin + "/stdout", err = bin + "/stderr";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The files are opened while still root, since nobody may not create files in this folder; the
    // open descriptors outlast the change of user.
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    // The groups must go before the user: after setuid() the process no longer has the right to
    // change them.
    if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0 || geteuid() == 0)
      _exit(126);
    if (max_tasks > 0) {
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(max_tasks);
      if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(126);
      // LeakSanitizer's check at exit runs on a thread of its own, which the
      // limit refuses too.
      const char *asan = std::getenv("ASAN_OPTIONS");
      std::string options = asan && *asan ? std::string(asan) + ":" : std::string();
      // The caller's options stay in front, and the last setting of an option counts: "a=1"
      // becomes "a=1:detect_leaks=0".
      setenv("ASAN_OPTIONS", (options + "detect_leaks=0").c_str(), 1);
    }
    exec_program(copy, args);
    _exit(127);
  }
  return waited(pid, out, err);
}

}  // namespace

RunResult run_unprivileged(const std::string &program, const std::vector<std::string> &args) {
  if (geteuid() != 0) return run(program, args);
  return run_as_nobody(program, args, 0);
}

// The limit of 1 is used up by the program itself, so starting a thread fails. Root is exempt from
// this limit, hence the change of user, which only root can make; for others nothing is run and
// the status is 126.
RunResult run_without_threads(const std::string &program, const std::vector<std::string> &args) {
  if (geteuid() != 0) return RunResult{126, "", "not root: cannot become nobody", 0};
  return run_as_nobody(program, args, 1);
}

// Puts the default solver in front unless the arguments name one: {"a"} becomes {"-solver",
// "sorvex", "a"}.
std::vector<std::string> sorvex_solver(std::vector<std::string> args) {
  for (const std::string &a : args)
    if (a == "-solver") return args;
  args.insert(args.begin(), {"-solver", "sorvex"});
  return args;
}

RunResult run(const std::string &program, const std::vector<std::string> &args,
              long address_space_mb) {
  std::string dir = scratch_dir();
  std::string out = dir + "/stdout", err = dir + "/stderr";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(fe, 2);
    if (address_space_mb > 0) {
      struct rlimit lim;
      // Megabytes to bytes: 512 << 20 is 536870912. The limit outlasts the exec, so it binds the
      // program.
      lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(address_space_mb) << 20;
      setrlimit(RLIMIT_AS, &lim);
    }
    exec_program(program, args);
    _exit(127);
  }
  return waited(pid, out, err);
}

RunResult run_on_terminal(const std::string &program, const std::vector<std::string> &args) {
  std::string out = scratch_dir() + "/stdout";
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // Raw mode keeps the terminal from turning "\n" into "\r\n", so err holds the bytes as the
  // program wrote them.
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(master);
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fo, 1);
    dup2(slave, 2);
    close(slave);
    exec_program(program, args);
    _exit(127);
  }
  // The slave stays open here too, so that what the child wrote last stays
  // readable once it has gone; read as it comes until the child is done,
  // then what is left.
  std::string err;
  char buf[1 << 12];
  int wstatus = 0;
  bool done = false;
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        err.append(buf, static_cast<size_t>(n));
        continue;
      }
    }
    // done is looked at only after a poll that brought no data, so once the child is reaped the
    // loop still drains the terminal before it ends.
    if (done) break;
    done = waitpid(pid, &wstatus, WNOHANG) == pid;
  }
  close(slave);
  close(master);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out);
  r.err = err;
  return r;
}

// Plays the bytes as a terminal would show them: after "\r" new characters overwrite the row from
// its start, and what they don't reach stays, so "10%\r5%" gives "5%%".
std::vector<std::string> terminal_screen(const std::string &bytes) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else {
      std::string &row = rows.back();
      if (column < row.size())
        row[column] = c;
      else
        row.push_back(c);
      column++;
    }
  }
  // For a row of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole row is
  // erased.
  for (std::string &row : rows) row.erase(row.find_last_not_of(' ') + 1);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

RunResult run_with_input(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input) {
  std::string dir = scratch_dir();
  std::string out = dir + "/stdout", err = dir + "/stderr";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The writer is a process of its own, so that a program that stops
  // reading early leaves nobody waiting.
  pid_t writer = fork();
  if (writer < 0) throw std::runtime_error("fork failed");
  if (writer == 0) {
    signal(SIGPIPE, SIG_IGN);
    // While the writer held a read end itself, its writes would never fail with EPIPE, and it
    // could block forever on a full pipe.
    close(fds[0]);
    const char *p = input.data();
    for (size_t left = input.size(); left > 0;) {
      ssize_t n = write(fds[1], p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fds[0], 0);
    dup2(fo, 1);
    dup2(fe, 2);
    close(fds[0]);
    // A write end left open in the program would keep its own stdin from ever reaching the end.
    close(fds[1]);
    exec_program(program, args);
    _exit(127);
  }
  // The parent drops both ends for the same two reasons: the writer must notice a program that
  // stops reading, and the program must see the end of input.
  close(fds[0]);
  close(fds[1]);
  waitpid(writer, nullptr, 0);
  return waited(pid, out, err);
}

RunResult run_changing_after(const std::string &program, const std::vector<std::string> &args,
                             const std::string &line, const std::function<void()> &change) {
  std::string dir = scratch_dir();
  std::string err = dir + "/stderr";
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fds[1], 1);
    dup2(fe, 2);
    exec_program(program, args);
    _exit(127);
  }
  // Otherwise read() below would never return 0, as this process would still count as a writer.
  close(fds[1]);
  std::string out;
  bool changed = false;
  char buf[1 << 12];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    // Searches all output so far, because a line may arrive split over two reads. It matches the
    // start of a line, so "ab" also matches "abc". change() runs once, and the program is not
    // paused meanwhile.
    if (!changed && (out.rfind(line, 0) == 0 || out.find("\n" + line) != std::string::npos)) {
      changed = true;
      change();
    }
  }
  close(fds[0]);
  RunResult r = waited(pid, "", err);
  r.out = out;
  return r;
}

std::string scratch_dir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sorvex-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in a null.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  scratch_dirs().dirs.emplace_back(buf.data());
  return std::string(buf.data());
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

void write_gz(const std::string &path, const std::string &bytes) {
  gzFile g = gzopen(path.c_str(), "wb");
  if (!g) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty() && gzwrite(g, bytes.data(), static_cast<unsigned>(bytes.size())) !=
                            static_cast<int>(bytes.size()))
    throw std::runtime_error("gzwrite failed on " + path);
  // gzclose writes out what is still buffered, so a failed write may show only here.
  if (gzclose(g) != Z_OK) throw std::runtime_error("gzclose failed on " + path);
}

// Concatenated members are read as one text, and a file with no gzip header is returned as it is.
std::string read_gz(const std::string &path) {
  gzFile g = gzopen(path.c_str(), "rb");
  if (!g) throw std::runtime_error("cannot read " + path);
  std::string s;
  char buf[1 << 16];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  gzclose(g);
  return s;
}

// A final newline adds no empty line, but empty lines between others are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  std::string line;
  while (std::getline(s, line)) v.push_back(line);
  return v;
}

std::vector<std::string> unscaled(std::vector<std::string> args) {
  for (const std::string &a : args) {
    // Drops the leading dashes, so "-scale" and "--scale" count alike. An argument of dashes
    // alone, or an empty one, gives npos, which min turns into an empty name.
    std::string name = a.substr(std::min(a.find_first_not_of('-'), a.size()));
    if (a[0] == '-' &&
        (name == "scale" || name == "load-scale" || name == "scaled-with" || name == "no-scale"))
      return args;
  }
  // First, so that it is never taken as the value of an option left last.
  args.insert(args.begin(), "-no-scale");
  return args;
}

// The solver goes in last and so ends up first: {"d"} becomes {"-solver", "sorvex", "-no-scale",
// "d"}.
std::vector<std::string> sorvex_learner(std::vector<std::string> args) {
  return sorvex_solver(unscaled(std::move(args)));
}
