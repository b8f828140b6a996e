// Fuzz target: the sparse text reader on arbitrary bytes, one line after the
// other as the loader reads them. Each result must keep the vector's
// invariants and survive the text and binary round trips.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::istringstream in(text);
  for (;;) {
    SVector v;
    in >> v;
    fuzz::check_read_sparse(v);
    fuzz::check_text_round_trip(v);
    fuzz::check_binary_round_trip(v);
    // pubseekoff works whatever the stream's state.
    auto pos = static_cast<size_t>(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in));
    if (in.eof()) FUZZ_CHECK(pos == size, "eofbit before the end of the data");
    if (!in.good()) break;
    // A line is complete only once its line end is consumed.
    FUZZ_CHECK(pos > 0 && (text[pos - 1] == '\n' || text[pos - 1] == '\r'), text.substr(0, pos));
  }
  return 0;
}
