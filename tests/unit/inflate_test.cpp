// Tests of the tools' inflate: both engines give zlib's gzip reader's bytes
// on every input it reads whole, zlib's words for damage, and an error where
// zlib's reader ignores bytes after the last member, each fault told apart.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gzip_damage.h"
#include "gzip_samples.h"
#include "inflate.h"
#include "run.h"

using namespace sorvex;

namespace {

struct Read {
  std::string bytes;
  bool failed = false;
  std::string error;
  InflateFault fault = InflateFault::none;
};

Read with_engine(const std::string &path, InflateEngine engine, size_t piece) {
  Read r;
  int fd = ::open(path.c_str(), O_RDONLY);
  std::unique_ptr<Inflate> in = open_inflate(fd, engine);
  std::string buf(piece, '\0');
  for (;;) {
    long n = in->read(&buf[0], piece);
    if (n < 0) {
      r.failed = true;
      r.error = in->error();
      r.fault = in->fault();
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

Read with_gzread(const std::string &path) {
  Read r;
  gzFile g = gzopen(path.c_str(), "rb");
  char buf[4096];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) r.bytes.append(buf, static_cast<size_t>(n));
  int err = Z_OK;
  const char *m = gzerror(g, &err);
  if (n < 0 || (err != Z_OK)) {
    r.failed = true;
    r.error = m;
    // zlib names the file in its message.
    size_t colon = r.error.find(": ");
    if (colon != std::string::npos) r.error.erase(0, colon + 2);
  }
  gzclose(g);
  return r;
}

struct Case {
  const char *name;
  std::string file;
  enum { same, trailing } expect;
  std::string members;   // for trailing: what the members hold
  std::string after;     // and the bytes after them
};

// A complete literal/length code of four symbols, 257 a match of length 3.
const std::map<int, int> four_codes = {{'1', 2}, {'\n', 2}, {256, 2}, {257, 2}};

std::vector<Case> cases() {
  std::string a = data_like_text(3000, 1), b = data_like_text(10, 2),
              c = data_like_text(40000, 3);
  std::vector<Case> v = {
      {"empty", "", Case::same, "", ""},
      {"plain text", a, Case::same, "", ""},
      {"one byte", "\x1f", Case::same, "", ""},
      {"plain text that opens with the first magic byte", "\x1f" + a, Case::same, "", ""},
      {"one member", zlib_member(a, 6), Case::same, "", ""},
      {"stored member", zlib_member(a, 0), Case::same, "", ""},
      {"an empty member", zlib_member("", 6), Case::same, "", ""},
      {"three members", zlib_member(a, 1) + zlib_member(b, 9) + zlib_member(c, 6), Case::same,
       "", ""},
      {"a large member", zlib_member(c, 1), Case::same, "", ""},
      {"text after a member", zlib_member(a, 6) + b, Case::trailing, a, b},
      {"one byte after a member", zlib_member(a, 6) + "x", Case::trailing, a, "x"},
      {"zeros after two members", zlib_member(a, 6) + zlib_member(b, 6) + std::string(100, '\0'),
       Case::trailing, a + b, std::string(100, '\0')},
      // Incomplete codes that zlib takes: one code of one bit.
      {"a literal/length code of one code", gzip_of_raw(deflate_dynamic_block({{256, 1}}, {}, ""), ""),
       Case::same, "", ""},
      {"a distance code of one code",
       gzip_of_raw(deflate_dynamic_block(four_codes, {{0, 1}}, "1\n1\n"), "1\n1\n"), Case::same, "",
       ""},
  };
  return v;
}

TEST(Inflate, BothEnginesReadWhatZlibsReaderReads) {
  std::string d = scratch_dir();
  for (const Case &c : cases()) {
    std::string path = d + "/in";
    write_file(path, c.file);
    Read want = with_gzread(path);
    ASSERT_FALSE(want.failed) << c.name << ": " << want.error;
    for (InflateEngine e : {InflateEngine::zlib, fastest_inflate()})
      for (size_t piece : {size_t(1), size_t(7), size_t(1 << 16), size_t(3 << 20)}) {
        // Reads of a few bytes are slow: of small data only.
        if (piece * (64 << 10) < want.bytes.size() / 2) continue;
        SCOPED_TRACE(std::string(c.name) + (e == InflateEngine::isal ? " isal " : " zlib ") +
                     std::to_string(piece));
        Read got = with_engine(path, e, piece);
        if (c.expect == Case::same) {
          EXPECT_FALSE(got.failed) << got.error;
          EXPECT_EQ(got.fault, InflateFault::none);
          EXPECT_TRUE(got.bytes == want.bytes);
        } else {
          // zlib's reader stops quietly after the members; the tools do not.
          EXPECT_TRUE(want.bytes == c.members);
          EXPECT_TRUE(got.failed);
          EXPECT_EQ(got.error, "data at offset " + std::to_string(c.file.size() - c.after.size()) +
                                   ", after the end of the gzip data, is not a gzip member");
          EXPECT_EQ(got.fault, InflateFault::trailing_data);
          EXPECT_TRUE(got.bytes == c.members);
        }
      }
  }
}

// Cut short or damaged: zlib's words, the same from both engines, and the
// data before the damage handed out, exactly as zlib's inflate gives it.
TEST(Inflate, DamageIsToldInZlibsWords) {
  std::string d = scratch_dir(), path = d + "/in";
  std::string a = data_like_text(20000, 4), whole = zlib_member(a, 6) + zlib_member(a, 1);
  std::vector<std::string> damaged;
  for (size_t cut : {size_t(5), size_t(11), whole.size() / 3, whole.size() / 2,
                     whole.size() - 9, whole.size() - 1})
    damaged.push_back(whole.substr(0, cut));
  for (size_t at : {size_t(3), size_t(12), whole.size() / 5, whole.size() / 2 + 17,
                    whole.size() - 6, whole.size() - 2}) {
    std::string f = whole;
    f[at] = static_cast<char>(f[at] ^ 0x55);
    damaged.push_back(f);
  }
  // A reserved flag bit set in the header, which zlib refuses.
  damaged.push_back(whole);
  damaged.back()[3] = '\x80';
  // A member that copies from before the start of its data (zlib: "invalid
  // distance too far back"), for which ISA-L writes bytes that zlib refuses.
  damaged.push_back(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x63\x60\x64\x60"
                                "\x60\x00\x61\x25\x03\x01\x68\x65\x20\x6c\x61\x62\x65\x6c"
                                "\x20\x69\x73\x20\x6e\x30\x00\x00\x00\x00\x00",
                                39));
  // Incomplete codes of a dynamic block, which ISA-L takes where the data
  // do not use what they leave out (zlib: "invalid literal/lengths set",
  // "invalid distances set"); one over-subscribed.
  damaged.push_back(
      gzip_of_raw(deflate_dynamic_block({{'1', 2}, {'\n', 2}, {256, 2}}, {{0, 1}, {1, 1}}, "1\n"),
                  "1\n"));
  damaged.push_back(
      gzip_of_raw(deflate_dynamic_block(four_codes, {{0, 2}, {1, 2}, {2, 2}}, "1\n"), "1\n"));
  damaged.push_back(
      gzip_of_raw(deflate_dynamic_block(four_codes, {{0, 1}, {1, 1}, {2, 1}}, "1\n"), "1\n"));
  // Data whose damage ISA-L meets with zlib's bytes still to come from bits
  // zlib holds at the end of the file: the same words for any size of read.
  damaged.push_back(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03\x45\x51\x41\x92"
                                "\xc4\x20\x10\xba\xcf\x2b\xfc\xc0\x4c\x49\xb7\x9a\x84\xff"
                                "\x3f\x6c\x41\xa3\x7b\x49\x55\x0a\x68\x10\xbe\x28\x95\xf5"
                                "\x57\xcb\xa5\x6f\xff\xa0\x80\xf8\xa1\xdc\xf3\xef\x8b\x12"
                                "\xc1\x00\x03\xda\x96",
                                61));
  for (size_t k = 0; k < damaged.size(); k++)
    // Reads of a few bytes are slow: of the small cases only.
    for (size_t piece : {damaged[k].size() < 4096 ? size_t(8) : size_t(4099), size_t(1) << 16}) {
    SCOPED_TRACE("case " + std::to_string(k) + ", reads of " + std::to_string(piece));
    write_file(path, damaged[k]);
    Read want = with_gzread(path);
    Read z = with_engine(path, InflateEngine::zlib, piece);
    Read fast = with_engine(path, fastest_inflate(), piece);
    EXPECT_TRUE(want.failed);
    EXPECT_TRUE(z.failed);
    EXPECT_TRUE(fast.failed);
    EXPECT_EQ(z.error, want.error);
    EXPECT_EQ(fast.error, want.error);
    // Data cut short is told from damage, as the reader words them apart.
    InflateFault fault = want.error == "unexpected end of file" ? InflateFault::cut_short
                                                                : InflateFault::damaged;
    EXPECT_EQ(z.fault, fault);
    EXPECT_EQ(fast.fault, fault);
    std::string before = gunzip_before_damage(damaged[k]);
    EXPECT_TRUE(z.bytes == before) << z.bytes.size() << " bytes, not " << before.size();
    EXPECT_TRUE(fast.bytes == before) << fast.bytes.size() << " bytes, not " << before.size();
  }
  // Through a pipe the member cannot be read again for zlib's words; the
  // damage is still told.
  write_file(path, damaged.back());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string f = read_file(path);
    if (write(fds[1], f.data(), f.size()) != static_cast<ssize_t>(f.size())) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::unique_ptr<Inflate> in = open_inflate(fds[0], fastest_inflate());
  char buf[1 << 16];
  long n;
  while ((n = in->read(buf, sizeof buf)) > 0) {
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(in->error().empty());
  EXPECT_EQ(in->fault(), InflateFault::damaged);
}

// A read the system fails is told as such, in the system's words.
TEST(Inflate, FailedReadIsAReadError) {
  std::string d = scratch_dir();
  for (InflateEngine e : {InflateEngine::zlib, fastest_inflate()}) {
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::unique_ptr<Inflate> in = open_inflate(fd, e);
    char buf[64];
    EXPECT_EQ(in->read(buf, sizeof buf), -1);
    EXPECT_EQ(in->fault(), InflateFault::read_error);
    EXPECT_EQ(in->error(), std::strerror(EISDIR));
    ::close(fd);
  }
}

TEST(Inflate, VersionNamesTheEngines) {
  std::string s = inflate_libraries();
  EXPECT_EQ(s.rfind(std::string("zlib ") + zlibVersion(), 0), 0u) << s;
  EXPECT_EQ(s.find("ISA-L") != std::string::npos, fastest_inflate() == InflateEngine::isal) << s;
}

}  // namespace
