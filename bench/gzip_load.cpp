// sorvex-gzip-load: for each file, the time the fastest inflate engine takes
// to decompress it on one thread, the threaded inflate's time on N threads,
// and sorvex-fit's load of it on N threads, best of R each.
// Usage: sorvex-gzip-load [-threads N] [-repeat R] FILE...
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data_set.h"
#include "inflate.h"
#include "parallel_inflate.h"

namespace sorvex {}  // an older tree, which gzip_rows.sh builds this on, has none
using namespace sorvex;

namespace {

double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Decompresses path on `threads` threads (1: the inflate in turn); returns
// the seconds, and the bytes and members taken on the threads.
double time_inflate(const char *path, unsigned threads, long long &bytes, uint64_t &members) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    std::exit(2);
  }
  std::vector<char> buf(1 << 20);
  double t0 = now();
  std::unique_ptr<Inflate> in;
  ParallelInflate *threaded = nullptr;
  if (threads > 1) {
    threaded = new ParallelInflate(fd, fastest_inflate(), threads);
    in.reset(threaded);
  } else {
    in = open_inflate(fd, fastest_inflate());
  }
  bytes = 0;
  long n;
  while ((n = in->read(buf.data(), buf.size())) > 0) bytes += n;
  double t = now() - t0;
  members = threaded ? threaded->members_in_parallel() : 0;
  if (n < 0) {
    std::fprintf(stderr, "%s: %s\n", path, in->error().c_str());
    std::exit(2);
  }
  in.reset();
  ::close(fd);
  return t;
}

double time_load(const char *path, unsigned threads, size_t &examples) {
  std::ostringstream report;
  DataSet data;
  double t0 = now();
  Failure f = load_data_set(path, LibsvmSyntax(), report, data, threads);
  double t = now() - t0;
  if (f) {
    std::fprintf(stderr, "sorvex-gzip-load: %s\n", f.msg.c_str());
    std::exit(2);
  }
  examples = data.y.size();
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned threads = 8;
  int repeat = 3;
  std::vector<const char *> paths;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "-threads") && i + 1 < argc)
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "-repeat") && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else
      paths.push_back(argv[i]);
  }
  if (paths.empty() || threads < 2 || repeat < 1) {
    std::fprintf(stderr, "Usage: sorvex-gzip-load [-threads N] [-repeat R] FILE...\n");
    return 2;
  }
  std::printf("# best of %d; %u threads; %s\n", repeat, threads, inflate_libraries().c_str());
  std::printf("# file, inflate 1 thread s, inflate %u threads s, load %u threads s, bytes, "
              "members on threads, examples\n",
              threads, threads);
  for (const char *path : paths) {
    double one = 1e300, many = 1e300, load = 1e300;
    long long bytes = 0;
    uint64_t members = 0;
    size_t examples = 0;
    // In turn, so that a drift in the machine's speed weighs on each alike.
    for (int r = 0; r < repeat; r++) {
      uint64_t unused = 0;
      one = std::min(one, time_inflate(path, 1, bytes, unused));
      many = std::min(many, time_inflate(path, threads, bytes, members));
      load = std::min(load, time_load(path, threads, examples));
    }
    std::printf("%s %.3f %.3f %.3f %lld %llu %zu\n", path, one, many, load, bytes,
                static_cast<unsigned long long>(members), examples);
  }
  return 0;
}
