// Fuzz target: the converter's LIBSVM text parser on arbitrary bytes; the
// first byte sets --zero-based (bit 0) and --positive 2 (bit 1). What it
// accepts must come out alike in all three forms and as sorvex reads it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "libsvm_parser.h"
#include "record_writer.h"

using namespace sorvex;

namespace {

enum class Form { libsvm, dat, bin };

struct Failure {
  bool failed = false;
  uint64_t line = 0;
  std::string msg;
};

struct Example {
  int label;
  fuzz::Pairs pairs;
};

// Parses text as the converter does and writes what it reads in the form
// the converter writes for form.
std::string parsed(const std::string &text, const LibsvmSyntax &syntax, Form form, Failure &fail,
                   uint64_t &zeros) {
  LibsvmParser p(syntax);
  p.start(text.data(), text.data() + text.size(), 1);
  std::string out;
  std::vector<Pair> pairs;
  int label;
  while (p.next(label, pairs)) {
    size_t at = out.size();
    out.resize(at + record_bound(pairs.size()));
    char *o = &out[at];
    if (form == Form::bin)
      o = put_binary_record(o, label, pairs.data(), pairs.size());
    else
      o = put_text_record(o, label, pairs.data(), pairs.size(),
                          form == Form::dat ? sorvex_text : libsvm_text(syntax.index_shift));
    out.resize(static_cast<size_t>(o - &out[0]));
  }
  fail = {!p.error().empty(), p.line(), p.error()};
  zeros = p.zeros();
  return out;
}

std::vector<Example> read_bin(const std::string &bytes) {
  std::vector<Example> v;
  std::istringstream f(bytes);
  for (int b = f.get(); b != EOF; b = f.get()) {
    FUZZ_CHECK(b == 0 || b == 1, "label byte " + std::to_string(b));
    SVector x;
    FUZZ_CHECK(x.load(f), "binary record " + std::to_string(v.size()) + " does not read");
    fuzz::check_read_sparse(x);
    v.push_back({b ? 1 : -1, fuzz::pairs_of(x)});
  }
  return v;
}

// Whether a line holds an example: something other than blanks that does
// not start a comment.
bool is_example_line(const std::string &line) {
  size_t p = 0;
  while (p < line.size() && is_libsvm_blank(line[p])) p++;
  return p < line.size() && line[p] != '#';
}

// The number of example lines.
size_t example_lines(const std::string &text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (is_example_line(text.substr(at, end - at))) n++;
    at = end + 1;
  }
  return n;
}

// Returns line n (from 1) of text without its line end.
std::string line_at(const std::string &text, uint64_t n) {
  size_t at = 0;
  for (; n > 1 && at != std::string::npos; n--) {
    at = text.find('\n', at);
    if (at != std::string::npos) at++;
  }
  if (at == std::string::npos) return "";
  size_t end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  LibsvmSyntax o;
  o.index_shift = data[0] & 1;
  o.has_positive = data[0] & 2;
  o.positive = 2;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

  Failure fail;
  uint64_t zeros = 0;
  std::string bin = parsed(text, o, Form::bin, fail, zeros);
  if (fail.failed) {
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(fail.line >= 1 && fail.line <= lines, std::to_string(fail.line) + ": " + fail.msg);
    // Blank and comment lines cannot fail.
    FUZZ_CHECK(is_example_line(line_at(text, fail.line)),
               std::to_string(fail.line) + ": " + fail.msg);
    return 0;
  }
  std::vector<Example> ex = read_bin(bin);
  FUZZ_CHECK(ex.size() == example_lines(text), std::to_string(ex.size()) + " examples");
  for (const Example &e : ex)
    for (const auto &p : e.pairs)
      FUZZ_CHECK(std::isfinite(p.second) && p.second != 0, fuzz::show(e.pairs));

  // The .dat.gz text is byte for byte what the library's writer makes.
  Failure fail2;
  uint64_t zeros2;
  std::string dat = parsed(text, o, Form::dat, fail2, zeros2);
  FUZZ_CHECK(!fail2.failed && zeros2 == zeros, fail2.msg);
  std::ostringstream want;
  for (const Example &e : ex) {
    SVector x;
    for (const auto &p : e.pairs) x.set(p.first, p.second);
    want << (e.label > 0 ? "1" : "-1") << x;
  }
  FUZZ_CHECK(dat == want.str(), dat + "\n--- the library writes ---\n" + want.str());

  // Its own LIBSVM output reads back as the same examples, bit for bit.
  std::string svm = parsed(text, o, Form::libsvm, fail2, zeros2);
  FUZZ_CHECK(!fail2.failed, fail2.msg);
  LibsvmSyntax again = o;
  again.has_positive = false;
  std::string bin2 = parsed(svm, again, Form::bin, fail2, zeros2);
  FUZZ_CHECK(!fail2.failed && zeros2 == 0, svm + "\n" + fail2.msg);
  FUZZ_CHECK(bin2 == bin, svm);

  // Plain lines, without comments, qid tokens or carriage returns, are also
  // sorvex text: the loader's reader must find the same pairs in them.
  if (o.index_shift || text.find_first_of("#\r") != std::string::npos ||
      text.find("qid:") != std::string::npos)
    return 0;
  std::istringstream f(text + "\n");
  for (size_t k = 0; k < ex.size(); k++) {
    double y;
    SVector x;
    f >> y >> x;
    FUZZ_CHECK(f.good(), "sorvex does not read example " + std::to_string(k));
    int label = o.has_positive ? (y == 2 ? 1 : -1) : (y > 0 ? 1 : -1);
    FUZZ_CHECK(label == ex[k].label, "label of example " + std::to_string(k));
    FUZZ_CHECK(fuzz::same_pairs(fuzz::nonzero(fuzz::pairs_of(x)), ex[k].pairs),
               "example " + std::to_string(k) + ":" + fuzz::show(x) + " converter" +
                   fuzz::show(ex[k].pairs));
  }
  return 0;
}
