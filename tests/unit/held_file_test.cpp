// A file held open across passes: each pass reads the held file from its
// start on a descriptor of its own, whatever the name comes to stand for; an
// in-place change shows even with its times put back; the checksum of the
// ends follows every byte of the first and last blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "held_file.h"
#include "run.h"

using namespace sorvex;

namespace {

std::string read_all(int fd) {
  std::string s;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

TEST(HeldFile, PassesReadTheHeldFileWhateverTheNameBecomes) {
  std::string dir = scratch_dir(), path = dir + "/data";
  write_file(path, "first file\n");
  HeldFile f;
  std::string error;
  ASSERT_TRUE(f.open(path, error)) << error;
  // Two passes at once, each from the start at its own offset.
  int a = reopen_descriptor(f.fd());
  ASSERT_GE(a, 0);
  char c;
  ASSERT_EQ(read(a, &c, 1), 1);
  int b = reopen_descriptor(f.fd());
  ASSERT_GE(b, 0);
  EXPECT_EQ(read_all(b), "first file\n");
  EXPECT_EQ(read_all(a), "irst file\n");
  close(a);
  close(b);
  // The name replaced by another file, then gone: the held one is read.
  write_file(dir + "/other", "another one\n");
  ASSERT_EQ(std::rename((dir + "/other").c_str(), path.c_str()), 0);
  a = reopen_descriptor(f.fd());
  ASSERT_GE(a, 0);
  EXPECT_EQ(read_all(a), "first file\n");
  close(a);
  std::remove(path.c_str());
  a = reopen_descriptor(f.fd());
  ASSERT_GE(a, 0);
  EXPECT_EQ(read_all(a), "first file\n");
  close(a);
  EXPECT_FALSE(HeldFile().open(dir + "/none", error));
}

TEST(HeldFile, AnInPlaceChangeShowsWithItsTimesPutBack) {
  std::string path = scratch_dir() + "/data";
  write_file(path, "+1 1:1\n-1 2:1\n");
  HeldFile f;
  std::string error;
  ASSERT_TRUE(f.open(path, error)) << error;
  EXPECT_TRUE(f.unchanged());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Past the file system's clock tick, the same length rewritten and the
  // times put back: only the change time tells.
  usleep(50000);
  write_file(path, "-1 1:1\n+1 2:1\n");
  struct timespec put_back[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), put_back, 0), 0);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<int64_t>(st.st_mtim.tv_nsec), f.state().mtime_nsec);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), f.state().size);
  EXPECT_FALSE(f.unchanged());
}

TEST(HeldFile, TheEndsChecksumFollowsTheFirstAndLastBlocks) {
  std::string path = scratch_dir() + "/data";
  const uint64_t block = 16;
  auto crc_of = [&](const std::string &bytes) {
    write_file(path, bytes);
    HeldFile f;
    std::string error;
    EXPECT_TRUE(f.open(path, error)) << error;
    uint32_t crc = 0;
    EXPECT_TRUE(f.ends_checksum(crc, block));
    return crc;
  };
  const std::string base(100, 'a');
  const uint32_t at_base = crc_of(base);
  EXPECT_EQ(crc_of(base), at_base);
  for (size_t at : {size_t{0}, size_t{15}, size_t{84}, size_t{99}}) {
    SCOPED_TRACE(at);
    std::string b = base;
    b[at] = 'b';
    EXPECT_NE(crc_of(b), at_base);
  }
  // Past both blocks a change is the change time's to show.
  std::string middle = base;
  middle[50] = 'b';
  EXPECT_EQ(crc_of(middle), at_base);
  // A file shorter than two blocks: every byte, each once.
  for (size_t n : {size_t{0}, size_t{1}, size_t{20}, size_t{31}}) {
    SCOPED_TRACE(n);
    std::string s(n, 'x');
    uint32_t whole = crc_of(s);
    for (size_t at = 0; at < n; at++) {
      std::string b = s;
      b[at] = 'y';
      EXPECT_NE(crc_of(b), whole) << at;
    }
  }
}

}  // namespace
