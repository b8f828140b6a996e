// Fuzz target: the dense binary reader on arbitrary bytes, one vector after
// the other, against a model of the form: a count, then that many raw floats,
// with the state bits of the failure table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct Expected {
  std::vector<float> elems;
  std::ios::iostate state = std::ios::goodbit;
  size_t end = 0;
};

Expected model(const std::string &d, size_t at) {
  Expected e;
  const std::ios::iostate short_read = std::ios::eofbit | std::ios::failbit;
  if (d.size() - at < 4) {
    e.state = short_read;
    e.end = d.size();
    return e;
  }
  int32_t n;
  std::memcpy(&n, d.data() + at, 4);
  at += 4;
  e.end = at;
  if (n < 0) {
    e.state = std::ios::badbit;
    return e;
  }
  // A short read keeps the elements that came whole, whatever the count.
  size_t want = 4 * static_cast<size_t>(n);
  size_t got = std::min(want, d.size() - at);
  e.elems.assign(got / 4, 0.0f);
  if (got >= 4) std::memcpy(e.elems.data(), d.data() + at, got / 4 * 4);
  if (got < want) e.state = short_read;
  e.end = at + got;
  return e;
}

void read_all(const std::string &d, std::istream &in) {
  size_t at = 0;
  for (;;) {
    Expected e = model(d, at);
    FVector v;
    bool ok = v.load(in);
    fuzz::check_dense(v);
    FUZZ_CHECK(ok == in.good(), "result and state disagree");
    FUZZ_CHECK(in.rdstate() == e.state,
               "state " + std::to_string(in.rdstate()) + " want " + std::to_string(e.state));
    FUZZ_CHECK(static_cast<size_t>(v.size()) == e.elems.size(), std::to_string(v.size()));
    const VFloat *x = v;
    for (int i = 0; i < v.size(); i++)
      FUZZ_CHECK(fuzz::bits(x[i]) == fuzz::bits(e.elems[static_cast<size_t>(i)]),
                 "element " + std::to_string(i));
    fuzz::check_binary_round_trip(v);
    fuzz::check_text_round_trip(v);
    if (!ok) {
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
  fuzz::ChunkBuf small(d, 7);
  std::istream chunked(&small);
  read_all(d, chunked);
  return 0;
}
