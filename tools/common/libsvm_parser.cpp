/*
 * Turns a block of LIBSVM text into examples, one per next() call, reading the caller's buffer in
 * place, so the text must outlive the parsing. start() sets the block and clears the counters and
 * the error; next() then finds a line, converts its label and checks each index:value token before
 * storing it. The first malformed token ends the block through fail(), so after a false return a
 * non-empty error() tells a bad line from the end of the text.
 */
#include "libsvm_parser.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "decimal_exponent.h"
#include "printable.h"

namespace sorvex {

namespace {

// The token at p for a message, cut at 40 characters, its unprintable bytes
// escaped.
std::string shown(const char *p, const char *e) {
  const char *q = p;
  while (q < e && !is_libsvm_blank(*q) && q - p <= 40) q++;
  return printable_cut(p, static_cast<size_t>(q - p), 40);
}

}  // namespace

const char *parse_libsvm_number(const char *p, const char *e, double &x) {
  if (p < e && *p == '+') {
    p++;
    // Without this check "+-1" would read as -1, since std::from_chars takes a minus sign itself.
    if (p < e && (*p == '+' || *p == '-')) return nullptr;
  }
  auto r = std::from_chars(p, e, x);
  if (r.ptr == p) return nullptr;
  // std::from_chars reports 1e400 and 1e-400 with the same error and leaves x unset; the
  // exponent's sign tells them apart, and only the small one is accepted.
  if (r.ec == std::errc::result_out_of_range && leading_digit_exponent(p, r.ptr) < 0) {
    // Below the smallest double, as 1e-400: it reads as zero, as 1e-320 does
    // once rounded to a float.
    x = *p == '-' ? -0.0 : 0.0;
    return r.ptr;
  }
  if (r.ec != std::errc()) return nullptr;
  return r.ptr;
}

bool LibsvmParser::fail(const std::string &what) {
  error_ = what;
  // Leaves nothing to read, so a further next() returns false with the error kept.
  at = end;
  return false;
}

void LibsvmParser::start(const char *begin, const char *e, uint64_t first_line) {
  at = begin;
  end = e;
  at_line = first_line;
  line_ = 0;
  zeros_ = 0;
  error_.clear();
}

bool LibsvmParser::next(int &label, std::vector<Pair> &pairs) {
  const int64_t shift = syntax.index_shift;
  // The scan runs on a local copy of the position, which stays in a register.
  const char *p = at;
  while (p < end) {
    const char *e = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *next = e ? e + 1 : end;
    if (!e) e = end;
    // Counted before the line is examined, so blank and comment lines keep the numbering right and
    // an error has its line.
    line_ = at_line++;
    while (p < e && is_libsvm_blank(*p)) p++;
    if (p == e || *p == '#') {
      p = next;
      continue;
    }
    double y;
    const char *q = parse_libsvm_number(p, e, y);
    if (!q || (q < e && !is_libsvm_blank(*q) && *q != '#') || !std::isfinite(y))
      return fail("bad label '" + shown(p, e) + "'");
    label = syntax.has_positive ? (y == syntax.positive ? 1 : -1) : (y > 0 ? 1 : -1);
    label_value_ = y;
    p = q;
    pairs.clear();
    // Below any index, so that a first index of 0 passes the order check.
    int64_t prev = -1;
    for (;;) {
      while (p < e && is_libsvm_blank(*p)) p++;
      if (p == e || *p == '#') break;
      const char *tok = p;
      int64_t index = 0;
      if (static_cast<unsigned char>(*p - '0') < 10) {
        do {
          // Stops growing past 2^40, so a long run of digits cannot overflow int64_t yet stays
          // above INT_MAX and is refused below.
          if (index < (int64_t{1} << 40)) index = index * 10 + (*p - '0');
          p++;
        } while (p < e && static_cast<unsigned char>(*p - '0') < 10);
      } else if (*p == '-') {
        return fail("negative index in '" + shown(tok, e) + "'");
      } else if (e - p > 4 && std::memcmp(p, "qid:", 4) == 0) {
        while (p < e && !is_libsvm_blank(*p)) p++;
        continue;
      } else {
        return fail("expected index:value, found '" + shown(tok, e) + "'");
      }
      if (p == e || *p != ':') return fail("expected index:value, found '" + shown(tok, e) + "'");
      double x;
      q = parse_libsvm_number(p + 1, e, x);
      if (!q || (q < e && !is_libsvm_blank(*q) && *q != '#'))
        return fail("bad value in '" + shown(tok, e) + "'");
      p = q;
      if (index <= prev) {
        if (index == prev) return fail("index " + std::to_string(index) + " is repeated");
        return fail("index " + std::to_string(index) + " comes after index " +
                    std::to_string(prev) + " (indices must increase)");
      }
      prev = index;
      int64_t i = index - shift;
      if (i < 0) return fail("index 0 with --zero-based (indices must start at 1)");
      if (i >= INT_MAX) return fail("index in '" + shown(tok, e) + "' is too large");
      if (!std::isfinite(x)) return fail("value in '" + shown(tok, e) + "' is not finite");
      float v = static_cast<float>(x);
      if (!std::isfinite(v))
        return fail("value in '" + shown(tok, e) + "' is beyond the range of a 32-bit float");
      // Also catches values that only become zero as a float, such as 1e-50; prev has already
      // moved, so repeating their index is still an error.
      if (v == 0) {
        zeros_++;
        continue;
      }
      pairs.push_back({static_cast<int>(i), v});
    }
    at = next;
    return true;
  }
  at = p;
  return false;
}

}  // namespace sorvex
