// Reads the examples of a block in a sorvex form, text or binary, with the
// library's own readers, so that they are exactly what sorvex loads; where
// sorvex would stop quietly, this stops with the reason.
#ifndef SORVEX_SORVEX_FORM_PARSER_H
#define SORVEX_SORVEX_FORM_PARSER_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "record_writer.h"

class SorvexFormParser {
  // The block as a stream, with the read position exposed for line numbers.
  struct Block : std::streambuf {
    void set(char *b, char *e) { setg(b, b, e); }
    size_t pos() const { return static_cast<size_t>(gptr() - eback()); }
  };
  bool binary;
  Block block;
  std::istream in{&block};
  const char *base = nullptr;
  size_t counted = 0;  // bytes of the block whose line ends are counted
  uint64_t place_ = 0, next_record = 0;
  std::string error_;

  bool fail(const std::string &what);
  bool take(const SVector &x, std::vector<Pair> &pairs);

 public:
  explicit SorvexFormParser(bool binary_form) : binary(binary_form) {}

  // Starts on the block [begin, end), whose first line (text) or record
  // (binary) has number first.
  void start(char *begin, char *end, uint64_t first);
  // Reads the next example. Returns false at the end of the block, and at a
  // record sorvex would not load or with a value that is not finite, which
  // error() then describes.
  bool next(int &label, std::vector<Pair> &pairs);

  // Returns the number of the line (text) or record (binary) next() read last.
  uint64_t place() const { return place_; }
  const std::string &error() const { return error_; }
};

#endif
