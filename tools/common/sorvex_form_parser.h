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

#include "pair.h"
#include "paircollector.h"
#include "textpairs.h"
#include "vectors.h"

namespace sorvex {

class SorvexFormParser {
 public:
  // What stopped the reading before the end of the block.
  enum class Fault {
    none,
    bad_label,       // text: the label is not a number
    label_not_unit,  // text: the label is a number other than +1 or -1
    no_line_end,     // text: the block ends inside a record
    bad_pair,        // text: a malformed index:value pair
    not_finite,      // a value that is not finite (next() into pairs only)
    cut_short,       // binary: the block ends inside a record
    bad_record,      // binary: a negative count or index, or index 2147483647
  };

 private:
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
  SVector held;  // a binary record read for next() into pairs
  PairCollector collected;  // the pairs next() lends, kept from record to record
  Fault fault_ = Fault::none;
  std::string error_;

  bool fail(Fault f, const char *what);
  bool text_label(int &label);
  bool text_pairs_read();
  bool take_text(std::vector<Pair> &pairs);
  // Reads a binary record into x, or into collected when x is null.
  bool binary_record(int &label, SVector *x);

 public:
  explicit SorvexFormParser(bool binary_form) : binary(binary_form) {}

  // Starts on the block [begin, end), whose first line (text) or record
  // (binary) has number first.
  void start(char *begin, char *end, uint64_t first);
  // Reads the next example, as the converter takes it: values of 0 as a
  // float left out, a value that is not finite refused. Returns false at the
  // end of the block, and at a record sorvex would not load or with such a
  // value, which fault() and error() then describe. A text record is read
  // within its own line, so that a line end inside a pair ends the record as
  // a malformed pair wherever the block is cut.
  bool next(int &label, std::vector<Pair> &pairs);
  // Reads the next example as sorvex's loader holds it: x is what the
  // library's reader makes of the record, with every pair an SVector keeps
  // (a value that is 0 only as a float, or not finite, included). Stops as
  // the other next() does, but for values.
  bool next(int &label, SVector &x);
  // The same, with the n pairs x would hold (increasing indices, no end
  // marker) lent at p until the next call: no vector is made.
  bool next(int &label, const Pair *&p, size_t &n);

  // Returns the number of the line (text) or record (binary) next() read last.
  uint64_t place() const { return place_; }
  // Returns the zero values that next() into pairs left out since start().
  uint64_t zeros() const { return zeros_; }
  Fault fault() const { return fault_; }
  // The fault in words: "bad label", "label is not +1 or -1", "line has no
  // line end (sorvex would not load it)", "bad index:value pair", "a value is
  // not finite", "cut short", "negative count or index, or index 2147483647".
  const std::string &error() const { return error_; }
};

}  // namespace sorvex

#endif
