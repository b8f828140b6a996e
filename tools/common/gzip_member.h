// One gzip member compressed from a block of bytes. Gzip readers, sorvex's
// included, read concatenated members as one stream, so blocks compressed
// apart (in parallel, say) can be written one after the other.
#ifndef SORVEX_GZIP_MEMBER_H
#define SORVEX_GZIP_MEMBER_H

#include <cstddef>

#include "byte_buffer.h"

// Replaces out by one gzip member holding the n bytes at src; returns false
// when zlib fails (out of memory).
bool gzip_member(const char *src, size_t n, ByteBuffer &out);

#endif
