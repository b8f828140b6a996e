#include "sorvex_form_parser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "record_writer.h"

namespace sorvex {

namespace {

inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// The characters the label's extraction skips before it.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the bytes of the binary record at r that lie before e hold a
// negative count, or a negative index or 2147483647 among the pairs present.
bool bad_binary_record(const char *r, const char *e) {
  size_t avail = static_cast<size_t>(e - r);
  if (avail < 5) return false;
  int32_t n = static_cast<int32_t>(get_le32(r + 1));
  if (n < 0) return true;
  size_t have = std::min(static_cast<size_t>(n), (avail - 5) / 8);
  for (size_t k = 0; k < have; k++) {
    int32_t i = static_cast<int32_t>(get_le32(r + 5 + 8 * k));
    if (i < 0 || i == INT32_MAX) return true;
  }
  return false;
}

}  // namespace

bool SorvexFormParser::fail(Fault f, const char *what) {
  fault_ = f;
  error_ = what;
  at = end;
  return false;
}

void SorvexFormParser::start(char *begin, char *e, uint64_t first) {
  at = begin;
  end = e;
  line = first;
  place_ = first;
  next_record = first;
  zeros_ = 0;
  fault_ = Fault::none;
  error_.clear();
  block.set(begin, e);
  in.clear();
}

bool SorvexFormParser::next(int &label, std::vector<Pair> &pairs) {
  if (fault_ != Fault::none) return false;
  if (!binary) {
    if (!text_label(label)) return false;
    read_text_pairs(in, text_pairs);
    return text_pairs_read() && take_text(pairs);
  }
  const char *record = at + block.pos();
  if (!binary_record(label, &held)) return false;
  // The reader leaves out zero values; they are counted from the bytes.
  size_t n = get_le32(record + 1);
  for (size_t k = 0; k < n; k++)
    if ((get_le32(record + 5 + 8 * k + 4) & 0x7fffffffu) == 0) zeros_++;
  pairs.clear();
  for (const Pair *q = held; q->i >= 0; q++) {
    if (!std::isfinite(q->v)) return fail(Fault::not_finite, "a value is not finite");
    pairs.push_back(*q);
  }
  return true;
}

bool SorvexFormParser::next(int &label, SVector &x) {
  if (fault_ != Fault::none) return false;
  if (binary) return binary_record(label, &x);
  if (!text_label(label)) return false;
  in >> x;
  return text_pairs_read();
}

bool SorvexFormParser::next(int &label, const Pair *&p, size_t &n) {
  if (fault_ != Fault::none) return false;
  if (binary) {
    if (!binary_record(label, nullptr)) return false;
  } else {
    if (!text_label(label)) return false;
    collect_text_pairs(in, collected);
    if (!text_pairs_read()) return false;
  }
  p = collected.pairs();
  n = collected.count();
  return true;
}

bool SorvexFormParser::binary_record(int &label, SVector *x) {
  const char *record = at + block.pos();
  int b = in.get();
  if (b == std::char_traits<char>::eof()) return false;
  place_ = next_record++;
  if (!(x ? x->load(in) : collect_binary_pairs(in, collected))) {
    // The library reads the pairs in blocks whose size depends on what its
    // thread read before, so whether it meets a bad index or the end first
    // is told from the bytes: a bad count or index present wins.
    if (bad_binary_record(record, end))
      return fail(Fault::bad_record, "negative count or index, or index 2147483647");
    if (in.eof()) return fail(Fault::cut_short, "cut short");
    return fail(Fault::bad_record, "negative count or index, or index 2147483647");
  }
  label = b ? 1 : -1;
  return true;
}

// Finds the next record's line and reads its label, leaving the stream at
// the pairs; false at the end of the block or on a bad label.
bool SorvexFormParser::text_label(int &label) {
  while (at < end) {
    // The record's own line: up to the first line end, which sorvex's reader
    // takes as the end of the pairs ('\r' as well as '\n').
    char *nl = static_cast<char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    char *stop = nl ? nl : end;
    char *cr = static_cast<char *>(std::memchr(at, '\r', static_cast<size_t>(stop - at)));
    char *window_end = cr ? cr + 1 : nl ? nl + 1 : end;
    uint64_t this_line = line;
    if (!cr && nl) line++;
    char *p = at;
    at = window_end;
    while (p < window_end && is_space(*p)) p++;
    if (p == window_end) continue;
    place_ = this_line;
    block.set(p, window_end);
    in.clear();
    double y = 0;
    read_text_double(in, y);
    if (in.fail()) return fail(Fault::bad_label, "bad label");
    if (y != 1 && y != -1) return fail(Fault::label_not_unit, "label is not +1 or -1");
    label = y > 0 ? 1 : -1;
    return true;
  }
  return false;
}

// Whether the pairs just read make a whole record; at is where its line ends.
bool SorvexFormParser::text_pairs_read() {
  if (in.good()) return true;
  if (!is_line_end(at[-1]))
    return fail(Fault::no_line_end, "line has no line end (sorvex would not load it)");
  return fail(Fault::bad_pair, "bad index:value pair");
}

// The pairs as SVector::set() leaves them, one call per pair in line order:
// sorted, the last value of a repeated index kept, a zero removing the pair.
bool SorvexFormParser::take_text(std::vector<Pair> &pairs) {
  std::vector<TextPair> &t = text_pairs;
  bool plain = true;
  for (size_t k = 0; k < t.size(); k++) {
    if (t[k].x == 0) zeros_++;
    plain = plain && t[k].x != 0 && (k == 0 || t[k].i > t[k - 1].i);
  }
  if (!plain) {
    std::stable_sort(t.begin(), t.end(),
                     [](const TextPair &a, const TextPair &b) { return a.i < b.i; });
    size_t kept = 0;
    for (size_t k = 0; k < t.size(); k++) {
      if (k + 1 < t.size() && t[k + 1].i == t[k].i) continue;
      if (t[k].x != 0) t[kept++] = t[k];
    }
    t.resize(kept);
  }
  pairs.clear();
  for (const TextPair &q : t) {
    float v = static_cast<float>(q.x);
    if (!std::isfinite(v)) return fail(Fault::not_finite, "a value is not finite");
    if (v == 0) {
      zeros_++;
      continue;
    }
    pairs.push_back(Pair{q.i, v});
  }
  return true;
}

}  // namespace sorvex
