// sorvex-inflate-floor: the time the tools' fastest inflate engine takes to
// decompress a file, best of R: the floor of a pass that reads the file once.
// Usage: sorvex-inflate-floor [-repeat R] FILE
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "inflate.h"

using namespace sorvex;

int main(int argc, char **argv) {
  int repeat = 3;
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "-repeat") && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else
      path = argv[i];
  }
  if (!path || repeat < 1) {
    std::fprintf(stderr, "Usage: sorvex-inflate-floor [-repeat R] FILE\n");
    return 2;
  }
  std::vector<char> buf(1 << 20);
  double best = 1e300;
  long long bytes = 0;
  for (int r = 0; r < repeat; r++) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
      std::perror(path);
      return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<Inflate> in = open_inflate(fd, fastest_inflate());
    bytes = 0;
    long n;
    while ((n = in->read(buf.data(), buf.size())) > 0) bytes += n;
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    if (n < 0) {
      std::fprintf(stderr, "%s: %s\n", path, in->error().c_str());
      return 2;
    }
    if (t < best) best = t;
  }
  std::printf("%.4f %lld %s\n", best, bytes, inflate_libraries().c_str());
  return 0;
}
