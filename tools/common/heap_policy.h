// The companions' heap policy: large blocks are mapped apart and given back
// to the system when freed, so that memory follows what the threads hold.
#ifndef SORVEX_HEAP_POLICY_H
#define SORVEX_HEAP_POLICY_H

// To be called at the start of main, before any thread starts.
void map_large_blocks_apart();

#endif
