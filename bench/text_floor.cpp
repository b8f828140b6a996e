// sorvex-text-floor: times the loader on an uncompressed text data file (zlib
// hands it through as it stands) beside the reference parser over the same
// text in memory, in ns per pair, and prints the ratio row.
// Usage: sorvex-text-floor [-repeat N] plain.dat.gz  (best of N each)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "reference_parser.h"
#include "sorvex2.h"

namespace {

double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char **argv) {
  int repeat = 1;
  const char *fname = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else
      fname = argv[i];
  }
  if (!fname || repeat < 1) {
    std::fprintf(stderr, "Usage: sorvex-text-floor [-repeat N] plain.dat.gz\n");
    return 2;
  }
  std::ifstream in(fname, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() < 2 || (text[0] == '\x1f' && text[1] == '\x8b')) {
    std::fprintf(stderr, "sorvex-text-floor: %s is not uncompressed text\n", fname);
    return 2;
  }

  double ref = 1e300, ld = 1e300;
  ReferenceSet set;
  size_t ref_examples = 0;
  long long pairs = 0;
  for (int r = 0; r < repeat; r++) {
    double t0 = now();
    ref_examples = parse_reference(text, set);
    ref = std::min(ref, now() - t0);

    xvec_t().swap(xtrain);
    yvec_t().swap(ytrain);
    std::ostringstream quiet;
    std::streambuf *saved = std::cout.rdbuf(quiet.rdbuf());
    t0 = now();
    load(fname, xtrain, ytrain);
    ld = std::min(ld, now() - t0);
    std::cout.rdbuf(saved);
  }
  for (const SVector &x : xtrain) pairs += x.npairs();
  if (ref_examples != xtrain.size() || static_cast<long long>(set.pairs.size()) != pairs) {
    std::fprintf(stderr, "sorvex-text-floor: the loader read %zu examples, %lld pairs; the "
                 "reference %zu, %zu\n", xtrain.size(), pairs, ref_examples, set.pairs.size());
    return 1;
  }
  double ns = 1e9 * ld / static_cast<double>(pairs);
  double ns_ref = 1e9 * ref / static_cast<double>(pairs);
  double ratio = ns / ns_ref;
  char v[32], vref[32], q[32];
  std::snprintf(v, sizeof v, "%.1f ns/pair", ns);
  std::snprintf(vref, sizeof vref, "%.1f ns/pair", ns_ref);
  std::snprintf(q, sizeof q, "%.2fx", ratio);
  // The same columns as the table of bench/run.sh, which prints this row.
  std::printf("# %s: %zu examples, %lld pairs, best of %d\n", fname, xtrain.size(), pairs, repeat);
  std::printf("%-34s %11s   %-34s %11s  %7s  %-9s %s\n", "load of the uncompressed text", v,
              "reference parser, text in memory", vref, q, "<= 1.20x", ratio <= 1.2 ? "PASS" : "FAIL");
  return 0;
}
