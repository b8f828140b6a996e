#include "heap_policy.h"

#include <malloc.h>

namespace sorvex {

void map_large_blocks_apart() {
  // glibc raises its threshold for mapping a block apart to the largest
  // block freed so far. The pipelines' buffers of 256 KiB to a few MiB then
  // come from the arenas, one for each thread that allocates, and what each
  // arena once held stays resident: a streamed fit's peak grew by half.
  // A fixed threshold keeps the default's 128 KiB.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace sorvex
