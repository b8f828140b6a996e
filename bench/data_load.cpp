// sorvex-data-load: times sorvex-fit's load of data files (any form and
// compression the tools read) on N threads, best of R each, and prints one
// line per file: "load FILE SECONDS EXAMPLES". With -decode, times the
// decompression alone, as the load's reader runs it: "decode FILE SECONDS BYTES".
// Usage: sorvex-data-load [-threads N] [-repeat R] [-decode] FILE...
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "compression.h"
#include "data_set.h"

using namespace sorvex;

namespace {

double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Reads path to its end as the chunk reader does; returns the bytes, or -1.
long long decode(const char *path, unsigned threads) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return -1;
  std::unique_ptr<Inflate> in;
  Compression c = sniff_compression(fd);
  in = open_input(fd, c, threads);
  std::vector<char> buf(1 << 18);
  long long total = 0;
  long n;
  while ((n = in->read(buf.data(), buf.size())) > 0) total += n;
  in.reset();
  ::close(fd);
  return n < 0 ? -1 : total;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned threads = 8;
  int repeat = 3, k = 1;
  bool decode_only = false;
  for (; k < argc && argv[k][0] == '-'; k++) {
    if (!std::strcmp(argv[k], "-decode")) {
      decode_only = true;
      continue;
    }
    if (k + 1 >= argc) break;
    if (!std::strcmp(argv[k], "-threads")) threads = static_cast<unsigned>(std::atoi(argv[k + 1]));
    else if (!std::strcmp(argv[k], "-repeat")) repeat = std::atoi(argv[k + 1]);
    else break;
    k++;
  }
  if (k >= argc || threads < 1 || repeat < 1) {
    std::cerr << "usage: sorvex-data-load [-threads N] [-repeat R] [-decode] FILE...\n";
    return 10;
  }
  for (; k < argc && decode_only; k++) {
    double best = 0;
    long long bytes = 0;
    for (int r = 0; r < repeat; r++) {
      double t0 = now();
      bytes = decode(argv[k], threads);
      double t = now() - t0;
      if (bytes < 0) {
        std::cerr << argv[k] << ": cannot be read to its end\n";
        return 1;
      }
      if (r == 0 || t < best) best = t;
    }
    std::cout << "decode " << argv[k] << " " << best << " " << bytes << "\n";
  }
  for (; k < argc; k++) {
    double best = 0;
    size_t examples = 0;
    for (int r = 0; r < repeat; r++) {
      DataSet data;
      std::ostringstream report;
      double t0 = now();
      Failure f = load_data_set(argv[k], LibsvmSyntax{}, report, data, threads);
      double t = now() - t0;
      if (f) {
        std::cerr << argv[k] << ": " << f.msg << "\n";
        return 1;
      }
      if (r == 0 || t < best) best = t;
      examples = data.y.size();
    }
    std::cout << "load " << argv[k] << " " << best << " " << examples << "\n";
  }
  return 0;
}
