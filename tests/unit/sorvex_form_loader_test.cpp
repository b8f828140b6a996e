// The loader's share of a file (EveryNth): the examples of the indices it
// keeps, appended after what the store held, for any thread count and piece
// size, and the whole load's message where the file goes bad.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bits.h"
#include "example_store.h"
#include "run.h"
#include "sorvex_form_loader.h"

using namespace sorvex;

namespace {

std::string le32(uint32_t x) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[static_cast<size_t>(k)] = static_cast<char>((x >> (8 * k)) & 0xff);
  return s;
}

// n examples, example k with k % 5 pairs, in text (with blank lines, which
// hold no example) or binary form.
std::string records(int n, bool binary) {
  std::string s;
  for (int k = 0; k < n; k++) {
    int pairs = k % 5;
    if (binary) {
      s += static_cast<char>(k % 3 ? 1 : -1);
      s += le32(static_cast<uint32_t>(pairs));
      for (int j = 0; j < pairs; j++) {
        float v = static_cast<float>(k) + 0.25f * static_cast<float>(j);
        uint32_t b = bits(v);
        s += le32(static_cast<uint32_t>(3 * j + 1)) + le32(b);
      }
    } else {
      s += k % 3 ? "1" : "-1";
      for (int j = 0; j < pairs; j++)
        s += " " + std::to_string(3 * j + 1) + ":" + std::to_string(k) + "." + std::to_string(25 * j);
      s += k % 7 == 0 ? "\n\n" : "\n";
    }
  }
  return s;
}

// Empty when example k of a is example j of b, bit for bit.
std::string differ(const ExampleStore &a, size_t k, const ExampleStore &b, size_t j) {
  std::string at = "example " + std::to_string(k) + ": ";
  if (a.label(k) != b.label(j)) return at + "labels differ";
  if (a.npairs(k) != b.npairs(j)) return at + "pair counts differ";
  for (int p = 0; p <= a.npairs(k); p++)
    if (a.pairs(k)[p].i != b.pairs(j)[p].i ||
        (p < a.npairs(k) && bits(a.pairs(k)[p].v) != bits(b.pairs(j)[p].v)))
      return at + "pair " + std::to_string(p) + " differs";
  return "";
}

TEST(SorvexFormLoader, AShareIsTheExamplesOfItsIndicesAppended) {
  const std::string dir = scratch_dir();
  for (bool binary : {false, true}) {
    for (bool bad : {false, true}) {
      std::string path = dir + (binary ? "/share.bin.gz" : "/share.dat.gz");
      std::string bytes = records(3000, binary);
      // Past the middle, a record that does not read: a label 5, or a
      // count of pairs past the end.
      if (bad) bytes += binary ? std::string(1, '\1') + le32(1000) : "5 1:1\n";
      if (bad) bytes += records(100, binary);
      write_gz(path, bytes);
      std::string whole_error;
      ExampleStore whole;
      LoadOutcome w = load_sorvex_form(path, binary, 1, whole, whole_error);
      ASSERT_EQ(w, bad ? LoadOutcome::bad_data : LoadOutcome::loaded) << whole_error;
      ASSERT_EQ(whole.size(), 3000u);
      const struct {
        uint64_t first, every;
      } shares[] = {{0, 1}, {0, 3}, {2, 3}, {6, 7}, {0, 5000}};
      for (const auto &share : shares) {
        for (unsigned threads : {1u, 4u}) {
          for (size_t piece : {size_t{512}, ChunkReader::chunk_bytes}) {
            SCOPED_TRACE(std::string(binary ? "binary" : "text") + (bad ? ", bad" : "") + ", " +
                         std::to_string(share.first) + " of every " +
                         std::to_string(share.every) + ", " + std::to_string(threads) +
                         " threads, pieces of " + std::to_string(piece));
            ExampleStore t;
            const SVector::Pair held[] = {{7, 2.5f}};
            t.add(1, held, 1);
            std::string error;
            LoadOutcome o = append_sorvex_form(path, binary, threads,
                                               EveryNth{share.first, share.every}, t, error, piece);
            EXPECT_EQ(o, w);
            EXPECT_EQ(error, whole_error);
            ASSERT_GE(t.size(), 1u);
            EXPECT_EQ(t.npairs(0), 1);
            size_t j = 1;
            for (size_t k = share.first; k < whole.size(); k += share.every, j++) {
              ASSERT_LT(j, t.size()) << "example " << k << " missing";
              ASSERT_EQ(differ(whole, k, t, j), "");
            }
            EXPECT_EQ(j, t.size());
          }
        }
      }
    }
  }
}

}  // namespace
