// Fuzz target: the model file reader on arbitrary bytes. A refused file must
// name a line that exists; an accepted one must hold what the format allows,
// and write back to a text that reads back to the same bits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "harness.h"
#include "model_file.h"

namespace {

// Reading a larger model would allocate its weights, which is no defect.
const int kMaxDimension = 1 << 20;

std::string text_of(const Model &m) {
  char *buf = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&buf, &size);
  FUZZ_CHECK(f != nullptr, "open_memstream");
  FUZZ_CHECK(write_model(f, m), "write_model");
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// The line number that an error "f:N: reason" names, or -1.
long long error_line(const std::string &error) {
  if (error.compare(0, 2, "f:") != 0) return -1;
  char *end = nullptr;
  long long n = std::strtoll(error.c_str() + 2, &end, 10);
  return end && std::strncmp(end, ": ", 2) == 0 && end[2] ? n : -1;
}

// Reads text as a model; false when the reader refused it or it is too large.
bool read(const std::string &text, Model &m, std::string &error) {
  std::istringstream in(text);
  ModelReader r(in, "f");
  Failure f = r.read_header(m);
  if (!f && r.dimension() > kMaxDimension) return false;
  if (!f) f = r.read_weights(m);
  error = f.msg;
  return !f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  long long line_ends = 0;
  for (char c : text) line_ends += c == '\n';
  Model m;
  std::string error;
  if (!read(text, m, error)) {
    if (error.empty()) return 0;
    long long line = error_line(error);
    FUZZ_CHECK(line >= 1 && line <= line_ends + 1, error);
    return 0;
  }
  FUZZ_CHECK(error.empty(), error);
  FUZZ_CHECK(std::isfinite(m.lambda) && m.lambda > 0 && m.lambda < 1e4, text);
  FUZZ_CHECK(m.epochs > 0 && m.epochs < 1000000 && m.examples > 0, text);
  FUZZ_CHECK(std::isfinite(m.bias), text);
  const VFloat *w = m.weights;
  long long nonzero = 0;
  for (int i = 0; i < m.weights.size(); i++) {
    FUZZ_CHECK(std::isfinite(w[i]), text);
    nonzero += fuzz::bits(w[i]) != 0;
  }
  // Seven lines of settings, the seventh "nonzeros K", then K weight lines
  // with increasing indices, each line ended, and nothing after.
  FUZZ_CHECK(!text.empty() && text.back() == '\n', text);
  std::istringstream lines(text);
  std::string line;
  for (int k = 0; k < 7; k++) std::getline(lines, line);
  FUZZ_CHECK(line.compare(0, 9, "nonzeros ") == 0, text);
  long long declared = std::strtoll(line.c_str() + 9, nullptr, 10);
  FUZZ_CHECK(line_ends == 7 + declared && declared >= nonzero, text);
  long long prev = -1;
  while (std::getline(lines, line)) {
    long long i = std::strtoll(line.c_str(), nullptr, 10);
    FUZZ_CHECK(i > prev && i < m.weights.size(), line);
    prev = i;
  }

  std::string written = text_of(m);
  Model back;
  FUZZ_CHECK(read(written, back, error), error + "\n" + written);
  FUZZ_CHECK(bits(back.lambda) == bits(m.lambda) && back.epochs == m.epochs &&
                 back.examples == m.examples && bits(back.bias) == bits(m.bias),
             written);
  FUZZ_CHECK(back.weights.size() == m.weights.size(), written);
  const VFloat *b = back.weights;
  for (int i = 0; i < m.weights.size(); i++)
    FUZZ_CHECK(fuzz::bits(b[i]) == fuzz::bits(w[i]), written);
  FUZZ_CHECK(text_of(back) == written, written);
  return 0;
}
