// sorvex-store-load: times sorvex's loader and the model tools' loading of a
// sorvex-form file into the example store on 1 and N threads, best of R each,
// and prints the store's times against the loader's.
// Usage: sorvex-store-load [-threads N] [-repeat R] [-store-only] data.dat.gz|data.bin.gz
// (-store-only: the store on N threads alone, for the process's peak memory)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "example_store.h"
#include "sorvex2.h"
#include "sorvex_form_loader.h"
#include "thread_count.h"

using namespace sorvex;

namespace {

// Readings are in seconds and only differences between two of them mean anything; the steady clock
// keeps those from going negative when the system time is adjusted.
double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Has no buffer of its own, so single characters reach overflow and strings reach xsputn. Both
// report success, because a failure would set an error state on std::cout that outlasts the swap.
class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

double time_sorvex_load(const char *path) {
  NullBuf null;
  std::streambuf *saved = std::cout.rdbuf(&null);
  xvec_t x;
  yvec_t y;
  // Unlike x and y, dim outlives the call, so it is reset for each repeat to start from the same
  // state.
  dim = 0;
  double t0 = now();
  load(path, x, y);
  // Read before x and y are destroyed, which keeps freeing them out of the time.
  double t = now() - t0;
  std::cout.rdbuf(saved);
  return t;
}

// Fills a fresh store per call and stops the clock before it is destroyed. Any outcome but loaded
// ends the process with status 2, so a failed load never enters the minimum.
double time_store_load(const char *path, bool binary, unsigned threads, size_t &examples) {
  ExampleStore store;
  std::string error;
  double t0 = now();
  LoadOutcome o = load_sorvex_form(path, binary, threads, store, error);
  double t = now() - t0;
  if (o != LoadOutcome::loaded) {
    std::fprintf(stderr, "sorvex-store-load: %s\n", error.c_str());
    std::exit(2);
  }
  examples = store.size();
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned threads = available_cores() < 8 ? available_cores() : 8;
  int repeat = 3;
  bool store_only = false;
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "-threads") && i + 1 < argc)
      threads = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "-repeat") && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-store-only"))
      store_only = true;
    else
      path = argv[i];
  }
  if (!path || threads < 1 || repeat < 1) {
    std::fprintf(stderr, "Usage: sorvex-store-load [-threads N] [-repeat R] FILE\n");
    return 2;
  }
  size_t n = std::strlen(path);
  // The length test keeps path + n - 7 inside the string: "a.bin.gz" has n = 8 and is compared
  // from offset 1.
  bool binary = n >= 7 && std::strcmp(path + n - 7, ".bin.gz") == 0;
  double sorvex = 1e300, one = 1e300, many = 1e300;
  size_t examples = 0;
  if (store_only) {
    for (int r = 0; r < repeat; r++) many = std::min(many, time_store_load(path, binary, threads, examples));
    std::printf("store-load %u threads %.3f s, %zu examples\n", threads, many, examples);
    return 0;
  }
  // The three loads alternate within a round, so a slow spell of the machine tends to fall on all
  // of them.
  for (int r = 0; r < repeat; r++) {
    sorvex = std::min(sorvex, time_sorvex_load(path));
    one = std::min(one, time_store_load(path, binary, 1, examples));
    many = std::min(many, time_store_load(path, binary, threads, examples));
  }
  const char *name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  std::printf("# %zu examples; best of %d; %u threads of %u cores\n", examples, repeat, threads,
              available_cores());
  // Below 1 the store is faster: 0.5 s against 2.0 s prints 0.25x.
  std::printf("store-load %s 1 thread %.3f s, sorvex load %.3f s: %.2fx\n", name, one, sorvex,
              one / sorvex);
  std::printf("store-load %s %u threads %.3f s, sorvex load %.3f s: %.2fx\n", name, threads, many,
              sorvex, many / sorvex);
  return 0;
}
