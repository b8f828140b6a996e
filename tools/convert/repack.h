// sorvex-convert --repack: a file's bytes, read as the tools read it (gzip of
// any members, or plain), written again as BGZF members, compressed on
// threads.
#ifndef SORVEX_REPACK_H
#define SORVEX_REPACK_H

#include <cstdint>
#include <string>

#include "failure.h"

namespace sorvex {

// Writes the bytes that input holds to output, atomically, as BGZF members
// compressed on up to `threads` threads; sets bytes to their number.
[[nodiscard]] Failure repack(const std::string &input, const std::string &output,
                             unsigned threads, uint64_t &bytes);

}  // namespace sorvex

#endif
