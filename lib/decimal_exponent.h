// The decimal exponent of a number's first significant digit, read from its
// text: what tells a decimal below the range of a float or double from one
// beyond it, once std::from_chars has found it out of range.
#ifndef SORVEX_DECIMAL_EXPONENT_H
#define SORVEX_DECIMAL_EXPONENT_H

#include <cstdint>

// Returns the power of ten of the first nonzero digit of the decimal at p:
// an optional sign, digits with at most one point, and an optional exponent
// (e or E, a sign, digits), read up to e or the first other character; 2 for
// "123.4", -3 for "0.00123e0", 7 for "1e7". An exponent's digits past a
// value of 2^40 are passed over: the sign of the result is what callers ask.
int64_t leading_digit_exponent(const char *p, const char *e);

#endif
