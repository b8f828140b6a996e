#include "textpairs.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <string>
#include <system_error>

#include "decimal_exponent.h"
#include "paircollector.h"

// The exact decimal conversion below rounds once, in one double operation.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must be evaluated in double precision");
static_assert(std::numeric_limits<double>::is_iec559, "double must be an IEEE binary64");
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "sorvex needs a little-endian target: the digit scan reads eight characters as one word"
#endif

namespace {

inline bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Skips blanks as std::ws skips spaces: failbit on a stream that is not good,
// eofbit at the end of the data. Line ends are not skipped.
void skip_blanks(std::istream &f) {
  while (is_blank(f.peek())) f.ignore();
}

// Reads text pairs up to the end of the line with the stream's own
// extractions. A negative index, or one whose size would not fit in an int,
// is refused with badbit like a missing colon, and so is a line end before
// the colon or the value: the pair is cut, and what follows belongs to the
// next record.
template <class Sink>
void read_pairs_extracting(std::istream &f, Sink &pairs) {
  int c = f.get();
  while (f.good()) {
    if (c == '\n' || c == '\r') return;
    if (is_blank(c)) {
      c = f.get();
      continue;
    }
    f.putback(static_cast<char>(c));
    int index = 0;
    double value = 0;
    f >> std::skipws >> index;
    skip_blanks(f);
    c = f.get();
    if (c != ':') {
      if (c != std::char_traits<char>::eof()) f.putback(static_cast<char>(c));
      f.setstate(std::ios::badbit);
      return;
    }
    if (index < 0 || index == INT_MAX) {
      f.setstate(std::ios::badbit);
      return;
    }
    skip_blanks(f);
    c = f.peek();
    if (c == '\n' || c == '\r') {
      f.setstate(std::ios::badbit);
      return;
    }
    f >> std::skipws >> value;
    if (!f.good()) return;
    pairs.add(index, value);
    c = f.get();
  }
}

typedef std::char_traits<char> Traits;
const int kEof = Traits::eof();

inline bool is_space(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');  // the "C" locale's spaces
}

// Skips spaces as a skipping sentry does; returns the next character, kEof
// after adding eofbit and failbit at the end of the data.
template <class Source>
inline int skip_spaces(Source *sb, std::ios::iostate &err) {
  int c = sb->sgetc();
  while (c != kEof && is_space(c)) c = sb->snextc();
  if (c == kEof) err |= std::ios::eofbit | std::ios::failbit;
  return c;
}

// Skips blanks; returns the next character, kEof after adding eofbit and
// failbit at the end of the data, as the value's skipping sentry would.
template <class Source>
inline int skip_blanks(Source *sb, std::ios::iostate &err) {
  int c = sb->sgetc();
  while (is_blank(c)) c = sb->snextc();
  if (c == kEof) err |= std::ios::eofbit | std::ios::failbit;
  return c;
}

// Extracts a decimal int at the current character as the "C" locale's
// num_get and istream's int extraction do, adding failbit for no digits or
// a value out of range and eofbit when the digits run to the end.
template <class Source>
inline int extract_int(Source *sb, int c, std::ios::iostate &err) {
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = sb->snextc();
  }
  bool digits = false;
  unsigned long long v = 0;
  bool overflow = false;
  while (c != kEof && c >= '0' && c <= '9') {
    digits = true;
    if (v > (1ULL << 32)) overflow = true;  // far past any int; keep consuming
    else v = v * 10 + static_cast<unsigned>(c - '0');
    c = sb->snextc();
  }
  if (c == kEof) err |= std::ios::eofbit;
  if (!digits) {
    err |= std::ios::failbit;
    return 0;
  }
  long long s = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  if (overflow || s < INT_MIN || s > INT_MAX) {
    err |= std::ios::failbit;
    return 0;
  }
  return static_cast<int>(s);
}

const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Gives the correctly rounded m * 10^scale where one operation of two exact
// doubles can: m at most 2^53 and the power of ten within 1e22.
inline bool exact_decimal(uint64_t m, int scale, bool negative, double &value) {
  if (m > (1ULL << 53) || scale < -22 || scale > 22) return false;
  double v = static_cast<double>(m);
  v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
  value = negative ? -v : v;
  return true;
}

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Whether the 8 bytes of w (in memory order) are all decimal digits.
inline bool eight_digits(uint64_t w) {
  return (((w & 0xF0F0F0F0F0F0F0F0ULL) |
           (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
          0x3333333333333333ULL);
}

// The value of 8 decimal digits held in w, the first in the lowest byte.
inline uint64_t eight_digit_value(uint64_t w) {
  w -= 0x3030303030303030ULL;
  w = w * 10 + (w >> 8);  // pairs of digits
  w = (((w & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
       (((w >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
  return w;
}

// Appends the digits at p to m, eight at a time where it can. Returns the
// end of the digits, or null when m would pass 19 digits.
inline const char *scan_digits(const char *p, const char *e, unsigned long long &m, int &count) {
  while (e - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (!eight_digits(w)) break;
    if ((count += 8) > 19) return nullptr;
    m = m * 100000000ULL + eight_digit_value(w);
    p += 8;
  }
  for (; p < e && is_digit(*p); p++) {
    if (++count > 19) return nullptr;
    m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  return p;
}

// Converts the text that the "C" locale's num_get collected for a double the
// way istream does: text that is not a whole number gives 0 and failbit, an
// overflow the largest double and failbit, an underflow 0 without an error.
// Short decimals are converted exactly here; the rest by from_chars.
double convert_double(const char *text, size_t len, std::ios::iostate &err) {
  const char *p = text;
  const char *end = text + len;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  unsigned long long m = 0;
  int count = 0;
  int scale = 0;
  const char *q = scan_digits(p, end, m, count);
  if (q && q < end && *q == '.') {
    int before = count;
    q = scan_digits(q + 1, end, m, count);
    scale = before - count;
  }
  if (q && count > 0) {
    if (q < end && *q == 'e') {
      const char *x = q + 1;
      bool eneg = false;
      if (x < end && (*x == '+' || *x == '-')) eneg = *x++ == '-';
      const char *xs = x;
      int e = 0;
      for (; x < end && x - xs < 4; x++) e = e * 10 + (*x - '0');
      q = x == end && x > xs ? x : nullptr;  // "1e" is no number; long exponents go below
      scale += eneg ? -e : e;
    }
    double v;
    if (q == end && exact_decimal(m, scale, negative, v)) return v;
  }
  // from_chars is given the text after the sign: it takes no '+', and it
  // would take a second sign, which is no number.
  double v = 0;
  std::from_chars_result r = std::from_chars(p, end, v);
  if (r.ec == std::errc::invalid_argument || r.ptr != end || (p < end && *p == '-')) {
    err |= std::ios::failbit;
    return 0;
  }
  if (r.ec == std::errc::result_out_of_range) {
    // A decimal whose first digit stands below the units lies below the
    // smallest double rather than beyond the largest.
    if (leading_digit_exponent(p, end) < 0) return negative ? -0.0 : 0.0;
    err |= std::ios::failbit;
    v = std::numeric_limits<double>::max();
  }
  return negative ? -v : v;
}

// Extracts a double at the current character as the "C" locale's num_get
// does: it collects a sign, digits with at most one point, and an exponent
// after some mantissa digit, then converts what it collected.
template <class Source>
inline double extract_double(Source *sb, int c, std::ios::iostate &err) {
  char small[64];
  small[0] = 0;  // for the compiler alone: with nothing collected, none of it is read
  std::string big;
  size_t n = 0;
  auto put = [&](char ch) {
    if (n < sizeof small) {
      small[n++] = ch;
    } else {
      if (big.empty()) big.assign(small, n);
      big += ch;
      n++;
    }
  };
  bool eof = false;
  auto next = [&] {
    c = sb->snextc();
    eof = c == kEof;
  };
  eof = c == kEof;
  if (!eof && (c == '+' || c == '-')) {
    put(static_cast<char>(c));
    next();
  }
  bool mantissa = false;
  bool point = false;
  bool sci = false;
  while (!eof && c == '0') {
    if (!mantissa) put('0');
    mantissa = true;
    next();
  }
  while (!eof) {
    if (c >= '0' && c <= '9') {
      put(static_cast<char>(c));
      mantissa = true;
    } else if (c == '.' && !point && !sci) {
      put('.');
      point = true;
    } else if ((c == 'e' || c == 'E') && !sci && mantissa) {
      put('e');
      sci = true;
      next();
      if (eof) break;
      if (c == '+' || c == '-')
        put(static_cast<char>(c));
      else
        continue;
    } else {
      break;
    }
    next();
  }
  const char *text = big.empty() ? small : big.data();
  double v = convert_double(text, n, err);
  if (eof) err |= std::ios::eofbit;
  return v;
}

// Reads and moves the read position of any stream buffer: the protected
// members are reached through pointers formed in this derived class.
struct GetArea : std::streambuf {
  static char *next(std::streambuf *sb) { return (sb->*&GetArea::gptr)(); }
  static char *end(std::streambuf *sb) { return (sb->*&GetArea::egptr)(); }
  static void advance(std::streambuf *sb, long n) {
    (sb->*&GetArea::gbump)(static_cast<int>(n));
  }
};

// Scans a number that lies whole in [p, e) and is followed there by a space,
// in the plain spellings that the extraction of a double reads the same way:
// digits that form an integer m of at most 2^53 and a power of ten within
// 1e22, so that one division or multiplication of two exact doubles rounds
// it correctly. Returns the end of the number, or null for anything else,
// which the character-wise reading then takes on.
inline const char *scan_number(const char *p, const char *e, double &value) {
  bool negative = false;
  if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
  unsigned long long m = 0;
  int count = 0;
  if (!(p = scan_digits(p, e, m, count))) return nullptr;
  int scale = 0;
  if (p < e && *p == '.') {
    int before = count;
    if (!(p = scan_digits(p + 1, e, m, count))) return nullptr;
    scale = before - count;
  }
  if (count == 0) return nullptr;
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    bool eneg = false;
    if (p < e && (*p == '-' || *p == '+')) eneg = *p++ == '-';
    const char *es = p;
    int x = 0;
    for (; p < e && is_digit(*p); p++) {
      if (p - es == 4) return nullptr;
      x = x * 10 + (*p - '0');
    }
    if (p == es) return nullptr;
    scale += eneg ? -x : x;
  }
  if (p >= e || !is_space(*p) || !exact_decimal(m, scale, negative, value)) return nullptr;
  return p;
}

// Scans a pair "index:value" that lies whole in [p, e): at most 9 index
// digits, a colon, and a value as scan_number takes it.
inline const char *scan_pair(const char *p, const char *e, int &index, double &value) {
  const char *s = p;
  unsigned i = 0;
  for (; p < e && is_digit(*p); p++) {
    if (p - s == 9) return nullptr;
    i = i * 10 + static_cast<unsigned>(*p - '0');
  }
  if (p == s || p >= e || *p != ':') return nullptr;
  if (!(p = scan_number(p + 1, e, value))) return nullptr;
  index = static_cast<int>(i);
  return p;
}

// Reads the rest of a pair character by character from sb, whose current
// character c starts it, as the extractions would; false, with err set,
// where they fail or the pair is malformed.
template <class Source>
bool read_pair_charwise(Source *sb, int c, std::ios::iostate &err, int &index, double &value) {
  index = extract_int(sb, c, err);
  if (err) {  // the whitespace skip and the colon read then fail as well
    err |= std::ios::failbit | std::ios::badbit;
    return false;
  }
  c = sb->sgetc();
  while (is_blank(c)) c = sb->snextc();
  if (c == kEof) {
    err |= std::ios::eofbit | std::ios::failbit | std::ios::badbit;
    return false;
  }
  if (c != ':') {
    err |= std::ios::badbit;
    return false;
  }
  sb->sbumpc();
  if (index < 0 || index == INT_MAX) {
    err |= std::ios::badbit;
    return false;
  }
  c = skip_blanks(sb, err);
  if (err) return false;
  if (c == '\n' || c == '\r') {
    err |= std::ios::badbit;
    return false;
  }
  value = extract_double(sb, c, err);
  return !err;
}

// The start of a pair taken out of a get area that it ran past, followed by
// the stream buffer: what the character-wise reading sees is the stream's
// characters as they were.
struct Carried {
  const char *p;
  const char *e;
  std::streambuf *sb;

  int sgetc() { return p < e ? Traits::to_int_type(*p) : sb->sgetc(); }
  int snextc() {
    if (p < e) {
      ++p;
      return sgetc();
    }
    return sb->snextc();
  }
  int sbumpc() { return p < e ? Traits::to_int_type(*p++) : sb->sbumpc(); }
};

// The longest start of a pair that is carried over a refill; a longer one
// is read character by character.
constexpr long kCarry = 64;

// Whether [p, e) is the start of a pair "index:value" in the plain spelling
// whose every character the character-wise reading takes in, whatever
// follows: a failure can then come only after it, so taking it out of the
// get area before the refill changes neither the result nor what is left.
bool pair_start(const char *p, const char *e) {
  const char *s = p;
  while (p < e && is_digit(*p)) p++;
  if (p == s || p - s > 9) return false;  // 9 digits are an int, more may fail inside
  if (p == e) return true;
  if (*p++ != ':') return false;
  if (p < e && (*p == '+' || *p == '-')) p++;
  bool digits = false;
  for (; p < e && is_digit(*p); p++) digits = true;
  if (p < e && *p == '.')
    for (p++; p < e && is_digit(*p); p++) digits = true;
  if (p == e) return true;
  if (!digits || (*p != 'e' && *p != 'E')) return false;  // an exponent needs a digit before
  p++;
  if (p < e && (*p == '+' || *p == '-')) p++;
  while (p < e && is_digit(*p)) p++;
  return p == e;
}

// The same reading as read_pairs_extracting, done straight on the stream
// buffer: this is the loader's inner loop, and the formatted extractions
// cost several times the decompression. Pairs that lie whole in the get
// area are scanned there. One that runs past its end is carried over the
// refill and scanned once its end has come; every unusual spelling goes
// character by character through the buffer's public members as the
// extractions would. Either way it leaves the same pairs, the same state
// bits and the same next character. It is used only where the extractions
// are known to behave as written here: the classic locale, decimal
// integers, no exceptions.
template <class Sink>
void read_pairs_buffered(std::istream &f, std::streambuf *sb, Sink &pairs) {
  if (std::ostream *tie = f.tie()) tie->flush();
  std::ios::iostate err = std::ios::goodbit;
  bool paired = false;
  for (;;) {
    const char *start = GetArea::next(sb);
    const char *e = GetArea::end(sb);
    const char *p = start;
    bool line_end = false;
    if (p) {
      while (p < e) {
        char ch = *p;
        if (is_blank(ch)) {
          p++;
          continue;
        }
        if (ch == '\n' || ch == '\r') {
          p++;
          line_end = true;
          break;
        }
        int index;
        double value;
        const char *q = scan_pair(p, e, index, value);
        if (!q) break;
        p = q;
        paired = true;
        pairs.add(index, value);
      }
      if (!line_end && p < e && e - p <= kCarry && pair_start(p, e)) {
        // A pair runs past the get area: carry its start over the refill.
        char carried[2 * kCarry + 1];
        const long n = e - p;
        std::memcpy(carried, p, static_cast<size_t>(n));
        GetArea::advance(sb, e - start);
        paired = true;
        int index;
        double value;
        const char *g = sb->sgetc() == kEof ? nullptr : GetArea::next(sb);
        if (g) {
          const char *t = g;
          const char *stop = g + std::min(kCarry, GetArea::end(sb) - g);
          while (t < stop && !is_space(*t)) t++;
          if (t < stop) {
            std::memcpy(carried + n, g, static_cast<size_t>(t - g + 1));
            if (scan_pair(carried, carried + n + (t - g) + 1, index, value)) {
              GetArea::advance(sb, t - g);
              pairs.add(index, value);
              continue;
            }
          }
        }
        Carried source{carried, carried + n, sb};
        if (!read_pair_charwise(&source, source.sgetc(), err, index, value)) break;
        pairs.add(index, value);
        continue;
      }
      GetArea::advance(sb, p - start);
    }
    if (line_end) break;
    int c = sb->sbumpc();
    if (c == kEof) {
      err |= std::ios::eofbit | std::ios::failbit;
      break;
    }
    if (c == '\n' || c == '\r') break;
    if (is_blank(c)) continue;
    if (sb->sputbackc(static_cast<char>(c)) == kEof) {
      err |= std::ios::badbit;
      break;
    }
    paired = true;
    int index;
    double value;
    if (!read_pair_charwise(sb, c, err, index, value)) break;
    pairs.add(index, value);
  }
  // The extractions set skipws as soon as a pair is begun.
  if (paired) f.setf(std::ios::skipws);
  if (err) f.setstate(err);
}

// Whether the extractions on f are known to behave as the buffered readings
// are written: the classic locale, decimal integers, no exceptions.
bool plain_stream(std::istream &f) {
  return f.rdbuf() && f.good() && f.exceptions() == std::ios::goodbit &&
         (f.flags() & std::ios::basefield) == std::ios::dec &&
         f.getloc() == std::locale::classic();
}

// Takes the fastest path that gives the same result.
template <class Sink>
void read_pairs(std::istream &f, Sink &pairs) {
  if (plain_stream(f))
    read_pairs_buffered(f, f.rdbuf(), pairs);
  else
    read_pairs_extracting(f, pairs);
}

// The extraction f >> x done straight on the stream buffer, as the pairs
// are: a number that lies whole in the get area is scanned there, any other
// goes character by character. The sentry's work comes first: the tie is
// flushed and, with skipws, spaces are skipped; where that meets the end of
// the data the extraction fails and x keeps its value.
void read_double_buffered(std::istream &f, std::streambuf *sb, double &x) {
  if (std::ostream *tie = f.tie()) tie->flush();
  const bool skip = f.flags() & std::ios::skipws;
  const char *start = GetArea::next(sb);
  if (start) {
    const char *e = GetArea::end(sb);
    const char *p = start;
    if (skip)
      while (p < e && is_space(*p)) p++;
    double v;
    const char *q = scan_number(p, e, v);
    if (q) {
      GetArea::advance(sb, q - start);
      x = v;
      return;
    }
    GetArea::advance(sb, p - start);
  }
  std::ios::iostate err = std::ios::goodbit;
  int c = skip ? skip_spaces(sb, err) : sb->sgetc();
  if (!err) x = extract_double(sb, c, err);
  f.setstate(err);
}

struct TextPairList {
  std::vector<TextPair> &pairs;
  void add(int i, double x) { pairs.push_back(TextPair{i, x}); }
};

}  // namespace

void read_text_pairs(std::istream &f, std::vector<TextPair> &pairs) {
  pairs.clear();
  TextPairList list{pairs};
  read_pairs(f, list);
}

void read_text_pairs(std::istream &f, PairCollector &pairs) { read_pairs(f, pairs); }

void read_text_double(std::istream &f, double &x) {
  if (plain_stream(f))
    read_double_buffered(f, f.rdbuf(), x);
  else
    f >> x;
}
