// Fuzz target: the converter's LIBSVM text parser on arbitrary bytes; the
// first byte sets --zero-based (bit 0) and --positive 2 (bit 1). What it
// accepts must come out alike in all three forms and as sorvex reads it.
#include "convert.cpp"  // the parser lives in its unnamed namespace

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

struct Example {
  int label;
  fuzz::Pairs pairs;
};

std::string parsed(const std::string &text, const Options &base, Form form, Failure &fail,
                   uint64_t &zeros) {
  Options o = base;
  o.out_forms = {{form, false}};
  Chunk c;
  c.data.append(text.data(), text.size());
  Result r;
  Parser p(o);
  p.run(c, r);
  fail = r.fail;
  zeros = r.zeros;
  return std::string(r.out[0].data() ? r.out[0].data() : "", r.out[0].size());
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

// The number of example lines: those with something other than blanks that
// does not start a comment.
size_t example_lines(const std::string &text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t p = at;
    while (p < end && is_blank(text[p])) p++;
    if (p < end && text[p] != '#') n++;
    at = end + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Options o;
  o.input = "in.svm";
  o.outputs = {"out"};
  o.shift = data[0] & 1;
  o.has_positive = data[0] & 2;
  o.positive = 2;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

  Failure fail;
  uint64_t zeros = 0;
  std::string bin = parsed(text, o, Form::bin, fail, zeros);
  if (fail.status) {
    FUZZ_CHECK(fail.status == exit_input, fail.msg);
    std::string head = o.input + ":";
    FUZZ_CHECK(fail.msg.compare(0, head.size(), head) == 0, fail.msg);
    unsigned long line = std::strtoul(fail.msg.c_str() + head.size(), nullptr, 10);
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(line >= 1 && line <= lines, fail.msg);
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
  FUZZ_CHECK(fail2.status == 0 && zeros2 == zeros, fail2.msg);
  std::ostringstream want;
  for (const Example &e : ex) {
    SVector x;
    for (const auto &p : e.pairs) x.set(p.first, p.second);
    want << (e.label > 0 ? "1" : "-1") << x;
  }
  FUZZ_CHECK(dat == want.str(), dat + "\n--- the library writes ---\n" + want.str());

  // Its own LIBSVM output reads back as the same examples, bit for bit.
  std::string svm = parsed(text, o, Form::libsvm, fail2, zeros2);
  FUZZ_CHECK(fail2.status == 0, fail2.msg);
  Options again = o;
  again.has_positive = false;
  std::string bin2 = parsed(svm, again, Form::bin, fail2, zeros2);
  FUZZ_CHECK(fail2.status == 0 && zeros2 == 0, svm + "\n" + fail2.msg);
  FUZZ_CHECK(bin2 == bin, svm);

  // Plain lines, without comments, qid tokens or carriage returns, are also
  // sorvex text: the loader's reader must find the same pairs in them.
  if (o.shift || text.find_first_of("#\r") != std::string::npos ||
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
