// Tests of the gzip members the tools write and of the headers taken as
// giving their member's length: the members are standard BGZF that zlib's
// gzip reader (sorvex's) reads as the bytes they hold, and a header is taken
// in BGZF's form from any writer or in the tools' older "SV" form, and in no
// other.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

uint32_t le(const std::string &s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int k = bytes - 1; k >= 0; k--) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
  return v;
}

SizedMember sized_of(const std::string &s) {
  return sized_member(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

std::string random_bytes(size_t n) {
  std::mt19937 g(7);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(g());
  return s;
}

TEST(GzipMembers, AreBgzfThatZlibReads) {
  const size_t m = 0xff00;  // BGZF's most data in a member, as bgzip writes them
  struct Row {
    const char *name;
    std::string plain;
  };
  const Row rows[] = {
      {"none", ""},
      {"one byte", "1"},
      {"a member less one", data_like_bytes(m - 1, 1)},
      {"a member", data_like_bytes(m, 2)},
      {"a member and one", data_like_bytes(m + 1, 3)},
      {"three members and some", data_like_bytes(3 * m + 5, 4)},
      {"bytes that do not compress", random_bytes(2 * m + 9)},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ByteBuffer out;
    ASSERT_TRUE(gzip_members(r.plain.data(), r.plain.size(), out));
    const std::string gz =
        std::string(out.data(), out.size()) +
        std::string(reinterpret_cast<const char *>(bgzf_eof), bgzf_eof_size);
    const std::string path = scratch_dir() + "/m.gz";
    write_file(path, gz);
    bool ok = false;
    EXPECT_EQ(gunzip(path, ok), r.plain);
    EXPECT_TRUE(ok);
    // Each member: BGZF's header to the byte but for the length, which
    // walks the file to its end; at most m bytes in each, all full but the
    // last, then the empty member.
    size_t at = 0, members = 0, data = 0;
    while (at < gz.size()) {
      ASSERT_LE(at + 18, gz.size());
      EXPECT_EQ(gz.substr(at, 16), std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16))
          << "at " << at;
      const size_t length = le(gz, at + 16, 2) + 1;
      ASSERT_LE(at + length, gz.size());
      EXPECT_EQ(sized_of(gz.substr(at)).length, length);
      EXPECT_EQ(sized_of(gz.substr(at)).header, 18u);
      const size_t size = le(gz, at + length - 4, 4);
      EXPECT_LE(size, m);
      if (at + length < gz.size() - bgzf_eof_size) {
        EXPECT_EQ(size, m);
      }
      data += size;
      at += length;
      members++;
    }
    EXPECT_EQ(at, gz.size());
    EXPECT_EQ(data, r.plain.size());
    EXPECT_EQ(members, (r.plain.size() + m - 1) / m + 1);
  }
}

// The header of a member of "abc" with the extra field xlen and the
// subfields given, and the member's length as the header should give it.
std::string member_with(const std::string &subfields, uint32_t &length) {
  const std::string body("\x4b\x4c\x4a\x06\x00", 5);  // "abc", raw deflate
  const std::string trailer("\xc2\x41\x24\x35\x03\0\0\0", 8);
  std::string h("\x1f\x8b\x08\x04\0\0\0\0\0\xff", 10);
  h += static_cast<char>(subfields.size() & 0xff);
  h += static_cast<char>(subfields.size() >> 8);
  length = static_cast<uint32_t>(h.size() + subfields.size() + body.size() + trailer.size());
  return h + subfields + body + trailer;
}

// A subfield of the id and bytes given.
std::string subfield(const char *id, const std::string &bytes) {
  std::string s(id, 2);
  s += static_cast<char>(bytes.size() & 0xff);
  s += static_cast<char>(bytes.size() >> 8);
  return s + bytes;
}

std::string le_bytes(uint32_t v, int n) {
  std::string s;
  for (int k = 0; k < n; k++) s += static_cast<char>((v >> (8 * k)) & 0xff);
  return s;
}

TEST(GzipMembers, OnlyAHeaderThatGivesTheLengthOnceIsTaken) {
  uint32_t length = 0;
  // The BC and SV subfields of a member whose header has subfields of n
  // bytes in all: the length less one, and the length.
  auto bc = [&](size_t n) { return subfield("BC", le_bytes(12 + n + 5 + 8 - 1, 2)); };
  auto sv = [&](size_t n) { return subfield("SV", le_bytes(12 + n + 5 + 8, 4)); };
  struct Row {
    const char *name;
    std::string subfields;
    bool taken;
  };
  const std::string other = subfield("Ap", "xyz");
  const Row rows[] = {
      {"BGZF", bc(6), true},
      {"the tools' older form", sv(8), true},
      {"another subfield first", other + bc(13), true},
      {"another subfield after", bc(13) + other, true},
      {"an empty subfield too", subfield("zz", "") + sv(12), true},
      {"BC twice", bc(12) + bc(12), false},
      {"BC and SV", bc(14) + sv(14), false},
      {"BC of 4 bytes", subfield("BC", le_bytes(12 + 8 + 13 - 1, 4)), false},
      {"SV of 2 bytes", subfield("SV", le_bytes(12 + 6 + 13, 2)), false},
      {"no length", other, false},
      {"no subfields", "", false},
      {"a subfield past the field", bc(6).substr(0, 5), false},
      {"bytes after the last subfield", bc(9) + "abc", false},
      {"a length too short", subfield("BC", le_bytes(12 + 6 + 1, 2)), false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string m = member_with(r.subfields, length);
    SizedMember got = sized_of(m);
    EXPECT_EQ(got.length, r.taken ? length : 0u);
    if (r.taken) {
      EXPECT_EQ(got.header, 12 + r.subfields.size());
    }
  }
  // A length past the longest taken, and the bytes of the header that must
  // be those of a member of only an extra field; time, extra flags and
  // system are the writer's own.
  EXPECT_EQ(sized_of(member_with(subfield("SV", le_bytes(sized_member_max + 1, 4)), length))
                .length,
            0u);
  const std::string good = member_with(bc(6), length);
  struct Byte {
    const char *name;
    size_t at;
    unsigned char value;
    bool taken;
  };
  const Byte bytes[] = {
      {"first magic byte", 0, 0x1e, false}, {"second magic byte", 1, 0x8c, false},
      {"method", 2, 7, false},              {"also a name", 3, 0x0c, false},
      {"a header CRC too", 3, 0x06, false}, {"reserved flag", 3, 0x24, false},
      {"time", 5, 0xa5, true},              {"extra flags", 8, 2, true},
      {"system", 9, 3, true},
  };
  for (const Byte &b : bytes) {
    SCOPED_TRACE(b.name);
    std::string h = good;
    h[b.at] = static_cast<char>(b.value);
    EXPECT_EQ(sized_of(h).length, b.taken ? length : 0u);
  }
  // A header not all at hand is not taken.
  EXPECT_EQ(sized_member(reinterpret_cast<const unsigned char *>(good.data()), 17).length, 0u);
  EXPECT_EQ(sized_member(reinterpret_cast<const unsigned char *>(good.data()), 18).length, length);
}

}  // namespace
