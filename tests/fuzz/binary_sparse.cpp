// Fuzz target: the sparse binary reader on arbitrary bytes, one vector after
// the other, against a model of the form: count, then (index, value) pairs
// stored as set() would, with the state bits of the failure table.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

void read_all(const std::string &d, std::istream &in) {
  size_t at = 0;
  for (;;) {
    fuzz::SparseBinary e = fuzz::expect_sparse_binary(d, at);
    SVector v;
    bool ok = v.load(in);
    fuzz::check_read_sparse(v);
    FUZZ_CHECK(ok == in.good(), "result and state disagree");
    FUZZ_CHECK(in.rdstate() == e.state || in.rdstate() == (e.state | e.also),
               "state " + std::to_string(in.rdstate()) + " want " + std::to_string(e.state));
    FUZZ_CHECK(fuzz::same_pairs(fuzz::pairs_of(v), e.pairs),
               fuzz::show(v) + " want" + fuzz::show(e.pairs));
    fuzz::check_binary_round_trip(v);
    fuzz::check_text_round_trip(v);
    if (!ok) {
      if (e.end != std::string::npos)
        FUZZ_CHECK(fuzz::rest_of(in) == d.substr(e.end), "consumed too much or too little");
      return;
    }
    at = e.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string d(reinterpret_cast<const char *>(data), size);
  std::istringstream whole(d);
  read_all(d, whole);
  fuzz::ChunkBuf small(d, 5);  // pairs straddle the refills
  std::istream chunked(&small);
  read_all(d, chunked);
  return 0;
}
