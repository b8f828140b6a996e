// Tests of the sized gzip members: zlib's gzip reader (sorvex's) reads them
// as the bytes they hold, each header gives its member's length, and a header
// that differs in any byte that matters is not taken for one.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gzip_member.h"
#include "gzip_samples.h"
#include "run.h"

using namespace sorvex;

namespace {

std::string gunzip(const std::string &path, bool &ok) {
  gzFile g = gzopen(path.c_str(), "rb");
  std::string out;
  char buf[1 << 14];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int err = Z_OK;
  gzerror(g, &err);
  ok = n == 0 && err == Z_OK;
  gzclose(g);
  return out;
}

TEST(GzipMembers, ZlibReadsThemAndEachHeaderGivesItsLength) {
  const size_t m = sized_member_input;
  for (size_t n : {size_t{0}, size_t{1}, m - 1, m, m + 1, 3 * m + 5}) {
    SCOPED_TRACE(n);
    std::string plain = data_like_bytes(n, static_cast<uint32_t>(n));
    ByteBuffer out;
    ASSERT_TRUE(gzip_members(plain.data(), plain.size(), out));
    std::string path = scratch_dir() + "/m.gz";
    write_file(path, std::string(out.data(), out.size()));
    bool ok = false;
    EXPECT_EQ(gunzip(path, ok), plain);
    EXPECT_TRUE(ok);
    // The lengths walk the file from member to member to its end.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(out.data());
    size_t at = 0, members = 0;
    while (at + sized_member_header <= out.size()) {
      uint32_t length = sized_member_length(p + at);
      ASSERT_GT(length, 0u) << "at " << at;
      at += length;
      members++;
    }
    EXPECT_EQ(at, out.size());
    EXPECT_EQ(members, n == 0 ? 1 : (n + m - 1) / m);
  }
}

TEST(GzipMembers, OnlyTheirOwnHeaderIsTaken) {
  ByteBuffer out;
  ASSERT_TRUE(gzip_members("abc", 3, out));
  const std::string good(out.data(), sized_member_header);
  uint32_t length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(sized_member_length(reinterpret_cast<const unsigned char *>(good.data())), length);
  struct Row {
    const char *name;
    size_t at;
    unsigned char byte;
  };
  const Row rows[] = {
      {"first magic byte", 0, 0x1e},  {"second magic byte", 1, 0x8c},
      {"method", 2, 7},               {"also a name", 3, 0x0c},
      {"a header CRC too", 3, 0x06},  {"reserved flag", 3, 0x24},
      {"longer extra field", 10, 12}, {"extra field over 255", 11, 1},
      {"other subfield", 12, 'T'},    {"other subfield id", 13, 'W'},
      {"longer subfield", 14, 8},     {"subfield over 255", 15, 1},
      {"length too short", 16, 29},   {"length past the largest", 18, 0x10},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string h = good;
    if (r.at == 16) h[17] = h[18] = h[19] = 0;
    h[r.at] = static_cast<char>(r.byte);
    EXPECT_EQ(sized_member_length(reinterpret_cast<const unsigned char *>(h.data())), 0u);
  }
  // Time, extra flags and system are the writer's own.
  std::string h = good;
  for (size_t k = 4; k < 10; k++) h[k] = static_cast<char>(0xa5);
  EXPECT_EQ(sized_member_length(reinterpret_cast<const unsigned char *>(h.data())), length);
}

}  // namespace
