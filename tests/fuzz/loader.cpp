// Fuzz target: the whole loader on arbitrary bytes. The first byte picks the
// form (bit 0: binary) and whether the rest is written as it stands or
// gzip-compressed (bit 1); load() must agree with the harness's own reading,
// and the model tools' example stream with load(): the same examples to the
// bit where it reads to the end, where load() stops quietly or before a label
// on which load() ends the process. At damaged gzip data, or bytes after the
// last member that start no other, the stream yields what the harness reads
// of all the data decompressed before them (zlib's gzread, under load(),
// drops what it decompressed in the read that met the damage). The example
// store, loaded on one thread and on three in small pieces, holds what the
// stream yields, end markers included, and stops with its message.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "compression.h"
#include "example_stream.h"
#include "gzip_damage.h"
#include "harness.h"
#include "sorvex2.h"
#include "sorvex_form_loader.h"

using namespace sorvex;

namespace {

std::string scratch;

void write_file(const std::string &path, const std::string &bytes, bool compress) {
  if (compress) {
    gzFile g = gzopen(path.c_str(), "wb1");
    FUZZ_CHECK(g != nullptr, path);
    if (!bytes.empty())
      FUZZ_CHECK(gzwrite(g, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                     static_cast<int>(bytes.size()),
                 path);
    FUZZ_CHECK(gzclose(g) == Z_OK, path);
  } else {
    FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, path);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), path);
    FUZZ_CHECK(std::fclose(f) == 0, path);
  }
}

// The bytes the loader's stream can see. zlib drops what it decompressed in
// a call that then meets corrupt data, so what comes before an error depends
// on the size of the reads: these are the stream's, 299 bytes each.
std::string decompressed(const std::string &path) {
  gzFile g = gzopen(path.c_str(), "rb");
  FUZZ_CHECK(g != nullptr, path);
  std::string d;
  char buf[299];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) d.append(buf, static_cast<size_t>(n));
  gzclose(g);
  return d;
}

// The records as the loader must read them; false when a complete text
// record has a label other than +1 or -1, on which load() ends the process.
bool expected_text(const std::string &d, xvec_t &x, yvec_t &y) {
  std::istringstream s(d);
  s.imbue(fuzz::extracting_locale());
  for (;;) {
    SVector v;
    double label;
    s >> label >> v;
    if (!s.good()) return true;
    if (label != 1 && label != -1) return false;
    x.push_back(v);
    y.push_back(label);
  }
}

void expected_binary(const std::string &d, xvec_t &x, yvec_t &y) {
  for (size_t at = 0; at < d.size();) {
    double label = d[at] ? +1 : -1;
    fuzz::SparseBinary e = fuzz::expect_sparse_binary(d, at + 1);
    if (e.state != std::ios::goodbit) return;
    SVector v;
    for (const auto &p : e.pairs) v.set(p.first, p.second);
    x.push_back(v);
    y.push_back(label);
    at = e.end;
  }
}

// The examples the model tools' stream reads from path, and why it stopped.
void streamed(const std::string &path, xvec_t &x, yvec_t &y, std::string &error) {
  std::unique_ptr<ExampleStream> s = open_examples(path, LibsvmSyntax(), error);
  FUZZ_CHECK(s != nullptr, error);
  double label;
  SVector v;
  while (s->next(label, v)) {
    x.push_back(v);
    y.push_back(label);
  }
  error = s->error();
}

// The store loaded from path against the stream's examples x, y and message:
// the same, unless the gzip data is damaged, where how much the engine hands
// out before the damage may depend on the sizes it is asked for; then the
// same first examples as far as both read, and a message naming the file.
void check_store(const std::string &path, bool binary, bool damaged, const xvec_t &x,
                 const yvec_t &y, const std::string &stream_error) {
  for (unsigned threads : {1u, 3u}) {
    size_t piece = threads == 1 ? ChunkReader::chunk_bytes : 64;
    ExampleStore store;
    std::string error;
    LoadOutcome o = load_sorvex_form(path, binary, threads, store, error, piece);
    FUZZ_CHECK(o == (error.empty() ? LoadOutcome::loaded : LoadOutcome::bad_data), error);
    FUZZ_CHECK(error.empty() || error.compare(0, path.size(), path) == 0, error);
    if (!damaged) {
      FUZZ_CHECK(error == stream_error, error + " | stream: " + stream_error);
      FUZZ_CHECK(store.size() == x.size(), std::to_string(store.size()) + " stored, " +
                                               std::to_string(x.size()) + " streamed");
    }
    for (size_t k = 0; k < std::min(x.size(), store.size()); k++) {
      const SVector::Pair *p = store.pairs(k), *q = x[k];
      bool same = store.label(k) == y[k] && store.npairs(k) == x[k].npairs() &&
                  store.example_size(k) == x[k].size() && p[store.npairs(k)].i == -1;
      for (int j = 0; same && j < x[k].npairs(); j++)
        same = p[j].i == q[j].i && fuzz::bits(p[j].v) == fuzz::bits(q[j].v);
      FUZZ_CHECK(same, "stored example " + std::to_string(k) + " with " +
                           std::to_string(threads) + " threads");
    }
  }
}

// Whether zlib's own reader meets damage in the file.
bool gzip_damaged(const std::string &path) {
  gzFile g = gzopen(path.c_str(), "rb");
  if (!g) return false;
  char buf[1 << 12];
  while (gzread(g, buf, sizeof buf) > 0) {
  }
  int err = Z_OK;
  gzerror(g, &err);
  gzclose(g);
  return err != Z_OK;
}

// The stream against the harness's reading of the data it can see: for gzip
// data, all that decompresses before any damage or bytes after the last
// member, where gzread under load() drops what it decompressed in the read
// that met the damage. The same examples, to the bit but for a NaN's
// payload; where that data holds a label load() ends the process on, the
// stream fails on it; why it stopped names the file.
void check_stream(const std::string &path, bool binary) {
  {
    // The companions read bzip2, xz and zstd data decompressed, which the
    // harness does not (fuzz_decompressors reads those).
    int fd = ::open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0, path);
    Compression c = sniff_compression(fd);
    ::close(fd);
    if (c != Compression::gzip_or_plain) return;
  }
  xvec_t sx;
  yvec_t sy;
  std::string error;
  streamed(path, sx, sy, error);
  bool damaged =
      error.find(": corrupt compressed data (") != std::string::npos || gzip_damaged(path);
  check_store(path, binary, damaged, sx, sy, error);
  FUZZ_CHECK(error.empty() || error.compare(0, path.size(), path) == 0, error);
  std::ifstream f(path, std::ios::binary);
  std::ostringstream raw;
  raw << f.rdbuf();
  std::string data = raw.str();
  if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
      static_cast<unsigned char>(data[1]) == 0x8b)
    data = gunzip_before_damage(data);
  xvec_t x;
  yvec_t y;
  bool dies = false;
  if (binary)
    expected_binary(data, x, y);
  else
    dies = !expected_text(data, x, y);
  FUZZ_CHECK(!dies || error.find(": the label is not +1 or -1") != std::string::npos, error);
  FUZZ_CHECK(sx.size() == x.size(), std::to_string(sx.size()) + " examples streamed, " +
                                        std::to_string(x.size()) + " expected; " + error);
  for (size_t k = 0; k < sx.size(); k++) {
    FUZZ_CHECK(sy[k] == y[k], "label " + std::to_string(k));
    // The harness's reading takes each value through a double, which may
    // change a NaN's payload: NaNs match any NaN, all else to the bit.
    FUZZ_CHECK(sx[k].size() == x[k].size() &&
                   fuzz::same_pairs(fuzz::pairs_of(sx[k]), fuzz::pairs_of(x[k])),
               "example " + std::to_string(k) + ":" + fuzz::show(sx[k]) + " expected" +
                   fuzz::show(x[k]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch = fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  bool binary = data[0] & 1;
  bool compress = data[0] & 2;
  std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string path = scratch + (binary ? "/data.bin.gz" : "/data.dat.gz");
  write_file(path, bytes, compress);

  std::string d = decompressed(path);
  xvec_t want_x;
  yvec_t want_y;
  if (binary) {
    expected_binary(d, want_x, want_y);
  } else if (!expected_text(d, want_x, want_y)) {
    check_stream(path, binary);
    return 0;
  }

  xvec_t x;
  yvec_t y;
  dim = 0;
  std::ostringstream out;
  std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
  load(path.c_str(), x, y);
  std::cout.rdbuf(saved);

  FUZZ_CHECK(x.size() == y.size(), "examples and labels differ in number");
  FUZZ_CHECK(x.size() == want_x.size(),
             std::to_string(x.size()) + " examples, want " + std::to_string(want_x.size()));
  int pos = 0, neg = 0, want_dim = 0;
  for (size_t k = 0; k < x.size(); k++) {
    fuzz::check_read_sparse(x[k]);
    FUZZ_CHECK(SVectorTestAccess::rep(x[k])->refcount == 1, "example " + std::to_string(k));
    FUZZ_CHECK(
        fuzz::same_pairs(fuzz::pairs_of(x[k]), fuzz::pairs_of(want_x[k])),
        "example " + std::to_string(k) + ":" + fuzz::show(x[k]) + " want" + fuzz::show(want_x[k]));
    FUZZ_CHECK(x[k].size() == want_x[k].size(), "example " + std::to_string(k));
    FUZZ_CHECK(y[k] == want_y[k], "label " + std::to_string(k));
    (y[k] > 0 ? pos : neg)++;
    want_dim = std::max(want_dim, x[k].size());
  }
  FUZZ_CHECK(dim == want_dim, "dim " + std::to_string(dim) + " want " + std::to_string(want_dim));
  std::string report = "Loading " + path + ".\nRead " + std::to_string(pos) + "+" +
                       std::to_string(neg) + "=" + std::to_string(pos + neg) + " examples.\n";
  FUZZ_CHECK(out.str() == report, out.str());
  check_stream(path, binary);
  return 0;
}
