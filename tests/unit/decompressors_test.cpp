// The bzip2, xz and zstd readers: each layout read whole on any number of
// threads, the compression told by content, and damage (cut, a flipped byte,
// data after the end) named with its offset, the same on every thread count.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chunk_reader.h"
#include "compressed_samples.h"
#include "compression.h"
#include "gzip_samples.h"
#include "run.h"

using namespace sorvex;

namespace {

struct Read {
  std::string bytes, error;
  InflateFault fault = InflateFault::none;
  long status = 0;
};

Read read_all(const std::string &path, unsigned threads, Compression *told = nullptr) {
  Read got;
  int fd = ::open(path.c_str(), O_RDONLY);
  Compression c = sniff_compression(fd);
  if (told) *told = c;
  std::unique_ptr<Inflate> in = open_decompressor(fd, c, threads);
  if (!in) {
    ::close(fd);
    got.status = -2;
    return got;
  }
  std::vector<char> buf(100000);
  // Reads of changing sizes: where the damage is found must not depend on them.
  for (size_t k = 1;; k++) {
    long r = in->read(buf.data(), 1 + (k * 7919) % buf.size());
    if (r <= 0) {
      got.status = r;
      break;
    }
    got.bytes.append(buf.data(), static_cast<size_t>(r));
  }
  got.fault = in->fault();
  got.error = in->error();
  in.reset();
  ::close(fd);
  return got;
}

const std::string &text() {
  static const std::string t = data_like_text(20000, 7);  // about 1.5 MB
  return t;
}

struct Layout {
  const char *name;
  Compression compression;
  std::string bytes;
};

std::vector<Layout> layouts() {
  const std::string &t = text();
  const std::string a = t.substr(0, 1000000), b = t.substr(1000000);
  std::string padded = xz_stream(a, 1 << 18) + std::string(8, '\0') + xz_stream(b, 0);
  return {
      {"bzip2, one stream of 100 kB blocks", Compression::bzip2, bzip2_stream(t, 1)},
      {"bzip2, one stream of 900 kB blocks", Compression::bzip2, bzip2_stream(t, 9)},
      {"bzip2, streams one after another, one empty", Compression::bzip2,
       bzip2_stream(a, 2) + bzip2_stream("", 9) + bzip2_stream(b, 3)},
      {"xz, blocks of 256 KiB giving their sizes", Compression::xz, xz_stream(t, 1 << 18)},
      {"xz, one block giving no sizes", Compression::xz, xz_stream(t, 0)},
      {"xz, two streams with padding between", Compression::xz, padded},
      {"zstd, one frame", Compression::zstd, zstd_frame(t)},
      {"zstd, frames and a skippable frame", Compression::zstd,
       zstd_frame(a) + zstd_skippable(100) + zstd_frame(b)},
  };
}

TEST(Decompressors, EveryLayoutReadsWholeOnAnyThreads) {
  std::string path = scratch_dir() + "/in";
  for (const Layout &l : layouts()) {
    SCOPED_TRACE(l.name);
    write_file(path, l.bytes);
    for (unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(threads);
      Compression told = Compression::gzip_or_plain;
      Read got = read_all(path, threads, &told);
      EXPECT_EQ(told, l.compression);
      EXPECT_EQ(got.status, 0) << got.error;
      EXPECT_TRUE(got.bytes == text()) << got.bytes.size() << " bytes of " << text().size();
    }
  }
}

std::string flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x40);
  return s;
}

// Cut, flipped or followed by other data: the same fault, words and bytes
// on 1, 2 and 8 threads, the offset in the words, and from bzip2 and xz
// nothing handed out but the data's own first bytes (their blocks are
// handed out once checked; zstd's output goes out as it is decoded, and its
// frame's checksum finds damage at the frame's end).
TEST(Decompressors, DamageIsNamedWithItsOffsetOnEveryThreadCount) {
  std::string path = scratch_dir() + "/in";
  for (const Layout &l : layouts()) {
    const std::string &z = l.bytes;
    const std::string name = compression_name(l.compression);
    const std::string stream = l.compression == Compression::zstd ? "a zstd frame"
                               : l.compression == Compression::xz ? "an xz stream"
                                                                  : "a bzip2 stream";
    struct Row {
      const char *what;
      std::string bytes;
      InflateFault fault;
      std::string error;   // the words, or with `from`, their start
      size_t from = 0;     // the least offset the damage may be found at
    } rows[] = {
        {"cut at 60%", z.substr(0, z.size() * 6 / 10), InflateFault::cut_short,
         "the file ends at offset " + std::to_string(z.size() * 6 / 10)},
        {"cut in the last bytes", z.substr(0, z.size() - 3), InflateFault::cut_short,
         "the file ends at offset " + std::to_string(z.size() - 3)},
        // bzip2: inside the first block's CRC; xz: after the stream header.
        {"cut 12 bytes in", z.substr(0, 12), InflateFault::cut_short,
         "the file ends at offset 12"},
        {"a byte flipped in the middle", flipped(z, z.size() / 2), InflateFault::damaged,
         name + " data is damaged at offset ", z.size() / 2},
        {"a byte flipped near the end", flipped(z, z.size() - 9), InflateFault::damaged,
         name + " data is damaged at offset ", z.size() - 9},
        {"text after the end", z + "+1 3:1\n", InflateFault::trailing_data,
         "data at offset " + std::to_string(z.size()) + ", after the end of the " + name +
             " data, is not " + stream},
        {"one byte after the end", z + "\x01", InflateFault::trailing_data,
         "data at offset " + std::to_string(z.size()) + ", after the end of the " + name +
             " data, is not " + stream},
    };
    for (const Row &r : rows) {
      SCOPED_TRACE(std::string(l.name) + ": " + r.what);
      write_file(path, r.bytes);
      Read first;
      for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(threads);
        Read got = read_all(path, threads);
        EXPECT_EQ(got.status, -1);
        EXPECT_EQ(got.fault, r.fault) << got.error;
        if (l.compression != Compression::zstd) {
          EXPECT_TRUE(text().compare(0, got.bytes.size(), got.bytes) == 0)
              << "not the text's first bytes: " << got.bytes.size();
        }
        if (r.from == 0) {
          EXPECT_EQ(got.error, r.error);
        } else {
          EXPECT_EQ(got.error.rfind(r.error, 0), 0u) << got.error;
          if (got.error.rfind(r.error, 0) == 0) {
            size_t at = std::stoul(got.error.substr(r.error.size()));
            // A stream's 12-byte header and footer are checked whole and
            // named by their first byte.
            EXPECT_GE(at + 12, r.from) << got.error;
            EXPECT_LE(at, r.bytes.size()) << got.error;
          }
        }
        if (threads == 1) {
          first = got;
        } else {
          EXPECT_EQ(got.error, first.error);
          EXPECT_TRUE(got.bytes == first.bytes);
        }
      }
    }
  }
}

// A pipe's first bytes are looked at without being taken, and the chunk
// reader names the compression of data cut short.
TEST(Decompressors, APipeIsToldByItsFirstBytesAndKeepsThem) {
  std::string z = xz_stream(text(), 1 << 18);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // In two writes, the first shorter than what is looked at.
    ssize_t w = write(fds[1], z.data(), 3);
    usleep(20000);
    w += write(fds[1], z.data() + 3, z.size() - 3);
    _exit(w == static_cast<ssize_t>(z.size()) ? 0 : 1);
  }
  close(fds[1]);
  EXPECT_EQ(sniff_compression(fds[0]), Compression::xz);
  std::unique_ptr<Inflate> in = open_decompressor(fds[0], Compression::xz, 4);
  std::string got;
  std::vector<char> buf(1 << 16);
  for (long r; (r = in->read(buf.data(), buf.size())) > 0;) got.append(buf.data(), size_t(r));
  EXPECT_EQ(in->fault(), InflateFault::none) << in->error();
  EXPECT_TRUE(got == text());
  in.reset();
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);

  std::string path = scratch_dir() + "/cut.svm";
  std::string bz = bzip2_stream(text(), 1);
  write_file(path, bz.substr(0, 500000));
  for (unsigned threads : {1u, 4u}) {
    ChunkReader reader(path, Framing::libsvm_lines, UINT64_MAX);
    ASSERT_TRUE(reader.open(threads));
    Chunk c;
    while (reader.next(c)) {
    }
    EXPECT_EQ(reader.error(), path + ": bzip2 data is cut short (the file ends at offset 500000)");
  }
}

}  // namespace
