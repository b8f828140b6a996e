// The value text: whole numbers of the 16-bit range as integers, every other
// value as printf's %.7e, within kValueTextMax bytes for any double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "value_text.h"

namespace {

// Writes x into a buffer of exactly kValueTextMax bytes followed by guard
// bytes, and fails the test if the guard is touched.
std::string text_of(double x) {
  char buf[kValueTextMax + 8];
  std::memset(buf, '#', sizeof buf);
  char *end = put_value_text(buf, x);
  EXPECT_LE(end - buf, kValueTextMax) << x;
  for (size_t k = kValueTextMax; k < sizeof buf; k++) EXPECT_EQ(buf[k], '#') << x;
  return std::string(buf, end);
}

TEST(ValueText, EdgesOfEachForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double x;
    const char *text;
  } rows[] = {
      {0, "0"},
      {-0.0, "0"},
      {32767, "32767"},
      {-32768, "-32768"},
      {32768, "3.2768000e+04"},
      {-32769, "-3.2769000e+04"},
      {32766.5, "3.2766500e+04"},
      {-0.5, "-5.0000000e-01"},
      {static_cast<float>(0.1), "1.0000000e-01"},
      {static_cast<float>(1.0 / 3), "3.3333334e-01"},
      {FLT_MAX, "3.4028235e+38"},
      {FLT_TRUE_MIN, "1.4012985e-45"},
      {-2.2250738585072014e-308, "-2.2250739e-308"},  // the longest text
      {4.9406564584124654e-324, "4.9406565e-324"},
      {1e300, "1.0000000e+300"},
      {inf, "inf"},
      {-inf, "-inf"},
      {nan, "nan"},
      {-nan, "-nan"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(text_of(r.x), r.text);
  }
}

TEST(ValueText, MatchesPrintfAcrossTheDoubles) {
  std::mt19937_64 rng(7);
  for (int k = 0; k < 200000; k++) {
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (k % 4 == 0) x = static_cast<double>(static_cast<int64_t>(rng() % 80000) - 40000) / 2;
    char want[64];
    if (x >= -32768 && x <= 32767 && x == std::floor(x))
      std::snprintf(want, sizeof want, "%d", static_cast<int>(x));
    else
      std::snprintf(want, sizeof want, "%.7e", x);
    ASSERT_EQ(text_of(x), want) << "bits " << bits;
  }
}

}  // namespace
