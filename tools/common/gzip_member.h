// Gzip members compressed from a block of bytes, each header naming its
// member's length, so that a reader can cut a file of such members apart and
// inflate them on several threads. Gzip readers, sorvex's included, read
// concatenated members as one stream and skip the header's extra field.
#ifndef SORVEX_GZIP_MEMBER_H
#define SORVEX_GZIP_MEMBER_H

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace sorvex {

// Replaces out by gzip members holding the n bytes at src, sized_member_input
// bytes each but the last (one member when n is 0); returns false when zlib
// fails (out of memory).
bool gzip_members(const char *src, size_t n, ByteBuffer &out);

// Small enough that a reader's threads hold few bytes of members at a time,
// large enough that the window each member starts afresh costs little.
constexpr size_t sized_member_input = size_t{1} << 18;

// The header gzip_members writes: the gzip magic, deflate, only the extra
// field flag, and an extra field of one subfield "SV" holding the member's
// length in bytes (header and trailer included), little-endian.
constexpr size_t sized_member_header = 20;
// Its trailer, as every gzip member's: the CRC-32 of the data and their
// length mod 2^32, little-endian.
constexpr size_t sized_member_trailer = 8;
// The longest member a reader takes by its length, and the most data it
// takes from one: four times what a member holds here, at most.
constexpr uint32_t sized_member_max = uint32_t{1} << 20;
constexpr uint32_t sized_member_max_data = uint32_t{1} << 20;

// The length that the sized_member_header bytes at p give for their member,
// or 0 when they are not such a header or give a length that cannot be one.
uint32_t sized_member_length(const unsigned char *p);

}  // namespace sorvex

#endif
