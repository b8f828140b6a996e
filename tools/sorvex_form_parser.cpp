/*
 * Decodes one block of examples at a time through a stream laid over the caller's memory, which
 * must outlive the reading. start() resets the state, then next() is called until it returns
 * false. A non-empty error() tells a bad record from the end and sticks until the next start().
 */
#include "sorvex_form_parser.h"

#include <algorithm>
#include <cmath>

bool SorvexFormParser::fail(const std::string &what) {
  error_ = what;
  return false;
}

bool SorvexFormParser::take(const SVector &x, std::vector<Pair> &pairs) {
  pairs.clear();
  for (const Pair *q = x; q->i >= 0; q++) {
    if (!std::isfinite(q->v)) return fail("a value is not finite");
    pairs.push_back(*q);
  }
  return true;
}

void SorvexFormParser::start(char *begin, char *end, uint64_t first) {
  block.set(begin, end);
  // The end-of-file state left by the previous block would make next() stop at once.
  in.clear();
  base = begin;
  counted = 0;
  place_ = first;
  next_record = first;
  error_.clear();
}

bool SorvexFormParser::next(int &label, std::vector<Pair> &pairs) {
  if (!error_.empty()) return false;
  SVector x;
  if (binary) {
    int b = in.get();
    if (b == std::char_traits<char>::eof()) return false;
    place_ = next_record++;
    if (!x.load(in)) {
      if (in.eof()) return fail("cut short");
      return fail("negative count or index, or index 2147483647");
    }
    label = b ? 1 : -1;
    return take(x, pairs);
  }
  in >> std::ws;
  if (in.eof()) return false;
  size_t at = block.pos();
  // Only line ends passed since the last count are added, so the block is scanned once.
  place_ += static_cast<uint64_t>(std::count(base + counted, base + at, '\n'));
  counted = at;
  double y = 0;
  if (!(in >> y)) return fail("bad label");
  if (y != 1 && y != -1) return fail("label is not +1 or -1");
  in >> x;
  if (!in.good()) {
    if (in.eof()) return fail("line has no line end (sorvex would not load it)");
    return fail("bad index:value pair");
  }
  label = y > 0 ? 1 : -1;
  return take(x, pairs);
}
