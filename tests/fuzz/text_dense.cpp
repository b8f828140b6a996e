// Fuzz target: the dense text reader on arbitrary bytes, in step with the
// sparse reader on the same bytes: both must stop at the same place with the
// same state and agree on every value, and the dense result must round-trip.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

// Above this the reader's index + 1 elements (doubled while growing) are
// too much memory for a fuzzing run; such inputs are skipped, not read.
constexpr long long kMaxIndex = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (fuzz::has_index_above(text, kMaxIndex)) return 0;
  std::istringstream dense_in(text), sparse_in(text);
  for (;;) {
    FVector d;
    SVector s;
    dense_in >> d;
    sparse_in >> s;
    fuzz::check_dense(d);
    fuzz::check_read_sparse(s);
    FUZZ_CHECK(dense_in.rdstate() == sparse_in.rdstate(), text);
    auto at = [](std::istream &f) { return f.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in); };
    FUZZ_CHECK(at(dense_in) == at(sparse_in), text);
    // The sparse reader drops zeros, so its size may be smaller.
    FUZZ_CHECK(d.size() >= s.size(), text);
    const VFloat *e = d;
    for (int i = 0; i < d.size(); i++)
      FUZZ_CHECK(e[i] == static_cast<VFloat>(s.get(i)), text + " at " + std::to_string(i));
    fuzz::check_text_round_trip(d);
    fuzz::check_binary_round_trip(d);
    if (!dense_in.good()) break;
  }
  return 0;
}
