// The memory the readers take while they read one vector: it must follow
// what the vector will hold, not how many pairs the line writes or what a
// count in the data claims; and the loader's allocations per example. Every
// allocation of this program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run.h"
#include "sorvex2.h"
#include "vectors.h"

namespace {

std::atomic<long long> in_use{0};
std::atomic<long long> allocations{0};
std::atomic<long long> peak{0};

// Each block starts with its size, so that a free knows what it returns.
constexpr size_t kHeader = alignof(std::max_align_t);

void *counted_alloc(size_t n) {
  void *p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  std::memcpy(p, &n, sizeof n);
  allocations++;
  long long now = in_use += static_cast<long long>(n);
  for (long long seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return static_cast<char *>(p) + kHeader;
}

void counted_free(void *q) {
  if (!q) return;
  void *p = static_cast<char *>(q) - kHeader;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  in_use -= static_cast<long long>(n);
  std::free(p);
}

// The most bytes held at once during f, beyond those held before it. f runs
// on a thread of its own, so that no buffer a reader keeps per thread is left
// over from an earlier call.
long long peak_bytes_of(const std::function<void()> &f) {
  long long before = in_use;
  peak = before;
  std::thread(f).join();
  return peak - before;
}

std::string le32(uint32_t x) { return std::string(reinterpret_cast<const char *>(&x), 4); }

std::string repeated(const std::string &pair, int n) {
  std::string s;
  s.reserve(pair.size() * n + 1);
  for (int k = 0; k < n; k++) s += pair;
  return s + "\n";
}

}  // namespace

void *operator new(size_t n) { return counted_alloc(n); }
void *operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void *p) noexcept { counted_free(p); }
void operator delete[](void *p) noexcept { counted_free(p); }
void operator delete(void *p, size_t) noexcept { counted_free(p); }
void operator delete[](void *p, size_t) noexcept { counted_free(p); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
  try {
    return counted_alloc(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p, const std::nothrow_t &) noexcept { counted_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { counted_free(p); }

namespace {

TEST(ReaderMemoryTest, PeakFollowsThePairsHeld) {
  // 2e6 pairs written, 16 MB as (index, double) and 32 MB at the peak of a
  // growing array; each vector here holds at most 1000 pairs.
  const int n = 2000000;
  std::string cycling;
  for (int k = 0; k < n; k++) cycling += ' ' + std::to_string(999 - k % 1000) + ":1";
  cycling += '\n';
  std::string zeros;  // the pairs come and go again
  for (int k = 0; k < n; k++) zeros += ' ' + std::to_string(k % 1000) + (k % 2000 < 1000 ? ":1" : ":0");
  zeros += '\n';
  struct Row {
    const char *name;
    std::string bytes;
    bool dense;
    bool binary;
    int held;
  };
  const std::vector<Row> rows = {
      {"sparse text, one pair repeated", repeated(" 0:1", n), false, false, 1},
      {"dense text, one pair repeated", repeated(" 0:1", n), true, false, 1},
      {"sparse text, 1000 indices in turn, decreasing", cycling, false, false, 1000},
      {"dense text, 1000 indices in turn, decreasing", cycling, true, false, 1000},
      {"sparse text, pairs set and removed", zeros, false, false, 0},
      {"dense binary, a count far past the data", le32(500000000) + le32(0x3f800000u), true, true,
       1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::istringstream in(r.bytes);
    SVector s;
    FVector d;
    long long bytes = peak_bytes_of([&] {
      if (r.dense && r.binary)
        d.load(in);
      else if (r.dense)
        in >> d;
      else
        in >> s;
    });
    EXPECT_LE(bytes, 256 * 1024);
    if (r.dense) {
      EXPECT_EQ(d.size(), r.held);
    } else {
      EXPECT_EQ(s.npairs(), r.held);
    }
  }
}

// Each example costs its representation and its pair array, nothing more:
// an empty vector shares one end marker, and the pairs are collected in a
// buffer kept between examples. A few allocations belong to the file.
TEST(ReaderMemoryTest, LoadingAllocatesTwicePerExample) {
  const int n = 3000;
  std::string text, binary;
  for (int k = 0; k < n; k++) {
    std::string line = k % 2 ? "-1" : "+1";
    binary += static_cast<char>(k % 2 ? 0 : 1);
    int count = k % 7 == 0 ? 0 : 1 + k % 90;
    binary.append(reinterpret_cast<const char *>(&count), 4);
    for (int j = 0; j < count; j++) {
      int i = (k * 31 + j * 977) % 47152;
      float v = 0.125f * static_cast<float>(j + 1);
      line += ' ' + std::to_string(i) + ':' + std::to_string(v);
      binary.append(reinterpret_cast<const char *>(&i), 4);
      binary.append(reinterpret_cast<const char *>(&v), 4);
    }
    text += line + (k % 3 ? "\n" : "\r\n");
  }
  const std::string dir = scratch_dir();
  write_gz(dir + "/set.dat.gz", text);
  write_gz(dir + "/set.bin.gz", binary);
  for (const char *name : {"/set.dat.gz", "/set.bin.gz"}) {
    SCOPED_TRACE(name);
    const std::string path = dir + name;
    xvec_t x;
    yvec_t y;
    x.reserve(n);
    y.reserve(n);
    load(path.c_str(), x, y);  // the readers' buffers are made here
    x.clear();
    y.clear();
    const long long before = allocations;
    load(path.c_str(), x, y);
    const long long made = allocations - before;
    ASSERT_EQ(x.size(), static_cast<size_t>(n));
    EXPECT_LE(made, 2LL * n + 8);
  }
}

}  // namespace
