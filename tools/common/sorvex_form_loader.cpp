#include "sorvex_form_loader.h"

#include <cstdint>
#include <memory>
#include <string>

#include "chunk_reader.h"
#include "ordered_pipeline.h"

namespace sorvex {

namespace {

// A chunk to parse, or the reader's failure after the last whole chunk.
struct Piece {
  Chunk chunk;
  bool unreadable = false;
  uint64_t place = 0;
  std::string reason;
};

// A chunk's examples, and where and why the parsing stopped short of its end.
struct Parsed {
  ExampleStore examples;
  bool stopped = false;
  uint64_t place = 0;
  std::string reason;
};

// Parses pieces with a parser of its own, reused from piece to piece; the
// pairs go from the parser's collection into the store, no vector made.
class Parser {
 public:
  explicit Parser(bool binary) : parser(binary), binary(binary) {}

  void operator()(Piece &piece, Parsed &out) {
    out.examples.clear();
    out.stopped = piece.unreadable;
    out.place = piece.place;
    out.reason = piece.reason;
    if (piece.unreadable) return;
    char *b = piece.chunk.data.data();
    parser.start(b, b + piece.chunk.data.size(),
                 binary ? piece.chunk.first_example + 1 : piece.chunk.first_line);
    int label;
    const SVector::Pair *p;
    size_t n;
    while (parser.next(label, p, n)) out.examples.add(label, p, n);
    if (parser.fault() != SorvexFormParser::Fault::none) {
      out.stopped = true;
      out.place = parser.place();
      out.reason = fault_reason(parser);
    }
  }

 private:
  SorvexFormParser parser;
  bool binary;
};

}  // namespace

std::string fault_reason(const SorvexFormParser &p) {
  switch (p.fault()) {
    case SorvexFormParser::Fault::bad_label:
      return "the label is not a number";
    case SorvexFormParser::Fault::label_not_unit:
    case SorvexFormParser::Fault::no_line_end:
      return "the " + p.error();
    default:
      return p.error();
  }
}

LoadOutcome load_sorvex_form(const std::string &path, bool binary, unsigned threads,
                             ExampleStore &store, std::string &error, size_t piece_bytes) {
  store.clear();
  return append_sorvex_form(path, binary, threads, EveryNth(), store, error, piece_bytes);
}

LoadOutcome append_sorvex_form(const std::string &path, bool binary, unsigned threads,
                               EveryNth take, ExampleStore &store, std::string &error,
                               size_t piece_bytes) {
  ChunkReader reader(path, binary ? Framing::sorvex_binary : Framing::sorvex_text, UINT64_MAX,
                     piece_bytes);
  if (!reader.open(threads)) {
    error = reader.error();
    return LoadOutcome::cannot_open;
  }
  bool ended = false;
  auto produce = [&](Piece &piece) {
    if (ended) return false;
    piece.unreadable = false;
    if (reader.next(piece.chunk)) return true;
    ended = true;
    if (reader.error().empty()) return false;
    // Where the data that could not be read begins: the record or the line
    // after the last whole one.
    piece.unreadable = true;
    piece.place = binary ? reader.examples_before() + 1 : reader.next_line();
    if (reader.line_too_long())
      // The reader's words, after the file and line that the message names.
      piece.reason =
          reader.error().substr(path.size() + 1 + std::to_string(piece.place).size() + 2);
    else
      piece.reason = "corrupt compressed data (" + reader.failure() + ")";
    return true;
  };
  OrderedPipeline<Piece, Parsed> pipeline(
      produce, [binary] {
        auto parser = std::make_shared<Parser>(binary);
        return OrderedPipeline<Piece, Parsed>::Work(
            [parser](Piece &piece, Parsed &out) { (*parser)(piece, out); });
      });
  pipeline.start(threads > 1 ? threads : 0);
  uint64_t index = 0;  // of the part's first example in the file
  while (std::unique_ptr<Parsed> part = pipeline.next()) {
    const ExampleStore &got = part->examples;
    if (take.every <= 1) {
      store.add(got);
    } else {
      // The kept ones are taken here, where the examples come in file order.
      uint64_t k = (take.first + take.every - index % take.every) % take.every;
      for (; k < got.size(); k += take.every)
        store.add(got.label(k), got.pairs(k), static_cast<size_t>(got.npairs(k)));
    }
    index += got.size();
    if (part->stopped) {
      error = path + (binary ? ": record " : ":") + std::to_string(part->place) + ": " +
              part->reason;
      pipeline.stop();
      return LoadOutcome::bad_data;
    }
    pipeline.recycle(std::move(part));
  }
  store.shrink();
  return LoadOutcome::loaded;
}

}  // namespace sorvex
