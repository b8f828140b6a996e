// The decimal exponent of a number's first significant digit, which tells an
// underflow from an overflow for the LIBSVM parser and the sorvex loader.
#include "decimal_exponent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reading stops at the first character a decimal cannot hold there.
TEST(DecimalExponent, OfTheFirstSignificantDigit) {
  struct Row {
    std::string text;
    int64_t exponent;
  } rows[] = {
      {"1", 0},         {"123.4", 2},         {"000123", 2}, {"0.00123", -3}, {"-.5", -1},
      {"+9.", 0},       {"0.00123e0", -3},    {"12e-3", -2}, {"1E+7", 7},     {"0.001e3", 0},
      {"1e-400", -400}, {"-4.9e-324x", -324}, {"1.2.3", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(leading_digit_exponent(r.text.data(), r.text.data() + r.text.size()), r.exponent);
  }
  // An exponent of more digits than any range needs keeps its sign and size
  // without overflowing.
  std::string huge = "1e" + std::string(400, '9'), tiny = "100e-" + std::string(400, '9');
  EXPECT_GE(leading_digit_exponent(huge.data(), huge.data() + huge.size()), int64_t{1} << 40);
  EXPECT_LE(leading_digit_exponent(tiny.data(), tiny.data() + tiny.size()), -(int64_t{1} << 39));
}

}  // namespace
