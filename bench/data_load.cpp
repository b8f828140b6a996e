// sorvex-data-load: times sorvex-fit's load of data files (any form and
// compression the tools read) on N threads, best of R each, and prints one
// line per file: "load FILE SECONDS EXAMPLES".
// Usage: sorvex-data-load [-threads N] [-repeat R] FILE...
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "data_set.h"

namespace {

double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char **argv) {
  unsigned threads = 8;
  int repeat = 3, k = 1;
  for (; k + 1 < argc && argv[k][0] == '-'; k += 2) {
    if (!std::strcmp(argv[k], "-threads")) threads = static_cast<unsigned>(std::atoi(argv[k + 1]));
    else if (!std::strcmp(argv[k], "-repeat")) repeat = std::atoi(argv[k + 1]);
    else break;
  }
  if (k >= argc || threads < 1 || repeat < 1) {
    std::cerr << "usage: sorvex-data-load [-threads N] [-repeat R] FILE...\n";
    return 10;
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
