// The header of a deflate block judged as zlib judges it: the code lengths of
// a dynamic block must make complete codes (or one code of one bit), which
// ISA-L does not check.
#ifndef SORVEX_DEFLATE_HEADER_H
#define SORVEX_DEFLATE_HEADER_H

#include <cstddef>
#include <cstdint>

namespace sorvex {

enum class BlockHeader {
  taken,    // a stored or fixed block, or a dynamic one whose codes zlib takes
  refused,  // a dynamic block whose header zlib refuses
  more,     // the input ends inside the header
};

// The block whose header starts at the low bit of bits (count bits held),
// then at the bytes [next, next + avail). Sets final to the block's BFINAL
// bit when at least that bit is there. Block type 3 is taken: the inflate
// refuses it itself.
BlockHeader check_block_header(uint64_t bits, int count, const unsigned char *next, size_t avail,
                               bool &final);

}  // namespace sorvex

#endif
