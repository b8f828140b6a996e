// Loading a data set makes no allocation per example: in every form and on
// any number of threads, four times the examples cost only the few more
// allocations of the larger chunks and arrays. The count is taken by this
// program's own operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "data_set.h"
#include "run.h"

using namespace sorvex;

namespace {
std::atomic<long long> allocations{0};
}  // namespace

// Out of line, as the compiler would otherwise see malloc's pointer freed
// through an inlined delete and warn of a mismatch.
__attribute__((noinline)) void *operator new(size_t n) {
  allocations++;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void *operator new[](size_t n) { return operator new(n); }
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void *p, size_t) noexcept { std::free(p); }

namespace {

// n examples of a few pairs each, in the form the name calls for.
std::string write_set(const std::string &dir, const std::string &name, int n) {
  std::string bytes;
  bool binary = name.find(".bin.gz") != std::string::npos;
  for (int k = 0; k < n; k++) {
    int label = k % 3 ? 1 : -1;
    int pairs = 1 + k % 9;
    if (binary) {
      bytes += static_cast<char>(label > 0 ? 1 : 0);
      bytes.append(reinterpret_cast<const char *>(&pairs), 4);
    } else {
      bytes += label > 0 ? "1" : "-1";
    }
    for (int j = 0; j < pairs; j++) {
      int32_t i = 1 + j * 7 + k % 5;
      float v = 0.25f * static_cast<float>(1 + (k + j) % 13);
      if (binary) {
        bytes.append(reinterpret_cast<const char *>(&i), 4);
        bytes.append(reinterpret_cast<const char *>(&v), 4);
      } else {
        bytes += " " + std::to_string(i) + ":" + std::to_string(v);
      }
    }
    if (!binary) bytes += "\n";
  }
  std::string path = dir + "/" + std::to_string(n) + name;
  write_gz(path, bytes);
  return path;
}

long long allocations_of_load(const std::string &path, unsigned threads, size_t &examples) {
  std::ostringstream report;
  DataSet d;
  long long before = allocations.load();
  Failure f = load_data_set(path, LibsvmSyntax(), report, d, threads);
  long long made = allocations.load() - before;
  EXPECT_FALSE(f) << f.msg;
  examples = d.x.size();
  return made;
}

TEST(DataSetAllocations, NoneForEachExample) {
  std::string dir = scratch_dir();
  const int n = 20000;
  for (const char *form : {".dat.gz", ".bin.gz", ".svm"}) {
    std::string small = write_set(dir, form, n), large = write_set(dir, form, 4 * n);
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(form) + " on " + std::to_string(threads) + " threads");
      size_t a = 0, b = 0;
      long long few = allocations_of_load(small, threads, a);
      long long more = allocations_of_load(large, threads, b);
      ASSERT_EQ(a, static_cast<size_t>(n));
      ASSERT_EQ(b, static_cast<size_t>(4 * n));
      // One allocation per example would be 3 n more.
      EXPECT_LT(more - few, n / 100) << few << " allocations for " << n << " examples, " << more
                                     << " for " << 4 * n;
    }
  }
}

}  // namespace
