#include "example_stream.h"

#include <cstdint>

#include "chunk_reader.h"
#include "file_kind.h"
#include "libsvm_examples.h"
#include "sorvex_form_loader.h"
#include "sorvex_form_parser.h"

bool ExampleStream::next_pairs(double &y, const SVector::Pair *&p, size_t &n) {
  if (!next(y, held)) return false;
  p = held;
  n = static_cast<size_t>(held.npairs());
  return true;
}

namespace {

// A sorvex form, read in chunks whose records the parser reads with the
// library's own readers, into the vectors sorvex's loader would hold.
class SorvexExamples : public ExampleStream {
 public:
  SorvexExamples(const std::string &path, bool binary_form)
      : reader(path, binary_form ? Framing::sorvex_binary : Framing::sorvex_text, UINT64_MAX),
        parser(binary_form),
        binary(binary_form),
        name(path) {}

  bool open(std::string &error) {
    if (reader.open()) return true;
    error = reader.error();
    return false;
  }

  bool next(double &y, SVector &x) override {
    int label;
    while (!parser.next(label, x)) {
      if (parser.fault() != SorvexFormParser::Fault::none)
        return bad(parser.place(), fault_reason(parser));
      if (!reader.next(chunk)) {
        if (reader.error().empty()) return false;
        if (reader.line_too_long()) {
          err = reader.error();  // names the file and line already
          return false;
        }
        // Where the data that could not be read begins: the record or the
        // line after the last whole one.
        return bad(binary ? reader.examples_before() + 1 : reader.next_line(),
                   "corrupt compressed data (" + reader.failure() + ")");
      }
      char *b = chunk.data.data();
      parser.start(b, b + chunk.data.size(), binary ? chunk.first_example + 1 : chunk.first_line);
    }
    y = label;
    return true;
  }

 private:
  bool bad(uint64_t place, const std::string &why) {
    err = name + (binary ? ": record " : ":") + std::to_string(place) + ": " + why;
    return false;
  }

  ChunkReader reader;
  SorvexFormParser parser;
  bool binary;
  std::string name;
  Chunk chunk;
};

}  // namespace

std::unique_ptr<ExampleStream> open_examples(const std::string &path, const LibsvmSyntax &libsvm,
                                             std::string &error, LabelReading labels) {
  if (is_directory(path)) {
    error = "cannot open " + path + ": it is a directory";
    return nullptr;
  }
  DataForm form = data_form(path);
  if (form == DataForm::libsvm)
    return open_libsvm_examples(path, libsvm, labels == LabelReading::as_written, error);
  auto s = std::make_unique<SorvexExamples>(path, form == DataForm::bin);
  if (!s->open(error)) return nullptr;
  return s;
}
