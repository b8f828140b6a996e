// Tests of the inflate that takes sized gzip members on threads: on every
// file, whole or damaged, it hands out what the inflate in turn does, the
// same bytes and the same fault in the same words, with both engines; and it
// takes on its threads exactly the sized members before the first that is
// not one or does not inflate to what its trailer says.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <map>
#include <string>
#include <vector>

#include "gzip_damage.h"
#include "gzip_member.h"
#include "gzip_samples.h"
#include "parallel_inflate.h"
#include "run.h"

using namespace sorvex;

// A worker's allocation that fails: the next array allocation of exactly
// fail_size bytes throws std::bad_alloc, once. The inflated output of a
// member is the one array of that size.
namespace {
std::atomic<size_t> fail_size{0};
}

void *operator new[](std::size_t n) {
  size_t want = n;
  if (n != 0 && fail_size.compare_exchange_strong(want, 0)) throw std::bad_alloc();
  return ::operator new(n);
}
void operator delete[](void *p) noexcept { ::operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { ::operator delete(p); }

namespace {

std::string sized(const std::string &plain) {
  ByteBuffer out;
  EXPECT_TRUE(gzip_members(plain.data(), plain.size(), out));
  return std::string(out.data(), out.size());
}

// The offsets at which the sized members of gz start, and its end.
std::vector<size_t> member_starts(const std::string &gz) {
  std::vector<size_t> v;
  size_t at = 0;
  while (at + sized_member_header <= gz.size()) {
    uint32_t n = sized_member_length(reinterpret_cast<const unsigned char *>(gz.data() + at));
    if (n == 0) break;
    v.push_back(at);
    at += n;
  }
  v.push_back(at);
  return v;
}

struct Read {
  std::string bytes;
  long status = 0;
  InflateFault fault = InflateFault::none;
  std::string error;
  uint64_t parallel = 0;
};

Read read_all(Inflate &in, size_t step) {
  Read r;
  std::string buf(step, '\0');
  for (;;) {
    long n = in.read(&buf[0], step);
    if (n <= 0) {
      r.status = n;
      r.fault = in.fault();
      r.error = in.error();
      // The end again on a later call.
      EXPECT_EQ(in.read(&buf[0], step), n);
      break;
    }
    r.bytes.append(buf.data(), static_cast<size_t>(n));
  }
  return r;
}

Read in_turn(const std::string &path, InflateEngine engine, size_t step) {
  int fd = ::open(path.c_str(), O_RDONLY);
  std::unique_ptr<Inflate> in = open_inflate(fd, engine);
  Read r = read_all(*in, step);
  in.reset();
  ::close(fd);
  return r;
}

Read on_threads(const std::string &path, InflateEngine engine, unsigned threads, size_t step) {
  int fd = ::open(path.c_str(), O_RDONLY);
  ParallelInflate in(fd, engine, threads);
  Read r = read_all(in, step);
  r.parallel = in.members_in_parallel();
  ::close(fd);
  return r;
}

std::string with_byte(std::string s, size_t at, unsigned char xor_with) {
  s[at] = static_cast<char>(s[at] ^ xor_with);
  return s;
}

void put32(std::string &s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) s[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// A complete literal/length code of four symbols, 257 a match of length 3.
const std::map<int, int> four_codes = {{'1', 2}, {'\n', 2}, {256, 2}, {257, 2}};

TEST(ParallelInflate, HandsOutWhatTheInflateInTurnDoes) {
  const std::string a = data_like_bytes(5 * sized_member_input + 777, 1);
  const std::string b = data_like_bytes(sized_member_input / 3, 2);
  const std::string gz = sized(a);                   // six members
  const std::vector<size_t> at = member_starts(gz);  // and the end
  ASSERT_EQ(at.size(), 7u);
  // Member 3's length field, and its body and trailer.
  const size_t length_of_3 = at[3] + 16, body_of_3 = at[3] + sized_member_header + 100;
  const size_t crc_of_3 = at[4] - 8, size_of_3 = at[4] - 4;
  std::string longer = gz, shorter = gz, past_end = gz, too_much = gz;
  put32(too_much, size_of_3, sized_member_max_data + 1);
  put32(longer, length_of_3, static_cast<uint32_t>(at[4] - at[3] + 1));
  put32(shorter, length_of_3, static_cast<uint32_t>(at[4] - at[3] - 1));
  put32(past_end, at[5] + 16, static_cast<uint32_t>(at[6] - at[5] + 5));
  struct Row {
    const char *name;
    std::string file;
    uint64_t parallel;  // members taken on the threads
  };
  const Row rows[] = {
      {"sized members", gz, 6},
      {"one empty sized member", sized(""), 1},
      {"sized, then a plain member, then sized", gz + zlib_member(b, 1) + sized(b), 6},
      {"a plain member first", zlib_member(b, 1) + gz, 0},
      {"not gzip", a, 0},
      {"empty", "", 0},
      {"a damaged deflate stream in the fourth", with_byte(gz, body_of_3, 0x55), 3},
      {"the fourth's CRC wrong", with_byte(gz, crc_of_3, 1), 3},
      {"the fourth's length mod 2^32 wrong", with_byte(gz, size_of_3, 1), 3},
      {"the fourth's length more than a member is taken for", too_much, 3},
      {"the fourth's length field a byte long", longer, 3},
      {"the fourth's length field a byte short", shorter, 3},
      {"the last's length past the end", past_end, 5},
      {"cut short in the last", gz.substr(0, at[6] - 3), 5},
      {"cut short in the last header", gz.substr(0, at[5] + 9), 5},
      {"bytes after the last", gz + "1 1:1\n", 6},
      {"a gzip magic after the last", gz + "\x1f\x8b", 6},
      // Junk that the length counts between a member's deflate data and
      // its trailer: ISA-L may hold up to 7 bytes past the end of the data.
      {"a byte between the last's deflate data and its trailer",
       gz + gzip_of_raw(zlib_raw(b, 6), b, true, std::string(1, '\0')), 6},
      {"3 bytes between", gz + gzip_of_raw(zlib_raw(b, 6), b, true, "abc"), 6},
      {"6 bytes between", gz + gzip_of_raw(zlib_raw(b, 6), b, true, std::string(6, '\0')), 6},
      {"7 bytes between", gz + gzip_of_raw(zlib_raw(b, 6), b, true, std::string(7, '\0')), 6},
      // Codes zlib refuses, and one it takes.
      {"an incomplete literal/length code in the last",
       gz + gzip_of_raw(deflate_dynamic_block({{'1', 2}, {'\n', 2}, {256, 2}}, {{0, 1}, {1, 1}},
                                              "1\n"),
                        "1\n", true),
       6},
      {"an incomplete distance code in the last",
       gz + gzip_of_raw(deflate_dynamic_block(four_codes, {{0, 2}, {1, 2}, {2, 2}}, "1\n"), "1\n",
                        true),
       6},
      {"a last of one distance code of one bit",
       gz + gzip_of_raw(deflate_dynamic_block(four_codes, {{0, 1}}, "1\n"), "1\n", true), 7},
  };
  const std::string path = scratch_dir() + "/in.gz";
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(path, r.file);
    for (InflateEngine engine : {InflateEngine::zlib, fastest_inflate()})
      for (size_t step : {size_t{4093}, size_t{1} << 20}) {
        SCOPED_TRACE(std::string(engine == InflateEngine::zlib ? "zlib" : "fastest") +
                     ", reads of " + std::to_string(step));
        Read want = in_turn(path, engine, step);
        for (unsigned threads : {2u, 5u}) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          Read got = on_threads(path, engine, threads, step);
          EXPECT_TRUE(got.bytes == want.bytes) << got.bytes.size() << " vs " << want.bytes.size();
          EXPECT_EQ(got.status, want.status);
          EXPECT_EQ(got.fault, want.fault);
          EXPECT_EQ(got.error, want.error);
          EXPECT_EQ(got.parallel, r.parallel);
        }
        // One thread is the inflate in turn.
        EXPECT_EQ(on_threads(path, engine, 1, step).parallel, 0u);
      }
  }
}

TEST(ParallelInflate, AFailedReadIsAReadError) {
  // A directory opens but cannot be read: not a regular file, read in turn.
  int fd = ::open(scratch_dir().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ParallelInflate in(fd, fastest_inflate(), 4);
  char buf[16];
  EXPECT_EQ(in.read(buf, sizeof buf), -1);
  EXPECT_EQ(in.fault(), InflateFault::read_error);
  EXPECT_EQ(in.error(), "Is a directory");
  ::close(fd);
}

// A worker that runs out of memory: its read throws std::bad_alloc, and so
// does every later read, never handing out the members that came after it.
TEST(ParallelInflate, AWorkersExceptionComesBackOnEveryLaterRead) {
  const std::string gz = sized(data_like_bytes(6 * sized_member_input, 3));
  const std::string path = scratch_dir() + "/in.gz";
  write_file(path, gz);
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    // A member's output buffer, grown from nothing: its bytes and 4096.
    fail_size = sized_member_input + 4096;
    ParallelInflate in(fd, fastest_inflate(), 3);
    std::string buf(1 << 16, '\0');
    size_t before = 0;  // bytes handed out before the throw
    bool thrown = false;
    for (int k = 0; k < 1000 && !thrown; k++) {
      try {
        long n = in.read(&buf[0], buf.size());
        ASSERT_GT(n, 0) << "ended without the worker's exception";
        before += static_cast<size_t>(n);
      } catch (const std::bad_alloc &) {
        thrown = true;
      }
    }
    ASSERT_TRUE(thrown);
    EXPECT_EQ(fail_size.load(), 0u);
    EXPECT_EQ(before % sized_member_input, 0u);
    for (int k = 0; k < 3; k++) {
      SCOPED_TRACE("later read " + std::to_string(k + 1));
      EXPECT_THROW(in.read(&buf[0], buf.size()), std::bad_alloc);
    }
  }
  fail_size = 0;
  ::close(fd);
}

}  // namespace
