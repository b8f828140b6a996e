// sorvex-ratios: times the loader, one training pass and one evaluation pass
// on a data file, each beside the floor it is held to, and prints the ratios.
// Usage: sorvex-ratios [-repeat N] data.dat.gz|data.bin.gz  (best of N each)
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "sorvex2.h"

namespace {

constexpr double kLambda = 1e-4;

double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// Silences the trainer's report lines while it lives.
class QuietCout {
  NullBuf null;
  std::streambuf *saved;

 public:
  QuietCout() : saved(std::cout.rdbuf(&null)) {}
  ~QuietCout() { std::cout.rdbuf(saved); }
};

bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Reads the raw file once so that every timed reader finds it in the page cache.
void warm(const char *fname, std::vector<char> &buf) {
  FILE *f = std::fopen(fname, "rb");
  if (!f) {
    std::fprintf(stderr, "sorvex-ratios: cannot open %s\n", fname);
    std::exit(2);
  }
  while (std::fread(buf.data(), 1, buf.size(), f) > 0) {
  }
  std::fclose(f);
}

// Decompresses the file with gzread in pieces of the given size (at most the
// buffer's) and counts the bytes. The gzip stream buffer is fixed at 303
// bytes and asks for 299 per refill (the rest holds put-back bytes), which
// the second reference reproduces.
double time_gzread(const char *fname, std::vector<char> &buf, unsigned piece, long long &bytes) {
  double t0 = now();
  gzFile f = gzopen(fname, "rb");
  if (!f) {
    std::fprintf(stderr, "sorvex-ratios: gzopen failed on %s\n", fname);
    std::exit(2);
  }
  bytes = 0;
  int n;
  while ((n = gzread(f, buf.data(), piece)) > 0) bytes += n;
  gzclose(f);
  return now() - t0;
}

double time_load(const char *fname) {
  xvec_t().swap(xtrain);
  yvec_t().swap(ytrain);
  dim = 0;
  QuietCout quiet;
  double t0 = now();
  load(fname, xtrain, ytrain);
  return now() - t0;
}

volatile double sink;

// The floor of a pass: every pair of every example read once, through the
// same handles the passes go through. Four sums so that the adds do not form
// one long dependency chain and memory is what limits it.
double time_touch() {
  double t0 = now();
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (const SVector &x : xtrain) {
    const SVector::Pair *p = x;
    int n = x.npairs();
    int k = 0;
    for (; k + 4 <= n; k += 4) {
      s0 += p[k].v;
      s1 += p[k + 1].v;
      s2 += p[k + 2].v;
      s3 += p[k + 3].v;
    }
    for (; k < n; k++) s0 += p[k].v;
  }
  sink = s0 + s1 + s2 + s3;
  return now() - t0;
}

// The same with one sum in index order: the dependency chain that every dot
// product of the passes has, since the report fixes its order of summation.
double time_touch_in_order() {
  double t0 = now();
  double sum = 0;
  for (const SVector &x : xtrain) {
    const SVector::Pair *p = x;
    int n = x.npairs();
    for (int k = 0; k < n; k++) sum += p[k].v;
  }
  sink = sum;
  return now() - t0;
}

struct Passes {
  double train;
  double test;
};

// The first pass of a fresh learner: the one with the most updates, since
// nearly every example starts inside the margin.
Passes time_passes() {
  int imax = static_cast<int>(xtrain.size()) - 1;
  QuietCout quiet;
  Sorvex s(dim, kLambda);
  s.calibrate(0, imax, xtrain, ytrain);
  Passes r;
  double t0 = now();
  s.train(0, imax, xtrain, ytrain, "");
  r.train = now() - t0;
  t0 = now();
  s.test(0, imax, xtrain, ytrain, "");
  r.test = now() - t0;
  return r;
}

void row(const std::string &what, double t, const std::string &ref, double tref,
         double target) {
  double ratio = t / tref;
  char v[32], vref[32], q[32], lim[32];
  std::snprintf(v, sizeof v, "%.3f s", t);
  std::snprintf(vref, sizeof vref, "%.3f s", tref);
  std::snprintf(q, sizeof q, "%.2fx", ratio);
  std::snprintf(lim, sizeof lim, "<= %.2fx", target);
  // The same columns as the table of bench/run.sh, which prints these rows.
  std::printf("%-34s %11s   %-34s %11s  %7s  %-9s %s\n", what.c_str(), v, ref.c_str(), vref, q,
              lim, ratio <= target ? "PASS" : "FAIL");
}

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char **argv) {
  int repeat = 1;
  const char *fname = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-repeat") == 0 && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else if (!fname)
      fname = argv[i];
    else
      fname = nullptr, i = argc;
  }
  std::string name = fname ? fname : "";
  bool text = ends_with(name, ".dat.gz");
  if (!fname || repeat < 1 || !(text || ends_with(name, ".bin.gz"))) {
    std::fprintf(stderr, "Usage: sorvex-ratios [-repeat N] data.dat.gz|data.bin.gz\n");
    return 2;
  }

  std::vector<char> buf(1 << 20);
  warm(fname, buf);
  double gz = 1e300, gz299 = 1e300, ld = 1e300;
  double tr = 1e300, te = 1e300, touch = 1e300, chain = 1e300;
  long long bytes = 0;
  for (int r = 0; r < repeat; r++) {
    gz = std::min(gz, time_gzread(fname, buf, static_cast<unsigned>(buf.size()), bytes));
    gz299 = std::min(gz299, time_gzread(fname, buf, 299, bytes));
    ld = std::min(ld, time_load(fname));
  }
  long long pairs = 0;
  for (const SVector &x : xtrain) pairs += x.npairs();
  for (int r = 0; r < repeat; r++) {
    touch = std::min(touch, time_touch());
    chain = std::min(chain, time_touch_in_order());
    Passes p = time_passes();
    tr = std::min(tr, p.train);
    te = std::min(te, p.test);
    touch = std::min(touch, time_touch());
  }

  std::string file = base_name(name);
  std::printf("# %s: %zu examples, %lld pairs, %lld bytes uncompressed, best of %d\n",
              file.c_str(), xtrain.size(), pairs, bytes, repeat);
  row("load " + file, ld, "gzread " + file, gz, text ? 1.3 : 1.15);
  row("load " + file, ld, "gzread " + file + ", 299 B pieces", gz299, text ? 1.3 : 1.15);
  row("train pass (" + file + ")", tr, "touch pass", touch, 2.0);
  row("test pass (" + file + ")", te, "touch pass", touch, 2.0);
  row("train pass (" + file + ")", tr, "touch pass, one sum in order", chain, 2.0);
  row("test pass (" + file + ")", te, "touch pass, one sum in order", chain, 2.0);
  return 0;
}
