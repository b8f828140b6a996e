// Fuzz target: the converter's reading in pieces. The first byte picks the
// framing (bits 0-1: LIBSVM lines, sorvex text, sorvex binary) and the piece
// size (the other bits, 1 to 64 bytes), so that most inputs span many
// pieces. The chunks, each parsed on its own as the converter's threads do,
// must give the examples, zeros and verdict of the whole input parsed at once.
#include "chunk_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compression.h"
#include "harness.h"
#include "libsvm_parser.h"
#include "sorvex_form_parser.h"

using namespace sorvex;

namespace {

std::string scratch;

struct Reading {
  std::vector<int> labels;
  fuzz::Pairs pairs;  // of every example, one after the other
  std::vector<size_t> ends;
  uint64_t zeros = 0;
  std::string error;
  uint64_t place = 0;
};

std::string describe(const Reading &r) {
  return std::to_string(r.labels.size()) + " examples, " + std::to_string(r.zeros) +
         " zeros, error '" + r.error + "' at " + std::to_string(r.place);
}

template <class Parser>
void take(Parser &p, Reading &r) {
  std::vector<Pair> pairs;
  int label;
  while (p.next(label, pairs)) {
    r.labels.push_back(label);
    for (const Pair &q : pairs) {
      FUZZ_CHECK(std::isfinite(q.v) && q.v != 0, std::to_string(q.i));
      r.pairs.emplace_back(q.i, q.v);
    }
    r.ends.push_back(r.pairs.size());
  }
  r.zeros += p.zeros();
  r.error = p.error();
}

void parse(Framing f, char *b, char *e, uint64_t first, Reading &r) {
  if (f == Framing::libsvm_lines) {
    LibsvmParser p{LibsvmSyntax()};
    p.start(b, e, first);
    take(p, r);
    if (!r.error.empty()) r.place = p.line();
  } else {
    SorvexFormParser p(f == Framing::sorvex_binary);
    p.start(b, e, first);
    take(p, r);
    if (!r.error.empty()) r.place = p.place();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch = fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const Framing framings[] = {Framing::libsvm_lines, Framing::sorvex_text, Framing::sorvex_binary,
                              Framing::sorvex_text};
  Framing f = framings[data[0] & 3];
  size_t piece = 1 + (data[0] >> 2);
  std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string path = scratch + "/input";
  {
    FILE *out = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(out != nullptr, path);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(), path);
    FUZZ_CHECK(std::fclose(out) == 0, path);
  }
  // A gzip header, or the start of bzip2, xz or zstd data, would be read
  // decompressed in pieces but not here.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
      static_cast<unsigned char>(bytes[1]) == 0x8b)
    return 0;
  {
    int fd = ::open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0, path);
    Compression c = sniff_compression(fd);
    ::close(fd);
    if (c != Compression::gzip_or_plain) return 0;
  }

  Reading whole;
  std::string copy = bytes;
  parse(f, &copy[0], &copy[0] + copy.size(), 1, whole);

  Reading pieces;
  ChunkReader reader(path, f, UINT64_MAX, piece);
  FUZZ_CHECK(reader.open(), reader.error());
  Chunk c;
  while (pieces.error.empty() && reader.next(c)) {
    FUZZ_CHECK(c.first_example == pieces.labels.size(),
               "chunk " + std::to_string(c.seq) + " starts at example " +
                   std::to_string(c.first_example) + " after " +
                   std::to_string(pieces.labels.size()));
    size_t before = pieces.labels.size();
    parse(f, c.data.data(), c.data.data() + c.data.size(),
          f == Framing::sorvex_binary ? c.first_example + 1 : c.first_line, pieces);
    FUZZ_CHECK(!pieces.error.empty() || c.examples == pieces.labels.size() - before,
               "chunk " + std::to_string(c.seq) + " counts " + std::to_string(c.examples));
  }
  FUZZ_CHECK(reader.error().empty(), reader.error());
  FUZZ_CHECK(pieces.labels == whole.labels && pieces.ends == whole.ends &&
                 fuzz::same_pairs(pieces.pairs, whole.pairs) && pieces.zeros == whole.zeros &&
                 pieces.error == whole.error && pieces.place == whole.place,
             "in pieces of " + std::to_string(piece) + ": " + describe(pieces) +
                 "; whole: " + describe(whole));
  return 0;
}
