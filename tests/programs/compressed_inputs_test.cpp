// bzip2, xz and zstd files as Debian's compressors write them (bzip2 -9,
// lbzip2, pbzip2, xz one-threaded and -T0, zstd), read by every companion
// exactly as the plain file, on one thread or eight; and such files cut,
// flipped or followed by other data refused with the file and the offset.
// A compressor that is not installed leaves its rows out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run.h"

namespace {

struct Compressor {
  const char *name, *tool, *command;  // command: from $IN to $OUT
  const char *kind;                   // as messages name the data
};

const Compressor kCompressors[] = {
    {"bzip2 -9", "bzip2", "bzip2 -9 -c \"$IN\" > \"$OUT\"", "bzip2"},
    {"lbzip2 -n 4", "lbzip2", "lbzip2 -n 4 -c \"$IN\" > \"$OUT\"", "bzip2"},
    {"pbzip2 -p4 -b3", "pbzip2", "pbzip2 -p4 -b3 -c \"$IN\" > \"$OUT\"", "bzip2"},
    {"xz (one block)", "xz", "xz -T1 -c \"$IN\" > \"$OUT\"", "xz"},
    {"xz -T0 --block-size", "xz", "xz -T0 --block-size=300KiB -c \"$IN\" > \"$OUT\"", "xz"},
    {"zstd", "zstd", "zstd -q -c \"$IN\" > \"$OUT\"", "zstd"},
};

bool installed(const char *tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0;
}

// Writes in, compressed by c, to out.
void compress(const Compressor &c, const std::string &in, const std::string &out) {
  std::string cmd = std::string("IN='") + in + "' OUT='" + out + "'; " + c.command;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class CompressedInputs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(scratch_dir());
    // About 1.7 MB of LIBSVM text: several blocks of each compressor.
    RunResult g = run(SORVEX_GENDATA_BIN, {"--examples", "16000", "--features", "3000", "--nnz",
                                           "14", *dir_ + "/g.dat.gz"});
    ASSERT_EQ(g.status, 0) << g.err;
    RunResult c = run(SORVEX_CONVERT_BIN, {*dir_ + "/g.dat.gz", *dir_ + "/plain.svm"});
    ASSERT_EQ(c.status, 0) << c.err;
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path(const std::string &name) { return *dir_ + "/" + name; }
  static std::string *dir_;
};
std::string *CompressedInputs::dir_ = nullptr;

TEST_F(CompressedInputs, EveryCompanionReadsThemAsThePlainFile) {
  const std::string plain = path("plain.svm");
  auto fit = [](const std::vector<std::string> &extra, const std::string &data,
                const std::string &model) {
    std::vector<std::string> args = {"-epochs", "2", "-model", model};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(data);
    return run(SORVEX_FIT_BIN, args);
  };
  const std::vector<std::vector<std::string>> fits = {
      {"-threads", "1"}, {"-threads", "8"}, {"-stream"}, {"-stream", "-cache", path("c.cache")}};
  std::vector<std::string> want_models;
  for (const auto &extra : fits) {
    ASSERT_EQ(fit(extra, plain, path("want.model")).status, 0);
    want_models.push_back(read_file(path("want.model")));
    std::remove(path("c.cache").c_str());
  }
  ASSERT_EQ(run(SORVEX_PREDICT_BIN, {"-o", path("want.p"), path("want.model"), plain}).status, 0);
  const std::string want_p = read_file(path("want.p"));
  int tried = 0;
  for (const Compressor &c : kCompressors) {
    if (!installed(c.tool)) continue;
    SCOPED_TRACE(c.name);
    tried++;
    const std::string z = path("data.z");
    compress(c, plain, z);
    RunResult conv = run(SORVEX_CONVERT_BIN, {z, path("out.svm")});
    EXPECT_EQ(conv.status, 0) << conv.err;
    EXPECT_TRUE(read_file(path("out.svm")) == read_file(plain));
    for (size_t k = 0; k < fits.size(); k++) {
      SCOPED_TRACE(fits[k].back());
      RunResult f = fit(fits[k], z, path("got.model"));
      EXPECT_EQ(f.status, 0) << f.err;
      EXPECT_TRUE(read_file(path("got.model")) == want_models[k]);
      std::remove(path("c.cache").c_str());
    }
    for (const char *threads : {"1", "8"}) {
      SCOPED_TRACE(std::string("predict -threads ") + threads);
      RunResult p = run(SORVEX_PREDICT_BIN,
                        {"-threads", threads, "-o", path("got.p"), path("want.model"), z});
      EXPECT_EQ(p.status, 0) << p.err;
      EXPECT_TRUE(read_file(path("got.p")) == want_p);
    }
  }
  if (tried == 0) GTEST_SKIP() << "none of the compressors is installed";
}

TEST_F(CompressedInputs, DamageNamesTheFileAndTheOffset) {
  ASSERT_EQ(run(SORVEX_FIT_BIN, {"-epochs", "1", "-model", path("m.model"), path("plain.svm")}).status,
            0);
  int tried = 0;
  for (const Compressor &c : kCompressors) {
    if (!installed(c.tool)) continue;
    tried++;
    const std::string z = path("whole.z");
    compress(c, path("plain.svm"), z);
    const std::string bytes = read_file(z);
    // zstd hands out what it decodes before its frame's checksum is
    // checked: a byte flipped in the data may first make a line that the
    // parser refuses; one flipped in the checksum is found by the decoder.
    std::string flipped = bytes;
    size_t at = std::string(c.kind) == "zstd" ? bytes.size() - 2 : bytes.size() / 2;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    const std::string kind = c.kind;
    const std::string what = kind == "zstd" ? "a zstd frame" : kind == "xz" ? "an xz stream"
                                                                           : "a bzip2 stream";
    const size_t cut = bytes.size() * 7 / 10;
    struct Row {
      const char *what;
      std::string bytes;
      std::string err;  // after the file's name, or with `prefix` before it
      bool prefix;
    } rows[] = {
        {"cut", bytes.substr(0, cut),
         ": " + kind + " data is cut short (the file ends at offset " + std::to_string(cut) + ")\n",
         false},
        {"a flipped byte", flipped, "cannot read ", true},
        {"text after the end", bytes + "+1 3:1\n",
         ": data at offset " + std::to_string(bytes.size()) + ", after the end of the " + kind +
             " data, is not " + what + "\n",
         false},
    };
    for (const Row &r : rows) {
      SCOPED_TRACE(std::string(c.name) + ", " + r.what);
      const std::string f = path("bad.z");
      write_file(f, r.bytes);
      const std::string words =
          r.prefix ? r.err + f + ": " + kind + " data is damaged at offset " : f + r.err;
      std::string first;
      for (const char *threads : {"1", "8"}) {
        RunResult p = run(SORVEX_PREDICT_BIN,
                          {"-threads", threads, "-o", path("p"), path("m.model"), f});
        EXPECT_EQ(p.status, 13);
        EXPECT_EQ(p.err.rfind("sorvex-predict: " + words, 0), 0u) << p.err;
        if (first.empty()) first = p.err;
        EXPECT_EQ(p.err, first);
      }
      RunResult conv = run(SORVEX_CONVERT_BIN, {f, path("out.svm")});
      EXPECT_EQ(conv.status, 13);
      EXPECT_EQ(conv.err, "sorvex-convert: " + first.substr(first.find(' ') + 1)) << conv.err;
      RunResult fit = run(SORVEX_FIT_BIN, {"-stream", "-model", path("f.model"), f});
      EXPECT_EQ(fit.status, 13);
      EXPECT_EQ(fit.err, "sorvex-fit: " + first.substr(first.find(' ') + 1)) << fit.err;
    }
  }
  if (tried == 0) GTEST_SKIP() << "none of the compressors is installed";
}

}  // namespace
