// Gzip members in the BGZF layout, each header giving its member's length in
// a "BC" subfield, so that a reader can cut a file apart and inflate the
// members on several threads; the tools' older "SV" members are still taken.
#ifndef SORVEX_GZIP_MEMBER_H
#define SORVEX_GZIP_MEMBER_H

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"

namespace sorvex {

// Replaces out by members holding the n bytes at src, bgzf_member_input
// bytes each but the last (none when n is 0); returns false when zlib fails
// (out of memory). A file of them ends with bgzf_eof.
bool gzip_members(const char *src, size_t n, ByteBuffer &out);

// The most bytes a member holds, so that the member fits the 64 KiB that the
// header's 16-bit length can give even when the bytes do not compress.
constexpr size_t bgzf_member_input = 0xff00;
// The empty member that ends a BGZF file.
constexpr size_t bgzf_eof_size = 28;
extern const unsigned char bgzf_eof[bgzf_eof_size];

// The fixed part of every gzip member header (magic, method, flags, mtime,
// extra flags, system) and the extra field's length, then the subfields.
constexpr size_t gzip_fixed_header = 12;
// Every gzip member's trailer: the CRC-32 of the data and their length mod
// 2^32, little-endian.
constexpr size_t sized_member_trailer = 8;
// The longest member a reader takes by its length, and the most data it
// takes from one.
constexpr uint32_t sized_member_max = uint32_t{1} << 20;
constexpr uint32_t sized_member_max_data = uint32_t{1} << 20;

// A member that gives its length: flags of only the extra field, and among
// the extra field's subfields exactly one length, a "BC" of 2 bytes (the
// member's length less one) or an "SV" of 4 (the length); lengths are
// little-endian and count the header and trailer.
struct SizedMember {
  uint32_t length = 0;  // 0 when no such member starts here
  uint32_t header = 0;  // the header's bytes, extra field included
};
// The sized member whose header starts at p, of which n bytes are at hand:
// length 0 when its header is not that form, is not all at hand (the fixed
// part and the extra field's length give its size), or gives a length that
// cannot be its member's.
SizedMember sized_member(const unsigned char *p, size_t n);

}  // namespace sorvex

#endif
