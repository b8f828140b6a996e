// Fuzz target: the text readers' two ways of reading a line, and a record's
// label, straight from the stream buffer (classic locale) and through the
// standard extractions, on the same bytes, whole in memory and in small
// refills with put-backs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "harness.h"
#include "textpairs.h"

namespace {

constexpr long long kMaxDenseIndex = 1 << 16;  // see text_dense.cpp

std::string describe(const SVector &v) {
  fuzz::check_read_sparse(v);
  return fuzz::show(v);
}

std::string describe(const FVector &v) {
  fuzz::check_dense(v);
  std::string s;
  const VFloat *d = v;
  for (int i = 0; i < v.size(); i++)
    if (fuzz::bits(d[i])) s += ' ' + std::to_string(i) + ':' + std::to_string(fuzz::bits(d[i]));
  return s + " size " + std::to_string(v.size());
}

// Every vector read until the stream fails, each with the state and the
// skipws flag after it, then what is left in the stream.
template <class Vector>
std::string read_all(std::istream &f) {
  std::string out;
  for (;;) {
    Vector v;
    f >> v;
    out += describe(v) + " state " + std::to_string(f.rdstate()) +
           (f.flags() & std::ios::skipws ? " skipws\n" : "\n");
    if (!f.good()) break;
  }
  return out + "rest [" + fuzz::rest_of(f) + "]";
}

template <class Vector>
std::string reading(std::istream &f, bool extracting, bool skipws) {
  if (extracting) f.imbue(fuzz::extracting_locale());
  if (!skipws) f.unsetf(std::ios::skipws);
  return read_all<Vector>(f);
}

void expect_same(const std::string &a, const std::string &b, const std::string &what) {
  FUZZ_CHECK(a == b, what + ":\n" + a + "\n--- differs from ---\n" + b);
}

// The skipws flag is part of the result (the readers leave it set), so each
// reading is compared with the one that started with the same flag.
template <class Vector>
void compare_readings(const std::string &text) {
  std::string whole;
  for (bool skipws : {true, false}) {
    std::istringstream fast(text), slow(text);
    std::string a = reading<Vector>(fast, false, skipws);
    expect_same(a, reading<Vector>(slow, true, skipws),
                skipws ? "buffered, extracting" : "buffered, extracting, noskipws");
    if (skipws) whole = a;
  }
  for (size_t chunk : {1, 3, 299}) {
    fuzz::ChunkBuf fb(text, chunk), sb(text, chunk);
    std::istream fast(&fb), slow(&sb);
    std::string what = "refills of " + std::to_string(chunk) + ": ";
    std::string a = reading<Vector>(fast, false, true);
    expect_same(a, reading<Vector>(slow, true, true), what + "buffered, extracting");
    expect_same(a, whole, what + "buffered, whole buffered");
  }
}

// Records as the loader reads them: a label, then a sparse vector.
std::string read_records(std::istream &f, bool extracting) {
  std::string out;
  for (;;) {
    double label = 12345.5;  // kept where the extraction fails before a number
    if (extracting)
      f >> label;
    else
      read_text_double(f, label);
    uint64_t b;
    std::memcpy(&b, &label, sizeof b);
    out += "label " + std::to_string(b) + " state " + std::to_string(f.rdstate()) + '\n';
    if (!f.good()) break;
    SVector v;
    f >> v;
    out += describe(v) + " state " + std::to_string(f.rdstate()) + '\n';
    if (!f.good()) break;
  }
  return out + "rest [" + fuzz::rest_of(f) + "]";
}

void compare_records(const std::string &text) {
  for (bool skipws : {true, false}) {
    std::istringstream fast(text), slow(text);
    slow.imbue(fuzz::extracting_locale());
    if (!skipws) {
      fast.unsetf(std::ios::skipws);
      slow.unsetf(std::ios::skipws);
    }
    expect_same(read_records(fast, false), read_records(slow, true),
                skipws ? "records" : "records, noskipws");
  }
  fuzz::ChunkBuf fb(text, 3), sb(text, 3);
  std::istream fast(&fb), slow(&sb);
  slow.imbue(fuzz::extracting_locale());
  expect_same(read_records(fast, false), read_records(slow, true), "records, refills of 3");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  compare_readings<SVector>(text);
  compare_records(text);
  if (!fuzz::has_index_above(text, kMaxDenseIndex)) compare_readings<FVector>(text);
  return 0;
}
