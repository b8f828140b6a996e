#include "example_stream.h"

bool ExampleStream::next_pairs(double &y, const SVector::Pair *&p, size_t &n) {
  if (!next(y, held)) return false;
  p = held;
  n = static_cast<size_t>(held.npairs());
  return true;
}

namespace {

// The pieces of a file, each parsed whole before the next is read.
class PieceExamples : public ExampleStream {
 public:
  PieceExamples(const std::string &path, const LibsvmSyntax &libsvm, LabelReading labels)
      : source(path, libsvm, labels), parser(source.parser()) {}

  bool open(std::string &error) { return source.open(error); }

  bool next(double &y, SVector &x) override {
    while (!started || !parser->next(y, x))
      if (!next_piece()) return false;
    return true;
  }

  bool next_pairs(double &y, const SVector::Pair *&p, size_t &n) override {
    while (!started || !parser->next_pairs(y, p, n))
      if (!next_piece()) return false;
    return true;
  }

 private:
  // Past the end of a piece: the parser's error, or the next piece.
  bool next_piece() {
    if (!parser->error().empty()) {
      err = parser->error();
      return false;
    }
    if (!source.next(piece)) return false;
    parser->start(piece);
    started = true;
    return true;
  }

  PieceSource source;
  std::unique_ptr<PieceParser> parser;
  Piece piece;
  bool started = false;  // the parser has a piece
};

}  // namespace

std::unique_ptr<ExampleStream> open_examples(const std::string &path, const LibsvmSyntax &libsvm,
                                             std::string &error, LabelReading labels) {
  auto s = std::make_unique<PieceExamples>(path, libsvm, labels);
  if (!s->open(error)) return nullptr;
  return s;
}
