/*
 * Cuts a data file into pieces of whole lines or records and supplies parsers that turn a piece
 * into examples. The file's form picks both the framing and the parser. A read failure travels as
 * a last, empty piece carrying a message, which the parser gives as its error, so it surfaces
 * after the pieces read before it.
 */
#include "example_pieces.h"

#include <cstdint>

#include "file_kind.h"
#include "libsvm_examples.h"
#include "sorvex_form_loader.h"
#include "sorvex_form_parser.h"

namespace sorvex {

namespace {

Framing framing_of(DataForm form) {
  switch (form) {
    case DataForm::bin:
      return Framing::sorvex_binary;
    case DataForm::dat:
      return Framing::sorvex_text;
    default:
      return Framing::libsvm_lines;
  }
}

// A sorvex form's records, read by the library's readers into the vectors
// sorvex's loader would hold.
class SorvexPieceParser : public PieceParser {
 public:
  SorvexPieceParser(const std::string &path, bool binary_form)
      : parser(binary_form), binary(binary_form), name(path) {}

  void start(Piece &piece) override {
    // Taking over the piece's failure also clears an error left from the piece before; while it is
    // set, both next calls return false.
    err = piece.failure;
    if (!err.empty()) return;
    char *b = piece.chunk.data.data();
    // Binary places are record numbers counted from 1, so a first_example of 40 starts at record
    // 41; text places are line numbers.
    parser.start(b, b + piece.chunk.data.size(),
                 binary ? piece.chunk.first_example + 1 : piece.chunk.first_line);
  }

  bool next(double &y, SVector &x) override {
    if (!err.empty()) return false;
    int label;
    if (!parser.next(label, x)) return stopped();
    y = label;
    return true;
  }

  bool next_pairs(double &y, const Pair *&p, size_t &n) override {
    if (!err.empty()) return false;
    int label;
    if (!parser.next(label, p, n)) return stopped();
    y = label;
    return true;
  }

 private:
  // The end of the piece, or a record the parser refused.
  bool stopped() {
    if (parser.fault() != SorvexFormParser::Fault::none)
      err = name + (binary ? ": record " : ":") + std::to_string(parser.place()) + ": " +
            fault_reason(parser);
    return false;
  }

  SorvexFormParser parser;
  bool binary;
  std::string name;
};

}  // namespace

// Members are initialised in the order the header declares them, so form must stay declared ahead
// of reader, whose framing is worked out from it.
PieceSource::PieceSource(const std::string &p, const LibsvmSyntax &s, LabelReading l,
                         size_t piece_bytes)
    : path(p),
      form(data_form(p)),
      libsvm(s),
      labels(l),
      reader(p, framing_of(form), UINT64_MAX, piece_bytes) {}

bool PieceSource::open(std::string &error, unsigned threads, int held) {
  if (is_directory(path)) {
    error = "cannot open " + path + ": it is a directory";
    return false;
  }
  if (reader.open(threads, held)) return true;
  error = reader.error();
  return false;
}

bool PieceSource::next(Piece &piece) {
  if (ended) return false;
  piece.failure.clear();
  if (reader.next(piece.chunk)) return true;
  // Set before a failure is handed out, so the call after it returns false without asking the
  // reader again.
  ended = true;
  if (reader.error().empty()) return false;
  piece.chunk.data.clear();
  if (form == DataForm::libsvm || reader.line_too_long()) {
    // The reader's message names the file (and the line) already.
    piece.failure = reader.error();
    return true;
  }
  // Where the data that could not be read begins: the record or the line
  // after the last whole one.
  bool binary = form == DataForm::bin;
  // After 41 whole records the message names record 42.
  piece.failure = path + (binary ? ": record " : ":") +
                  std::to_string(binary ? reader.examples_before() + 1 : reader.next_line()) +
                  ": corrupt compressed data (" + reader.failure() + ")";
  return true;
}

std::unique_ptr<PieceParser> PieceSource::parser() const {
  if (form == DataForm::libsvm)
    return libsvm_piece_parser(path, libsvm, labels == LabelReading::as_written);
  return std::make_unique<SorvexPieceParser>(path, form == DataForm::bin);
}

}  // namespace sorvex
