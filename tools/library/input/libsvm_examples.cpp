#include "libsvm_examples.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "pair.h"

namespace sorvex {

namespace {

class LibsvmPieceParser : public PieceParser {
 public:
  LibsvmPieceParser(const std::string &path, const LibsvmSyntax &s, bool written)
      : parser(s), syntax(s), as_written(written), name(path) {}

  void start(Piece &piece) override {
    err = piece.failure;
    at = end = nullptr;
    if (!err.empty()) return;
    at = piece.chunk.data.data();
    end = at + piece.chunk.data.size();
    line = piece.chunk.first_line;
  }

  bool next(double &y, SVector &x) override {
    if (!read(y)) return false;
    x.clear();
    for (const Pair &p : pairs) x.set(p.i, p.v);
    return true;
  }

  // The parser's pairs increase and hold no zero, so they are the pairs the
  // vector of next() would hold.
  bool next_pairs(double &y, const Pair *&p, size_t &n) override {
    if (!read(y)) return false;
    p = pairs.data();
    n = pairs.size();
    return true;
  }

 private:
  // Reads the next example's label into y and its pairs into pairs.
  bool read(double &y) {
    while (at != end) {
      // One line at a time, so that the label can be checked as written.
      const char *nl =
          static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      const char *line_end = nl ? nl + 1 : end;
      const char *line_begin = at;
      parser.start(line_begin, line_end, line++);
      at = line_end;
      int label;
      if (parser.next(label, pairs)) {
        if (as_written) {
          y = parser.label_value() + 0.0;  // -0 is the label 0
        } else {
          if (!syntax.has_positive && !plain_label(line_begin, line_end)) return false;
          y = label;
        }
        return true;
      }
      if (!parser.error().empty()) return bad(parser.line(), parser.error());
    }
    return false;
  }

  // Accepts the labels whose meaning needs no --positive: -1, 0 and +1.
  bool plain_label(const char *p, const char *e) {
    while (p < e && is_libsvm_blank(*p)) p++;
    double v = 0;
    const char *q = parse_libsvm_number(p, e, v);
    if (!q || v == 1 || v == 0 || v == -1) return true;  // the parser has read it already
    return bad(parser.line(), "label " + std::string(p, q) +
                                  " is not -1, 0 or +1 (--positive L makes class L +1 and "
                                  "every other label -1)");
  }

  bool bad(uint64_t at_line, const std::string &reason) {
    err = name + ":" + std::to_string(at_line) + ": " + reason;
    at = end;
    return false;
  }

  LibsvmParser parser;
  LibsvmSyntax syntax;
  bool as_written;
  std::string name;
  const char *at = nullptr, *end = nullptr;
  uint64_t line = 1;
  std::vector<Pair> pairs;
};

}  // namespace

std::unique_ptr<PieceParser> libsvm_piece_parser(const std::string &path,
                                                 const LibsvmSyntax &syntax, bool as_written) {
  return std::make_unique<LibsvmPieceParser>(path, syntax, as_written);
}

}  // namespace sorvex
