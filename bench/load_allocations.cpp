// sorvex-load-allocations: counts the heap allocations the loader makes per
// example of a data file, through a counting operator new, and prints the
// row against two: each example's representation and its pairs.
// Usage: sorvex-load-allocations data.dat.gz|data.bin.gz
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "sorvex2.h"

namespace {

long long allocations = 0;

void *counted(size_t n) {
  allocations++;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

// Loads fname into xtrain and ytrain, which have room for every example
// already, so that the sequences themselves never grow during the count.
long long allocations_of_load(const char *fname, size_t room) {
  xvec_t().swap(xtrain);
  yvec_t().swap(ytrain);
  xtrain.reserve(room);
  ytrain.reserve(room);
  std::ostringstream quiet;
  std::streambuf *saved = std::cout.rdbuf(quiet.rdbuf());
  long long before = allocations;
  load(fname, xtrain, ytrain);
  long long n = allocations - before;
  std::cout.rdbuf(saved);
  return n;
}

}  // namespace

void *operator new(size_t n) { return counted(n); }
void *operator new[](size_t n) { return counted(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: sorvex-load-allocations data.dat.gz|data.bin.gz\n");
    return 2;
  }
  allocations_of_load(argv[1], 0);
  size_t examples = xtrain.size();
  if (examples == 0) {
    std::fprintf(stderr, "sorvex-load-allocations: no example in %s\n", argv[1]);
    return 1;
  }
  // The first load also made the buffers the readers keep between examples.
  // A few allocations belong to the file, not to an example (its name's
  // ending, the stream): they are allowed, but no more than a few.
  long long n = allocations_of_load(argv[1], examples);
  const long long per_file = 8;
  double per = static_cast<double>(n) / static_cast<double>(examples);
  std::string name = argv[1];
  name = "allocations/example (" + name.substr(name.rfind(".", name.size() - 4)) + ")";
  char v[32], q[32];
  std::snprintf(v, sizeof v, "%.3f", per);
  std::snprintf(q, sizeof q, "%.2fx", per / 2);
  // The same columns as the table of bench/run.sh, which prints this row.
  std::printf("%-34s %11s   %-34s %11s  %7s  %-9s %s\n", name.c_str(), v,
              "representation + pairs", "2.000", q, "<= 1.00x", n <= 2 * static_cast<long long>(examples) + per_file ? "PASS" : "FAIL");
  return 0;
}
