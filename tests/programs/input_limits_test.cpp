// Input that the companions refuse rather than take in part or without
// bound: bytes after the last gzip member that start no other member (which
// zlib, and sorvex with it, pass over), and a line longer than the reader
// holds (256 MiB), such as /dev/zero's or a long line in a small gzip file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run.h"

namespace {

std::string gzipped(const std::string &plain) {
  std::string path = scratch_dir() + "/gz";
  write_gz(path, plain);
  return read_file(path);
}

std::string trailing(const std::string &file, size_t offset) {
  return file + ": data at offset " + std::to_string(offset) +
         ", after the end of the gzip data, is not a gzip member";
}

// `cat more.svm >> data.svm.gz` and the like: the converter used to write
// the first member's examples alone and exit 0.
TEST(TrailingData, ConverterRefusesIt) {
  std::string d = scratch_dir();
  const std::string svm = gzipped("+1 1:1\n-1 2:1\n"), dat = gzipped("1 1:1\n-1 2:1\n");
  const std::string bin = gzipped(std::string("\1\1\0\0\0\1\0\0\0\0\0\x80\x3f", 13));
  struct Row {
    const char *name;
    std::string file, bytes;
    size_t offset;
  } rows[] = {
      {"LIBSVM text appended", "in.svm.gz", svm + "+1 3:1\n", svm.size()},
      {"after two members", "in.svm.gz", svm + svm + "x", 2 * svm.size()},
      {"zeros after the member", "in.dat.gz", dat + std::string(512, '\0'), dat.size()},
      {"a lone byte of a gzip header", "in.bin.gz", bin + "\x1f", bin.size()},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(d + "/" + r.file, r.bytes);
    RunResult c = run(SORVEX_CONVERT_BIN, {d + "/" + r.file, d + "/out.bin.gz"});
    EXPECT_EQ(c.status, 13);
    EXPECT_EQ(c.err, "sorvex-convert: " + trailing(d + "/" + r.file, r.offset) + "\n");
    EXPECT_EQ(names_in(d), std::vector<std::string>{r.file});
    unlink((d + "/" + r.file).c_str());
  }
}

// A line the reader would have to hold whole past its limit ends the run
// with the file and the line, within a bounded memory, where the converter
// and the model tools used to grow until memory ran out.
TEST(LongLines, AreRefusedWithTheirLine) {
  if (std::getenv("SORVEX_TEST_WRAPPER")) GTEST_SKIP() << "256 MiB through a wrapper";
  std::string d = scratch_dir();
  // Line 2 holds 257 MiB of " 0:1" pairs, from a gzip file of a few hundred
  // kilobytes: one member repeated, which gzip readers take as one stream.
  std::string pairs;
  for (int k = 0; k < (1 << 18); k++) pairs += " 0:1";
  std::string member = gzipped(pairs), file = gzipped("1 1:1\n1");
  for (int k = 0; k < 257; k++) file += member;
  file += gzipped("\n");
  const std::string lng = d + "/long.dat.gz", zero = d + "/zero.dat.gz";
  write_file(lng, file);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  auto too_long = [](const std::string &f, int line) {
    return f + ":" + std::to_string(line) +
           ": no line end within 268435456 bytes (a line may hold at most that many)\n";
  };
  const std::string model = d + "/m.model";
  write_file(model, "sorvex-model 1\nlambda 1\nepochs 1\nexamples 1\ndimension 2\nbias 0\n"
                    "nonzeros 1\n0:1\n");
  struct Row {
    const char *name;
    std::string bin;
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {"convert, /dev/zero", SORVEX_CONVERT_BIN, {"/dev/zero", d + "/o.svm"}, 13,
       "sorvex-convert: " + too_long("/dev/zero", 1)},
      {"convert, a long line", SORVEX_CONVERT_BIN, {lng, d + "/o.svm"}, 13,
       "sorvex-convert: " + too_long(lng, 2)},
      {"predict, /dev/zero", SORVEX_PREDICT_BIN, {model, "/dev/zero"}, 13,
       "sorvex-predict: " + too_long("/dev/zero", 1)},
      {"predict, a long line", SORVEX_PREDICT_BIN, {model, lng}, 13,
       "sorvex-predict: " + too_long(lng, 2)},
      {"fit, /dev/zero", SORVEX_FIT_BIN, {"-model", d + "/f.model", zero}, 13,
       "sorvex-fit: " + too_long(zero, 1)},
      {"fit, a long line", SORVEX_FIT_BIN, {"-model", d + "/f.model", lng}, 13,
       "sorvex-fit: " + too_long(lng, 2)},
  };
#ifdef SORVEX_SANITIZED
  const long cap_mb = 0;  // an address space limit does not work under the sanitizers
#else
  const long cap_mb = 1536;
#endif
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    RunResult res = run(r.bin, r.args, cap_mb);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err, r.err);
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"long.dat.gz", "m.model", "zero.dat.gz"}));
  }
}

}  // namespace
