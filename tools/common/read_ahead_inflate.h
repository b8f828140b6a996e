// An inflate that runs another on a thread of its own, a few blocks ahead of
// its reader, so that the decompression has a core to itself while the reader
// cuts and counts what it got.
#ifndef SORVEX_READ_AHEAD_INFLATE_H
#define SORVEX_READ_AHEAD_INFLATE_H

#include <cstddef>
#include <memory>

#include "inflate.h"

namespace sorvex {

// Reads inner on a thread of its own, into `blocks` blocks of block_bytes that
// the returned inflate hands out in order: the same bytes, the same fault and
// words at the same place, std::bad_alloc rethrown where it happened. Returns
// inner as it was when no thread can be started.
std::unique_ptr<Inflate> read_ahead(std::unique_ptr<Inflate> inner,
                                    size_t block_bytes = size_t{1} << 18, unsigned blocks = 4);

}  // namespace sorvex

#endif
