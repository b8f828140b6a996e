// sorvex-to-libsvm: rewrites a .dat.gz data set as uncompressed LIBSVM text
// (labels +1/-1, 1-based indices) for the peers, and prints its counts.
// Usage: sorvex-to-libsvm input.dat.gz output.svm   (prints "EXAMPLES PAIRS")
#include <charconv>
#include <cstdio>
#include <iostream>
#include <vector>

#include "gzstream.h"
#include "vectors.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: sorvex-to-libsvm input.dat.gz output.svm\n");
    return 2;
  }
  igzstream in(argv[1]);
  if (!in.good()) {
    std::fprintf(stderr, "sorvex-to-libsvm: cannot open %s\n", argv[1]);
    return 1;
  }
  FILE *out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "sorvex-to-libsvm: cannot create %s\n", argv[2]);
    return 1;
  }
  std::vector<char> obuf(1 << 20);
  std::setvbuf(out, obuf.data(), _IOFBF, obuf.size());
  long long examples = 0, pairs = 0;
  char line[64];
  // Reads records the way the trainer's loader does, so that both see the
  // same examples and stop at the same place.
  while (in.good()) {
    double y;
    SVector x;
    in >> y >> x;
    if (!in.good()) break;
    std::fputs(y > 0 ? "+1" : "-1", out);
    for (const SVector::Pair *p = x; p->i >= 0; p++) {
      char *e = line;
      *e++ = ' ';
      e = std::to_chars(e, line + sizeof line, p->i + 1LL).ptr;
      *e++ = ':';
      // The shortest text that reads back as the same float.
      e = std::to_chars(e, line + sizeof line, p->v).ptr;
      std::fwrite(line, 1, e - line, out);
    }
    std::fputc('\n', out);
    examples += 1;
    pairs += x.npairs();
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "sorvex-to-libsvm: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%lld %lld\n", examples, pairs);
  return 0;
}
