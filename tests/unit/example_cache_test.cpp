// The example cache: examples read back bit for bit as written, and every
// kind of stale or damaged cache refused (at open) or failed (at the end of
// the pass whose checksum does not match), never read as if it were whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <climits>
#include <cmath>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "example_cache.h"
#include "run.h"

using namespace sorvex;

namespace {

struct Example {
  double y;
  SVector x;
};

std::vector<Example> sample() {
  std::vector<Example> e(4);
  e[0].y = 1;
  e[0].x.set(3, 0.25);
  e[0].x.set(70000, -1e-30);
  e[1].y = -1;  // no pair at all
  e[2].y = 3.5;
  for (int i = 0; i < 500; i++) e[2].x.set(2 * i, std::ldexp(1.0, i % 60 - 30));
  e[3].y = -0.0;
  e[3].x.set(0, 7);
  return e;
}

// The key of the file at path as a first pass takes it, held open.
Failure key_of(const std::string &path, const std::string &options, CacheKey &key) {
  HeldFile f;
  std::string error;
  if (!f.open(path, error)) return Failure(10, error);
  return source_key(f, path, options, key);
}

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

class ExampleCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir();
    source = dir + "/train.txt";
    cache = dir + "/train.cache";
    write_file(source, "some source bytes\n");
    ASSERT_FALSE(key_of(source, "libsvm shift=0", key));
  }

  void write_cache(const std::vector<Example> &examples) {
    CacheWriter w(cache);
    ASSERT_FALSE(w.begin(key));
    for (const Example &e : examples) ASSERT_FALSE(w.add(e.y, e.x));
    ASSERT_FALSE(w.finish());
  }

  bool ahead = false;  // the body read on a thread of its own

  // Reads the cache to its end; error is the stream's at the end.
  std::vector<Example> read_cache(std::string &error) {
    std::vector<Example> got;
    std::string reason;
    std::unique_ptr<ExampleStream> s = open_cache(cache, key, reason, ahead);
    if (!s) {
      error = "refused: " + reason;
      return got;
    }
    Example e;
    while (s->next(e.y, e.x)) got.push_back(e);
    error = s->error();
    return got;
  }

  // The same through next_pairs(), each example's lent pairs made a vector.
  std::vector<Example> read_cache_pairs(std::string &error) {
    std::vector<Example> got;
    std::string reason;
    std::unique_ptr<ExampleStream> s = open_cache(cache, key, reason, ahead);
    if (!s) {
      error = "refused: " + reason;
      return got;
    }
    double y;
    const SVector::Pair *p;
    size_t n;
    while (s->next_pairs(y, p, n)) {
      Example e;
      e.y = y;
      for (size_t k = 0; k < n; k++) e.x.set(p[k].i, p[k].v);
      got.push_back(e);
    }
    error = s->error();
    return got;
  }

  size_t header_size() const { return 8 + 4 + 7 * 8 + 4 + 4 + key.options.size(); }

  // Writes the cache bytes b with the trailer's checksum made right for
  // their body, as if the writer had written them.
  void write_with_checksum(std::string b) {
    size_t body = b.size() - header_size() - 28;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(&b[header_size()]), static_cast<uInt>(body)));
    std::memcpy(&b[b.size() - 28 + 16], &crc, 4);
    write_file(cache, b);
  }

 public:
  std::string dir, source, cache;
  CacheKey key;
};

void expect_same(const std::vector<Example> &got, const std::vector<Example> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::signbit(got[k].y), std::signbit(want[k].y));
    EXPECT_EQ(got[k].y, want[k].y);
    EXPECT_EQ(got[k].x.size(), want[k].x.size());
    ASSERT_EQ(got[k].x.npairs(), want[k].x.npairs());
    const SVector::Pair *p = got[k].x, *q = want[k].x;
    for (int j = 0; j < want[k].x.npairs(); j++) {
      EXPECT_EQ(p[j].i, q[j].i);
      EXPECT_EQ(bits(p[j].v), bits(q[j].v));
    }
  }
}

TEST_F(ExampleCacheTest, ReadsBackBitForBitTwice) {
  std::vector<Example> want = sample();
  write_cache(want);
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    std::string error;
    std::vector<Example> got = read_cache(error);
    EXPECT_EQ(error, "");
    expect_same(got, want);
  }
}

// The records at their offsets, in any order (a shuffle's), read back bit
// for bit; offsets of a damaged body are not given, and a record that would
// lie past the body is an error.
TEST_F(ExampleCacheTest, RecordsReadAtTheirOffsetsInAnyOrder) {
  std::vector<Example> written = sample();
  write_cache(written);
  std::vector<uint64_t> offsets;
  ASSERT_FALSE(cache_offsets(cache, key, offsets));
  ASSERT_EQ(offsets.size(), written.size());
  const std::vector<size_t> order = {2, 0, 3, 1, 2};
  std::vector<uint64_t> at;
  std::vector<Example> want;
  for (size_t k : order) {
    at.push_back(offsets[k]);
    want.push_back(written[k]);
  }
  std::string reason;
  std::unique_ptr<ExampleStream> s = open_cache_at(cache, key, at, reason);
  ASSERT_TRUE(s) << reason;
  std::vector<Example> got;
  Example e;
  while (s->next(e.y, e.x)) got.push_back(e);
  EXPECT_EQ(s->error(), "");
  expect_same(got, want);

  std::string whole = read_file(cache);
  // Past the body, and a record's head that would run past it.
  for (uint64_t bad : {static_cast<uint64_t>(whole.size()), uint64_t{whole.size() - 28 - 4}}) {
    SCOPED_TRACE(bad);
    std::vector<uint64_t> wrong = {offsets[0], bad};
    s = open_cache_at(cache, key, wrong, reason);
    ASSERT_TRUE(s) << reason;
    EXPECT_TRUE(s->next(e.y, e.x));
    EXPECT_FALSE(s->next(e.y, e.x));
    EXPECT_NE(s->error().find(cache + ": the cache is damaged: record 2"), std::string::npos)
        << s->error();
  }
  std::string b = whole;
  b[offsets[1] + 2] = static_cast<char>(b[offsets[1] + 2] ^ 1);
  write_file(cache, b);
  Failure f = cache_offsets(cache, key, offsets);
  EXPECT_NE(f.msg.find("the checksum does not match"), std::string::npos) << f.msg;
  EXPECT_EQ(open_cache_at(cache, CacheKey(), at, reason), nullptr);
}

TEST_F(ExampleCacheTest, AnEmptyCacheReadsAsNoExample) {
  write_cache({});
  std::string error;
  EXPECT_TRUE(read_cache(error).empty());
  EXPECT_EQ(error, "");
}

TEST_F(ExampleCacheTest, AnUnfinishedCacheLeavesNoFile) {
  {
    CacheWriter w(cache);
    ASSERT_FALSE(w.begin(key));
    ASSERT_FALSE(w.add(1, SVector()));
  }
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"train.txt"});
}

// A cache made from another source, other options, or cut, grown or
// overwritten is refused when opened, with the reason.
TEST_F(ExampleCacheTest, StaleOrMisshapenCachesAreRefused) {
  struct Case {
    const char *name;
    void (*change)(ExampleCacheTest &);
    const char *reason;
  };
  const Case cases[] = {
      {"source grown", [](ExampleCacheTest &t) { write_file(t.source, "other, longer source\n"); },
       "another file"},
      {"source touched",
       [](ExampleCacheTest &t) {
         struct timeval tv[2] = {{1000, 0}, {1000, 0}};
         utimes(t.source.c_str(), tv);
       },
       "another file"},
      {"source replaced by another file",
       [](ExampleCacheTest &t) {
         std::string other = t.dir + "/other.txt";
         write_file(other, "some source bytes\n");
         struct stat st;
         stat(t.source.c_str(), &st);
         struct timespec ts[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, other.c_str(), ts, 0);
         rename(other.c_str(), t.source.c_str());
       },
       "another file"},
      {"source edited in place, its times put back",
       [](ExampleCacheTest &t) {
         struct stat st;
         stat(t.source.c_str(), &st);
         write_file(t.source, "some SOURCE bytes\n");
         struct timespec ts[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, t.source.c_str(), ts, 0);
       },
       "another file"},
      {"other options", [](ExampleCacheTest &t) { t.key.options = "libsvm shift=1"; }, "options"},
      {"cut short",
       [](ExampleCacheTest &t) {
         std::string b = read_file(t.cache);
         write_file(t.cache, b.substr(0, b.size() - 5));
       },
       "trailer"},
      {"a byte dropped from the body",
       [](ExampleCacheTest &t) {
         std::string b = read_file(t.cache);
         write_file(t.cache, b.erase(b.size() / 2, 1));
       },
       "size does not match"},
      {"a byte more", [](ExampleCacheTest &t) { write_file(t.cache, read_file(t.cache) + "x"); },
       "trailer"},
      {"not a cache", [](ExampleCacheTest &t) { write_file(t.cache, std::string(200, 'a')); },
       "not a cache"},
      {"empty", [](ExampleCacheTest &t) { write_file(t.cache, ""); }, "shorter"},
      {"missing", [](ExampleCacheTest &t) { std::remove(t.cache.c_str()); }, "no cache"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(source, "some source bytes\n");
    ASSERT_FALSE(key_of(source, "libsvm shift=0", key));
    write_cache(sample());
    c.change(*this);
    if (std::string(c.name).rfind("source", 0) == 0) {
      ASSERT_FALSE(key_of(source, "libsvm shift=0", key));
    }
    std::string error;
    EXPECT_TRUE(read_cache(error).empty());
    EXPECT_NE(error.find("refused: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A changed byte anywhere in the body leaves the size as it was: the pass
// reads on and ends with the checksum's (or the record's) failure.
TEST_F(ExampleCacheTest, ABodyByteChangedFailsThePass) {
  write_cache(sample());
  std::string whole = read_file(cache);
  size_t header = header_size();
  size_t body = whole.size() - header - 28;
  for (size_t at : {header, header + 5, header + 12 + 3, header + body / 2, header + body - 1})
    for (bool a : {false, true}) {
      SCOPED_TRACE(std::to_string(at) + (a ? " ahead" : ""));
      ahead = a;
      std::string b = whole;
      b[at] = static_cast<char>(b[at] ^ 0x10);
      write_file(cache, b);
      std::string error;
      read_cache(error);
      EXPECT_NE(error.find(cache + ": the cache is damaged: "), std::string::npos) << error;
    }
}

// A body of many read blocks, with records across their edges and one
// larger than a block, reads back bit for bit by either call, each record's
// offset where it lies; a byte changed in a later block fails the pass.
TEST_F(ExampleCacheTest, ABodyOfManyBlocksReadsBackBitForBit) {
  std::mt19937 g(3);
  std::vector<Example> want(4000);
  for (size_t k = 0; k < want.size(); k++) {
    want[k].y = k % 3 ? 1 : -1;
    int n = k == 1700 ? 300000 : static_cast<int>(g() % 300);
    for (int j = 0; j < n; j++)
      want[k].x.set(3 * j + static_cast<int>(g() % 3), static_cast<double>(g() % 1000 + 1) / 7);
  }
  write_cache(want);
  std::string error;
  for (bool a : {false, true}) {
    SCOPED_TRACE(a ? "ahead" : "here");
    ahead = a;
    expect_same(read_cache(error), want);
    EXPECT_EQ(error, "");
    expect_same(read_cache_pairs(error), want);
    EXPECT_EQ(error, "");
  }
  ahead = false;

  std::vector<uint64_t> offsets;
  ASSERT_FALSE(cache_offsets(cache, key, offsets));
  ASSERT_EQ(offsets.size(), want.size());
  uint64_t at = header_size();
  for (size_t k = 0; k < want.size(); k++) {
    ASSERT_EQ(offsets[k], at) << k;
    at += 12 + 8 * static_cast<uint64_t>(want[k].x.npairs());
  }

  std::string whole = read_file(cache);
  whole[offsets.back()] ^= 0x10;  // the last label's lowest byte
  write_file(cache, whole);
  for (bool a : {false, true}) {
    ahead = a;
    read_cache_pairs(error);
    EXPECT_NE(error.find(cache + ": the cache is damaged: the checksum does not match"),
              std::string::npos)
        << error;
  }
}

// Pairs that the writer never writes, in a body whose checksum is right, are
// not lent: out of order, repeated, negative or INT_MAX indices, and a
// count past the body, each a damage at that record.
TEST_F(ExampleCacheTest, PairsNotAsWrittenAreNotLent) {
  struct Case {
    const char *name;
    int pair;       // of the second record (3 pairs) whose index is set
    int32_t index;  // or, for pair -1, the record's count
    const char *why;
  };
  const Case cases[] = {
      {"out of order", 2, 1, "a record does not read"},
      {"repeated", 1, 1, "a record does not read"},
      {"negative", 0, -5, "a record does not read"},
      {"INT_MAX", 2, INT_MAX, "a record does not read"},
      {"count past the body", -1, 1 << 28, "a record runs past the body"},
      {"negative count", -1, -1, "a record runs past the body"},
  };
  std::vector<Example> written(3);
  for (Example &e : written) {
    e.y = 1;
    for (int i : {1, 4, 9}) e.x.set(i, 0.5);
  }
  write_cache(written);
  const std::string whole = read_file(cache);
  const size_t second = header_size() + 12 + 3 * 8;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = whole;
    size_t at = c.pair < 0 ? second + 8 : second + 12 + 8 * static_cast<size_t>(c.pair);
    std::memcpy(&b[at], &c.index, 4);
    write_with_checksum(b);
    std::string error;
    EXPECT_EQ(read_cache_pairs(error).size(), 1u);
    EXPECT_EQ(error, cache + ": the cache is damaged: " + c.why);
  }
}

// Records read at their offsets lend their pairs too, also one longer than
// a single read takes; pairs out of order there are not lent.
TEST_F(ExampleCacheTest, RecordsAtTheirOffsetsLendTheirPairs) {
  std::vector<Example> written = sample();
  written.push_back(Example{-1, SVector()});
  for (int i = 0; i < 2000; i++) written.back().x.set(5 * i + 1, 0.125 * (i % 9 + 1));
  write_cache(written);
  std::vector<uint64_t> offsets;
  ASSERT_FALSE(cache_offsets(cache, key, offsets));
  ASSERT_EQ(offsets.size(), written.size());
  std::vector<uint64_t> at;
  std::vector<Example> want;
  for (size_t k : {4, 2, 0, 3, 1, 4}) {
    at.push_back(offsets[k]);
    want.push_back(written[k]);
  }
  auto read_at = [&](std::string &error) {
    std::vector<Example> got;
    std::string reason;
    std::unique_ptr<ExampleStream> s = open_cache_at(cache, key, at, reason);
    EXPECT_TRUE(s) << reason;
    if (!s) return got;
    double y;
    const SVector::Pair *p;
    size_t n;
    while (s->next_pairs(y, p, n)) {
      Example e;
      e.y = y;
      for (size_t k = 0; k < n; k++) e.x.set(p[k].i, p[k].v);
      got.push_back(e);
    }
    error = s->error();
    return got;
  };
  std::string error;
  expect_same(read_at(error), want);
  EXPECT_EQ(error, "");

  std::string b = read_file(cache);
  int32_t before = 0;  // the index of written[2]'s second pair, below its first
  std::memcpy(&b[offsets[2] + 12 + 8], &before, 4);
  write_with_checksum(b);
  EXPECT_EQ(read_at(error).size(), 1u);
  EXPECT_EQ(error, cache + ": the cache is damaged: record 2 of the shuffle does not read");
}

}  // namespace
