// crc32_fast() against zlib's crc32() over random bytes: every length up to
// past the vector routines' block sizes, odd starts, and sums split anywhere.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crc32_fast.h"

using namespace sorvex;

namespace {

uint32_t zlib_crc(uint32_t crc, const unsigned char *p, size_t n) {
  return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}

std::vector<unsigned char> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<unsigned char> b(n);
  for (unsigned char &c : b) c = static_cast<unsigned char>(g());
  return b;
}

TEST(Crc32Fast, GivesZlibsCrcAtEveryLengthAndStart) {
  std::vector<unsigned char> b = random_bytes(4096 + 64, 1);
  for (size_t start = 0; start < 8; start++)
    for (size_t n = 0; n + start <= b.size(); n += (n < 600 ? 1 : 61)) {
      SCOPED_TRACE("start " + std::to_string(start) + " length " + std::to_string(n));
      ASSERT_EQ(crc32_fast(0, b.data() + start, n), zlib_crc(0, b.data() + start, n));
    }
}

TEST(Crc32Fast, ChainsAsZlibDoesAtAnySplit) {
  std::mt19937 g(7);
  const size_t lengths[] = {1, 15, 64, 1000, 65537, (1u << 20) + 13};
  for (size_t n : lengths) {
    std::vector<unsigned char> b = random_bytes(n, static_cast<uint32_t>(n));
    uint32_t whole = zlib_crc(0, b.data(), n);
    // A crc carried in from earlier bytes, as the cache reader carries it.
    uint32_t before = zlib_crc(0, reinterpret_cast<const unsigned char *>("prefix"), 6);
    uint32_t after = zlib_crc(before, b.data(), n);
    for (int trial = 0; trial < 20; trial++) {
      size_t k = trial == 0 ? 0 : trial == 1 ? n : g() % (n + 1);
      SCOPED_TRACE("length " + std::to_string(n) + " split at " + std::to_string(k));
      EXPECT_EQ(crc32_fast(crc32_fast(0, b.data(), k), b.data() + k, n - k), whole);
      EXPECT_EQ(crc32_fast(crc32_fast(before, b.data(), k), b.data() + k, n - k), after);
    }
  }
}

}  // namespace
