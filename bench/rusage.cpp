// sorvex-rusage: runs a command and writes its wall seconds and peak resident
// set in KB ("%e %M" of GNU time) to a file, for machines without /usr/bin/time.
// Usage: sorvex-rusage -o file command [args...]
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc < 4 || std::strcmp(argv[1], "-o") != 0) {
    std::fprintf(stderr, "Usage: sorvex-rusage -o file command [args...]\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("sorvex-rusage: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    std::fprintf(stderr, "sorvex-rusage: cannot run %s: %s\n", argv[3], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("sorvex-rusage: wait4");
      return 2;
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  FILE *f = std::fopen(argv[2], "w");
  if (!f) {
    std::perror("sorvex-rusage: output");
    return 2;
  }
  // Linux counts ru_maxrss in kilobytes.
  std::fprintf(f, "%.2f %ld\n", wall, ru.ru_maxrss);
  std::fclose(f);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
