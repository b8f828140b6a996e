// Fuzz target: the model file reader on arbitrary bytes, versions 1 to 3. A
// refused file must name a line that exists; an accepted one must hold what
// the format allows, and write back to a text that reads back to the same
// bits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "model_file.h"

using namespace sorvex;

namespace {

std::string text_of(const ModelFile &m) {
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

bool read(const std::string &text, ModelFile &m, std::string &error) {
  std::istringstream in(text);
  ModelReader r(in, "f");
  Failure f = r.read(m);
  error = f.msg;
  return !f;
}

// The weights of l whose bits are not all zero, as (index, bits), however
// they are held.
std::vector<std::pair<int, uint32_t>> nonzero_weights(const ClassLearner &l) {
  std::vector<std::pair<int, uint32_t>> v;
  if (l.is_sparse) {
    const SVector::Pair *p = l.sparse;
    for (int k = 0; k < l.sparse.npairs(); k++)
      if (fuzz::bits(p[k].v) != 0) v.emplace_back(p[k].i, fuzz::bits(p[k].v));
  } else {
    const VFloat *w = l.weights;
    for (int i = 0; i < l.weights.size(); i++)
      if (fuzz::bits(w[i]) != 0) v.emplace_back(i, fuzz::bits(w[i]));
  }
  return v;
}

// A weight read as +0 is not written, so only the others must come back.
bool same(const ClassLearner &a, const ClassLearner &b) {
  return bits(a.label) == bits(b.label) && bits(a.t) == bits(b.t) && a.skip == b.skip &&
         bits(a.bscale) == bits(b.bscale) && bits(a.bias) == bits(b.bias) &&
         nonzero_weights(a) == nonzero_weights(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  long long line_ends = 0;
  for (char c : text) line_ends += c == '\n';
  ModelFile m;
  std::string error;
  if (!read(text, m, error)) {
    long long line = error_line(error);
    FUZZ_CHECK(line >= 1 && line <= line_ends + 1, error);
    return 0;
  }
  FUZZ_CHECK(error.empty(), error);
  FUZZ_CHECK(is_finite(m), text);
  FUZZ_CHECK(m.lambda > 0 && m.lambda < 1e4, text);
  FUZZ_CHECK(m.epochs > 0 && m.epochs < 1000000 && m.examples > 0 && m.dimension >= 0, text);
  size_t k = m.labels.size();
  FUZZ_CHECK(k >= 2 && k <= static_cast<size_t>(kMaxLabels) && m.class_weights.size() == k, text);
  for (size_t j = 0; j < k; j++) {
    FUZZ_CHECK(std::isfinite(m.labels[j]) && (j == 0 || m.labels[j - 1] < m.labels[j]), text);
    FUZZ_CHECK(m.class_weights[j] > 0, text);
  }
  for (size_t j = 0; j < m.scale.size(); j++)
    FUZZ_CHECK(m.scale[j].i < m.dimension && m.scale[j].v > 0 &&
                   (j == 0 || m.scale[j - 1].i < m.scale[j].i),
               text);
  FUZZ_CHECK(m.learners.size() == (k == 2 ? 1 : k), text);
  long long nonzero = 0, weights_held = 0;
  for (size_t j = 0; j < m.learners.size(); j++) {
    const ClassLearner &l = m.learners[j];
    FUZZ_CHECK(l.label == (k == 2 ? m.labels[1] : m.labels[j]), text);
    FUZZ_CHECK(l.weights.size() <= m.dimension && l.sparse.size() <= m.dimension, text);
    FUZZ_CHECK(l.is_sparse ? l.weights.size() == 0 : l.sparse.npairs() == 0, text);
    bool unknown = l.t == 0 && l.skip == 0 && l.bscale == 0;
    FUZZ_CHECK(unknown ? !m.resumable : l.t > 0 && l.skip >= 1 && l.bscale >= 0, text);
    const long long held = static_cast<long long>(nonzero_weights(l).size());
    nonzero += held;
    weights_held += l.is_sparse ? l.sparse.npairs() : l.weights.size();
  }
  // Every line ended, and the lines the counts declare: of version 1 seven
  // and the weights; of version 2 nine, the factors, and four per learner
  // with its weights.
  FUZZ_CHECK(!text.empty() && text.back() == '\n', text);
  std::istringstream lines(text);
  std::string line;
  long long declared = 0;
  while (std::getline(lines, line))
    if (line.compare(0, 9, "nonzeros ") == 0) declared += std::strtoll(line.c_str() + 9, nullptr, 10);
  FUZZ_CHECK(declared >= nonzero, text);
  // Memory follows the content: dense weights fill a quarter of their size,
  // or that size is small.
  FUZZ_CHECK(weights_held <= 4 * declared + 1024 * static_cast<long long>(m.learners.size()),
             text);
  if (m.version == 1)
    FUZZ_CHECK(line_ends == 7 + declared, text);
  else
    FUZZ_CHECK(line_ends == 9 + static_cast<long long>(m.scale.size()) +
                                4 * static_cast<long long>(m.learners.size()) + declared,
               text);

  std::string written = text_of(m);
  ModelFile back;
  FUZZ_CHECK(read(written, back, error), error + "\n" + written);
  FUZZ_CHECK(back.version == 2 && back.resumable == m.resumable &&
                 bits(back.lambda) == bits(m.lambda) &&
                 back.epochs == m.epochs && back.examples == m.examples &&
                 back.dimension == m.dimension && back.labels.size() == k &&
                 back.scale.size() == m.scale.size() &&
                 back.learners.size() == m.learners.size(),
             written);
  for (size_t j = 0; j < k; j++)
    FUZZ_CHECK(bits(back.labels[j]) == bits(m.labels[j]) &&
                   bits(back.class_weights[j]) == bits(m.class_weights[j]),
               written);
  for (size_t j = 0; j < m.scale.size(); j++)
    FUZZ_CHECK(back.scale[j].i == m.scale[j].i &&
                   fuzz::bits(back.scale[j].v) == fuzz::bits(m.scale[j].v),
               written);
  for (size_t j = 0; j < m.learners.size(); j++)
    FUZZ_CHECK(same(m.learners[j], back.learners[j]), written);
  FUZZ_CHECK(text_of(back) == written, written);
  return 0;
}
