// A build without ISA-L: the tools inflate with zlib alone.
#include "inflate_framing.h"

std::unique_ptr<Inflate> make_isal_inflate(int) { return nullptr; }

const char *isal_library() { return ""; }
