/*
 * Walks the text once with a single cursor, appending each label, the start of its pairs and then
 * the pairs themselves. An example is entered before its pairs are read, so a bad pair has to take
 * it back.
 */
#include "reference_parser.h"

#include <charconv>

namespace {

inline bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t parse_reference(const std::string &text, ReferenceSet &set) {
  set.labels.clear();
  set.pairs.clear();
  set.starts.clear();
  const char *p = text.data();
  const char *end = p + text.size();
  while (p < end) {
    while (p < end && (blank(*p) || *p == '\n' || *p == '\r')) p++;
    if (p == end) break;
    if (*p == '+') p++;  // from_chars takes no plus sign
    double label;
    std::from_chars_result r = std::from_chars(p, end, label);
    if (r.ec != std::errc()) break;
    p = r.ptr;
    set.labels.push_back(label);
    set.starts.push_back(set.pairs.size());
    for (;;) {
      while (p < end && blank(*p)) p++;
      if (p == end || *p == '\n' || *p == '\r') break;
      int i = 0;
      const char *s = p;
      for (; p < end && *p >= '0' && *p <= '9'; p++) i = i * 10 + (*p - '0');
      double v;
      if (p == s || p == end || *p != ':' ||
          (r = std::from_chars(p + 1, end, v)).ec != std::errc()) {
        // Drops the half-read example from all three arrays, so labels and starts keep equal
        // length and pairs ends with the last complete example.
        set.pairs.resize(set.starts.back());
        set.starts.pop_back();
        set.labels.pop_back();
        return set.labels.size();
      }
      p = r.ptr;
      set.pairs.push_back(SVector::Pair{i, static_cast<VFloat>(v)});
    }
  }
  return set.labels.size();
}
