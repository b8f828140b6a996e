// The companions' heap policy: large blocks are mapped apart and given back
// to the system when freed, so that memory follows what the threads hold.
#ifndef SORVEX_HEAP_POLICY_H
#define SORVEX_HEAP_POLICY_H

namespace sorvex {

// To be called at the start of main, before any thread starts.
void map_large_blocks_apart();

}  // namespace sorvex

#endif
