// The model file's text, its round trip on the values that are hard to
// print.
#include "model_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "bits.h"
#include "run.h"

namespace {

std::string text_of(const Model &m) {
  char *buf = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&buf, &size);
  EXPECT_TRUE(write_model(f, m));
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

bool read_text(const std::string &text, Model &m, std::string &error) {
  std::istringstream in(text);
  ModelReader r(in, "m");
  Failure f = r.read_header(m);
  if (!f) f = r.read_weights(m);
  error = f.msg;
  return !f;
}

float from_bits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

TEST(ModelFile, Text) {
  Model m;
  m.lambda = 1e-4;
  m.epochs = 5;
  m.examples = 32561;
  m.bias = -0.1;
  m.weights = FVector(6);
  VFloat *w = m.weights;
  w[1] = 0.1f;
  w[2] = -0.0f;
  w[4] = 3e-42f;  // subnormal
  EXPECT_EQ(text_of(m),
            "sorvex-model 1\nlambda 1e-04\nepochs 5\nexamples 32561\ndimension 6\nbias -0.1\n"
            "nonzeros 3\n1:0.1\n2:-0\n4:3e-42\n");
}

// Every weight and the bias come back with the same bits, whatever their
// magnitude: extremes, subnormals, negative zero and random bit patterns.
TEST(ModelFile, RoundTripIsBitForBit) {
  std::vector<float> special = {std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::denorm_min(),
                                -0.0f,
                                0.1f,
                                1.0f / 3,
                                16777217.0f,
                                from_bits(0x3f7fffff)};
  std::mt19937 rng(11);
  Model m;
  m.lambda = std::nextafter(1e-4, 1.0);
  m.epochs = 999999;
  m.examples = 2147483647;
  for (double bias :
       {0.0, -0.0, 0.1, -1.0 / 3, 5e-324, -1.7976931348623157e308, std::nextafter(1.0, 2.0)}) {
    SCOPED_TRACE(bias);
    m.bias = bias;
    const int n = 20000;
    m.weights = FVector(n);
    VFloat *w = m.weights;
    for (int i = 0; i < n; i++) {
      float v = i < static_cast<int>(special.size()) ? special[i] : from_bits(rng());
      w[i] = std::isfinite(v) && i % 7 ? v : 0;
    }
    std::string text = text_of(m);
    Model back;
    std::string error;
    ASSERT_TRUE(read_text(text, back, error)) << error;
    EXPECT_EQ(bits(back.lambda), bits(m.lambda));
    EXPECT_EQ(back.epochs, m.epochs);
    EXPECT_EQ(back.examples, m.examples);
    EXPECT_EQ(bits(back.bias), bits(m.bias));
    ASSERT_EQ(back.weights.size(), n);
    const VFloat *b = back.weights;
    int differ = 0;
    for (int i = 0; i < n; i++) differ += bits(b[i]) != bits(w[i]);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(text_of(back), text);
  }
}

TEST(ModelFile, EmptyModelAndNonFiniteValues) {
  Model m;
  m.lambda = 1;
  m.epochs = 1;
  m.examples = 1;
  Model back;
  std::string error;
  ASSERT_TRUE(read_text(text_of(m), back, error)) << error;
  EXPECT_EQ(back.weights.size(), 0);
  EXPECT_TRUE(is_finite(m));
  m.weights = FVector(3);
  static_cast<VFloat *>(m.weights)[2] = NAN;
  EXPECT_FALSE(is_finite(m));
  static_cast<VFloat *>(m.weights)[2] = 0;
  m.bias = -INFINITY;
  EXPECT_FALSE(is_finite(m));
}

}  // namespace
