/*
 * Finds the power of ten of a number's first nonzero digit by scanning its text, without
 * converting it: the digit's place plus the written exponent.
 */
#include "decimal_exponent.h"

namespace {

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

}  // namespace

int64_t leading_digit_exponent(const char *p, const char *e) {
  if (p < e && (*p == '-' || *p == '+')) p++;
  int64_t whole = 0;   // digits before the point
  int64_t lead = 0;    // exponent of the first nonzero digit, without the e part
  int64_t first = -1;  // position of that digit before the point
  bool found = false, point = false;
  for (int64_t fraction = 0; p < e && (is_digit(*p) || (*p == '.' && !point)); p++) {
    if (*p == '.') {
      point = true;
    } else if (!point) {
      if (!found && *p != '0') {
        found = true;
        first = whole;
      }
      whole++;
    } else {
      if (!found && *p != '0') {
        found = true;
        lead = -(fraction + 1);
      }
      fraction++;
    }
  }
  // For 00123.4, whole is 5 and first is 2, giving 2; for 0.05 first stays -1 and lead is already
  // -2.
  if (first >= 0) lead = whole - 1 - first;
  int64_t exponent = 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    bool negative = p < e && *p == '-';
    if (p < e && (*p == '-' || *p == '+')) p++;
    // Past 2^40 further digits are skipped but not added, so a long exponent cannot overflow.
    for (; p < e && is_digit(*p); p++)
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;
  }
  return lead + exponent;
}
