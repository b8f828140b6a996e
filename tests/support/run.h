// Helpers of the tests: run a built program and capture what it prints, and
// make scratch files that are removed at the end of the test program.
#ifndef SORVEX_TEST_RUN_H
#define SORVEX_TEST_RUN_H

#include <functional>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;        // exit status, or 128 + signal number
  std::string out;        // everything written on stdout
  std::string err;        // everything written on stderr
  long peak_rss_kb = 0;   // peak resident memory of the child
};

// Runs program with args (argv[0] is the program) and waits for it; a
// non-zero address_space_mb caps the child's address space. The environment's
// SORVEX_TEST_WRAPPER (say "valgrind -q") is put in front of the command.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              long address_space_mb = 0);

// Runs program as run() does, with input on its standard input, a pipe that
// another process writes and then closes.
RunResult run_with_input(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input);

// Runs program as run() does, but with its standard output a pipe whose
// reader has gone, and SIGPIPE at its default action: what `program | head`
// does to it once head has quit. out stays empty.
RunResult run_into_closed_pipe(const std::string &program, const std::vector<std::string> &args);

// Runs program as run() does, as a user that permissions bind: the test's own
// user, or when that is root (as in CI), "nobody", from a copy of the program
// in a folder that user can reach. status is 126 when root cannot become
// nobody.
RunResult run_unprivileged(const std::string &program, const std::vector<std::string> &args);

// Runs program as run_unprivileged() does as root, as "nobody", held to one
// process and thread of that user (RLIMIT_NPROC 1): every thread it tries
// to start fails. Only root can do so: status is 126 for any other user or
// when root cannot become nobody.
RunResult run_without_threads(const std::string &program, const std::vector<std::string> &args);

// Runs program as run() does, with its standard output on a pipe read as it
// comes: once a line that starts with `line` has come, calls change() (say,
// to change a file the program reads), then reads on to the end and waits.
RunResult run_changing_after(const std::string &program, const std::vector<std::string> &args,
                             const std::string &line, const std::function<void()> &change);

// Runs program as run() does, with its standard error a pseudo-terminal (its
// output passed through as written, no line end translated) whose bytes are
// err; standard output a file, as run()'s.
RunResult run_on_terminal(const std::string &program, const std::vector<std::string> &args);

// The lines a terminal shows for bytes written to it: a carriage return goes
// back to the line's start, text overwrites what is there, and spaces at a
// line's end are not seen.
std::vector<std::string> terminal_screen(const std::string &bytes);

// args with -no-scale added unless they name a scaling (-scale, -load-scale,
// -scaled-with, -no-scale, with any number of dashes): a sorvex-fit run as it ran before it decided the
// scaling by itself, as sorvex runs.
std::vector<std::string> unscaled(std::vector<std::string> args);

// sorvex-fit's arguments for sorvex's own learner, which is not its default:
// "-solver sorvex" put first, unless they name a solver already.
std::vector<std::string> sorvex_solver(std::vector<std::string> args);

// Both: sorvex-fit's arguments for a run as sorvex runs, its learner on the
// features as given.
std::vector<std::string> sorvex_learner(std::vector<std::string> args);

// Returns a fresh directory below the system's temporary directory.
std::string scratch_dir();

// Writes bytes to path as they stand.
void write_file(const std::string &path, const std::string &bytes);
// Returns the bytes of path as they stand ("" when it cannot be read).
std::string read_file(const std::string &path);
// Returns the names in dir, sorted.
std::vector<std::string> names_in(const std::string &dir);
// Writes bytes to path gzip-compressed.
void write_gz(const std::string &path, const std::string &bytes);
// Returns the bytes of path, decompressing it when it is gzip data.
std::string read_gz(const std::string &path);

// Splits text into lines (without their line ends).
std::vector<std::string> lines(const std::string &text);

#endif
