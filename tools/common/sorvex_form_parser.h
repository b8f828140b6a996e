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
#include "textpairs.h"

class SorvexFormParser {
  // The bytes the library's readers see, with the read position exposed.
  struct Block : std::streambuf {
    void set(char *b, char *e) { setg(b, b, e); }
    size_t pos() const { return static_cast<size_t>(gptr() - eback()); }
  };
  bool binary;
  Block block;
  std::istream in{&block};
  char *at = nullptr, *end = nullptr;
  uint64_t line = 0;  // text: the number of the line that starts at at
  uint64_t place_ = 0, next_record = 0, zeros_ = 0;
  std::vector<TextPair> text_pairs;
  std::string error_;

  bool fail(const std::string &what);
  bool take_text(std::vector<Pair> &pairs);
  bool next_text(int &label, std::vector<Pair> &pairs);
  bool next_binary(int &label, std::vector<Pair> &pairs);

 public:
  explicit SorvexFormParser(bool binary_form) : binary(binary_form) {}

  // Starts on the block [begin, end), whose first line (text) or record
  // (binary) has number first.
  void start(char *begin, char *end, uint64_t first);
  // Reads the next example. Returns false at the end of the block, and at a
  // record sorvex would not load or with a value that is not finite, which
  // error() then describes. A text record is read within its own line, so
  // that a line end inside a pair ends the record as a malformed pair
  // wherever the block is cut. Values of 0 as a float are left out.
  bool next(int &label, std::vector<Pair> &pairs);

  // Returns the number of the line (text) or record (binary) next() read last.
  uint64_t place() const { return place_; }
  // Returns the zero values left out since start().
  uint64_t zeros() const { return zeros_; }
  const std::string &error() const { return error_; }
};

#endif
