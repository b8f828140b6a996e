// The byte forms of one example: the sorvex binary record and the text records
// of sorvex and LIBSVM text, written at a raw pointer with record_bound()
// bytes of room; with the little-endian helpers of the binary form.
#ifndef SORVEX_RECORD_WRITER_H
#define SORVEX_RECORD_WRITER_H

#include <cstddef>
#include <cstdint>

#include "pair.h"

namespace sorvex {

inline char *put_le32(char *p, uint32_t x) {
  p[0] = static_cast<char>(x & 0xff);
  p[1] = static_cast<char>((x >> 8) & 0xff);
  p[2] = static_cast<char>((x >> 16) & 0xff);
  p[3] = static_cast<char>((x >> 24) & 0xff);
  return p + 4;
}

inline uint32_t get_le32(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}

// Returns the most bytes a record of n pairs takes in any form. The longest
// text pair is a blank, 10 index digits, a colon and 15 value characters
// ("-1.00000075e-36"); a binary pair takes 8 bytes after a 5-byte head.
inline size_t record_bound(size_t n) { return 5 + 32 * n; }

// Writes the binary record: label byte 1 for label > 0, else 0; the pair
// count; the pairs as index and float bits.
char *put_binary_record(char *o, int label, const Pair *p, size_t n);

// How a text record spells its numbers.
struct TextForm {
  bool plus_label;  // the positive label as "+1" rather than "1"
  int index_shift;  // added to every index written: 0 or 1
  bool shortest;    // values as the shortest text that reads back as the same
                    // float, else as the library's vector writer writes them
};

// Sorvex text as the library's vector writer writes it.
constexpr TextForm sorvex_text{false, 0, false};
constexpr TextForm libsvm_text(int index_shift) { return {true, index_shift, true}; }

// Writes the label ("1" or "+1" for label > 0, else "-1"), " index:value"
// per pair and a line end.
char *put_text_record(char *o, int label, const Pair *p, size_t n, const TextForm &form);

// The most bytes a label as written takes: the shortest text of a double.
constexpr size_t kLabelTextBound = 24;

// Writes a LIBSVM text record whose label is kept as written: its shortest
// text, then the pairs as libsvm_text(index_shift) writes them, in at most
// record_bound(n) + kLabelTextBound bytes.
char *put_libsvm_record(char *o, double label, const Pair *p, size_t n, int index_shift);

}  // namespace sorvex

#endif
