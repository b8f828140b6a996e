#include "example_stream.h"

#include <cstdint>
#include <vector>

#include "ordered_pipeline.h"

namespace sorvex {

namespace {

// The pieces of a file, each parsed whole before the next is read.
class PieceExamples : public ExampleStream {
 public:
  PieceExamples(const std::string &path, const LibsvmSyntax &libsvm, LabelReading labels)
      : source(path, libsvm, labels), parser(source.parser()) {}

  bool open(std::string &error, int held) { return source.open(error, 1, held); }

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

// The examples of one piece as a worker parsed them: labels, and each
// example's pairs in one run; then what stopped the parse, if anything.
struct ParsedPiece {
  std::vector<double> labels;
  std::vector<uint64_t> ends;  // one past each example's last pair in pairs
  std::vector<SVector::Pair> pairs;
  std::string error;
};

// The pieces of a file parsed on worker threads, handed out in the file's
// order: the same examples and message as PieceExamples gives.
class ThreadedExamples : public ExampleStream {
 public:
  ThreadedExamples(const std::string &path, const LibsvmSyntax &libsvm, LabelReading labels)
      : source(path, libsvm, labels),
        pipeline([this](Piece &piece) { return source.next(piece); },
                 [this] {
                   std::shared_ptr<PieceParser> parser(source.parser());
                   return OrderedPipeline<Piece, ParsedPiece>::Work(
                       [parser](Piece &piece, ParsedPiece &r) { parse(*parser, piece, r); });
                 }) {}

  bool open(std::string &error, unsigned workers, int held) {
    if (!source.open(error, workers + 1, held)) return false;
    pipeline.start(workers);
    return true;
  }

  bool next(double &y, SVector &x) override {
    const SVector::Pair *p;
    size_t n;
    if (!next_pairs(y, p, n)) return false;
    x = SVector::of_pairs(p, static_cast<int>(n));
    return true;
  }

  bool next_pairs(double &y, const SVector::Pair *&p, size_t &n) override {
    while (!current || at == current->labels.size()) {
      if (current) {
        if (!current->error.empty()) {
          err = current->error;
          return false;
        }
        pipeline.recycle(std::move(current));
      }
      current = pipeline.next();
      at = 0;
      if (!current) return false;
    }
    uint64_t from = at == 0 ? 0 : current->ends[at - 1];
    y = current->labels[at];
    p = current->pairs.data() + from;
    n = static_cast<size_t>(current->ends[at] - from);
    at++;
    return true;
  }

 private:
  static void parse(PieceParser &parser, Piece &piece, ParsedPiece &r) {
    r.labels.clear();
    r.ends.clear();
    r.pairs.clear();
    parser.start(piece);
    double y;
    const SVector::Pair *p;
    size_t n;
    while (parser.next_pairs(y, p, n)) {
      r.labels.push_back(y);
      r.pairs.insert(r.pairs.end(), p, p + n);
      r.ends.push_back(r.pairs.size());
    }
    r.error = parser.error();
  }

  PieceSource source;
  OrderedPipeline<Piece, ParsedPiece> pipeline;
  std::unique_ptr<ParsedPiece> current;
  size_t at = 0;  // the next example of current
};

}  // namespace

std::unique_ptr<ExampleStream> open_examples(const std::string &path, const LibsvmSyntax &libsvm,
                                             std::string &error, LabelReading labels) {
  return open_examples(path, libsvm, error, labels, 1);
}

std::unique_ptr<ExampleStream> open_examples(const std::string &path, const LibsvmSyntax &libsvm,
                                             std::string &error, LabelReading labels,
                                             unsigned threads, int held) {
  if (threads <= 1) {
    auto s = std::make_unique<PieceExamples>(path, libsvm, labels);
    if (!s->open(error, held)) return nullptr;
    return s;
  }
  auto s = std::make_unique<ThreadedExamples>(path, libsvm, labels);
  if (!s->open(error, threads - 1, held)) return nullptr;
  return s;
}

}  // namespace sorvex
