// A strict reader of LIBSVM/svmlight text: example lines of a block of text
// one at a time, as ±1 labels and pairs of 32-bit floats, and on a malformed
// line the reason, so that sorvex-convert can report and never skip one.
#ifndef SORVEX_LIBSVM_PARSER_H
#define SORVEX_LIBSVM_PARSER_H

#include <cstdint>
#include <string>
#include <vector>

#include "pair.h"

namespace sorvex {

// The blanks between the tokens of a line.
inline bool is_libsvm_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Reads a number at p as a LIBSVM label or value is written, which
// std::from_chars alone does not: a leading '+' is allowed, and a number
// below the range of a double reads as a zero of its sign. Returns the end
// of the number, or null when the text at p is none or beyond the range.
const char *parse_libsvm_number(const char *p, const char *e, double &x);

struct LibsvmSyntax {
  int index_shift = 0;  // subtracted from every index: 1 for --zero-based
  // With has_positive, the label positive becomes +1 and any other -1;
  // without, labels above 0 become +1.
  bool has_positive = false;
  double positive = 0;
};

class LibsvmParser {
  LibsvmSyntax syntax;
  const char *at = nullptr, *end = nullptr;
  uint64_t at_line = 1;  // the number of the line that starts at at
  uint64_t line_ = 0, zeros_ = 0;
  double label_value_ = 0;
  std::string error_;

  bool fail(const std::string &what);

 public:
  explicit LibsvmParser(const LibsvmSyntax &s) : syntax(s) {}

  // Starts on the text [begin, end), whose first line has number first_line.
  void start(const char *begin, const char *end, uint64_t first_line);
  // Reads the next example, skipping blank and comment lines. Returns false
  // at the end of the text, and at a malformed line, which error() describes.
  bool next(int &label, std::vector<Pair> &pairs);

  // Returns the number of the line next() read last.
  uint64_t line() const { return line_; }
  // Returns the label of the example next() read last, as it is written.
  double label_value() const { return label_value_; }
  // Returns the zero values not stored since start().
  uint64_t zeros() const { return zeros_; }
  const std::string &error() const { return error_; }
};

}  // namespace sorvex

#endif
