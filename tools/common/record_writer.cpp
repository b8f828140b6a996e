/*
 * Writes one example at o and returns the position just past it, so that records can be laid end
 * to end in one buffer. Both text writers put the label themselves and leave the pairs to
 * put_pairs.
 */
#include "record_writer.h"

#include <charconv>
#include <cstring>

#include "value_text.h"

namespace sorvex {

namespace {

template <bool shortest>
char *put_pairs(char *o, const Pair *p, size_t n, unsigned shift) {
  // At 32 bytes a pair against at most 27 written, to_chars does not reach this limit.
  char *end = o + 32 * n;
  for (size_t k = 0; k < n; k++) {
    *o++ = ' ';
    // Added as unsigned: index 2147483647 with shift 1 gives 2147483648, where int would overflow.
    o = std::to_chars(o, end, static_cast<unsigned>(p[k].i) + shift).ptr;
    *o++ = ':';
    if (shortest)
      o = std::to_chars(o, end, p[k].v).ptr;
    else
      o = put_value_text(o, p[k].v);
  }
  return o;
}

}  // namespace

char *put_binary_record(char *o, int label, const Pair *p, size_t n) {
  *o++ = label > 0 ? 1 : 0;
  o = put_le32(o, static_cast<uint32_t>(n));
  for (size_t k = 0; k < n; k++) {
    uint32_t bits;
    // Takes the float's bits unchanged: 1.0f is 0x3f800000, written as 00 00 80 3f.
    std::memcpy(&bits, &p[k].v, 4);
    o = put_le32(o, static_cast<uint32_t>(p[k].i));
    o = put_le32(o, bits);
  }
  return o;
}

char *put_text_record(char *o, int label, const Pair *p, size_t n, const TextForm &form) {
  if (label > 0) {
    if (form.plus_label) *o++ = '+';
    *o++ = '1';
  } else {
    *o++ = '-';
    *o++ = '1';
  }
  unsigned shift = static_cast<unsigned>(form.index_shift);
  o = form.shortest ? put_pairs<true>(o, p, n, shift) : put_pairs<false>(o, p, n, shift);
  *o++ = '\n';
  return o;
}

char *put_libsvm_record(char *o, double label, const Pair *p, size_t n, int index_shift) {
  o = std::to_chars(o, o + kLabelTextBound, label).ptr;
  o = put_pairs<true>(o, p, n, static_cast<unsigned>(index_shift));
  *o++ = '\n';
  return o;
}

}  // namespace sorvex
