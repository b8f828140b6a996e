// The tools' gzip as BGZF both ways with another writer and reader, Debian's
// bgzip (package tabix; those tests skip without it): bgzip decodes what the
// converter and the generator write, on one thread and on four, and the
// tools read what bgzip writes and what they wrote before BGZF to the same
// models and outputs. And sorvex-convert --repack, which writes any file's
// bytes again as BGZF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gzip_samples.h"
#include "model_support.h"
#include "run.h"

namespace {

bool have_bgzip() { return std::system("command -v bgzip >/dev/null 2>&1") == 0; }

// The standard output of a shell command, and whether it exited 0.
std::string shell(const std::string &command, bool &ok) {
  const std::string out = scratch_dir() + "/shell.out";
  ok = std::system((command + " >" + out).c_str()) == 0;
  return read_file(out);
}

const std::string bgzf_end("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0",
                           28);

// Whether gz opens with a BGZF header and ends with the empty member.
bool looks_bgzf(const std::string &gz) {
  return gz.size() >= 28 + 18 && gz.compare(0, 4, "\x1f\x8b\x08\x04") == 0 &&
         gz.compare(10, 6, std::string("\x06\0BC\x02\0", 6)) == 0 &&
         gz.compare(gz.size() - 28, 28, bgzf_end) == 0;
}

// The data each member of a BGZF file holds, by the sizes the headers give.
std::vector<uint32_t> member_data(const std::string &gz) {
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; k--) v = (v << 8) | static_cast<unsigned char>(gz[at + k]);
    return v;
  };
  std::vector<uint32_t> v;
  for (size_t at = 0; at + 18 <= gz.size();) {
    const size_t size = le(at + 16, 2) + 1;
    if (at + size > gz.size()) break;
    v.push_back(le(at + size - 4, 4));
    at += size;
  }
  return v;
}

TEST(Bgzf, BgzipDecodesWhatTheToolsWrite) {
  if (!have_bgzip()) GTEST_SKIP() << "no bgzip";
  const std::string d = scratch_dir();
  gendata({"--examples", "4000", "--test-examples", "300", "--features", "500", "--nnz", "20",
           d + "/g.dat.gz", d + "/g.bin.gz"});
  ASSERT_EQ(run(SORVEX_CONVERT_BIN, {d + "/g.dat.gz", d + "/c.svm"}).status, 0);
  ASSERT_EQ(run(SORVEX_CONVERT_BIN, {d + "/g.dat.gz", d + "/c.svm.gz"}).status, 0);
  ASSERT_EQ(run(SORVEX_CONVERT_BIN, {"--repack", d + "/c.svm", d + "/r.svm.gz"}).status, 0);
  const std::string text = read_file(d + "/c.svm");
  ASSERT_GT(text.size(), 4u * 0xff00);  // several members
  struct Row {
    const char *file;
    std::string bytes;  // what it holds
    bool full;          // in full members but the last two, the empty one last
  };
  const Row rows[] = {
      {"g.dat.gz", read_gz(d + "/g.dat.gz"), true},
      {"g.bin.gz", read_gz(d + "/g.bin.gz"), true},
      {"c.svm.gz", text, false},
      {"r.svm.gz", text, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.file);
    const std::string path = d + "/" + r.file;
    const std::string gz = read_file(path);
    EXPECT_TRUE(looks_bgzf(gz));
    const std::vector<uint32_t> data = member_data(gz);
    uint64_t sum = 0;
    for (size_t k = 0; k < data.size(); k++) {
      sum += data[k];
      EXPECT_LE(data[k], 0xff00u);
      if (r.full && k + 2 < data.size()) {
        EXPECT_EQ(data[k], 0xff00u) << "member " << k;
      }
    }
    EXPECT_EQ(sum, r.bytes.size());
    bool ok = false;
    shell("bgzip -t " + path, ok);
    EXPECT_TRUE(ok);
    for (const char *threads : {"1", "4"}) {
      SCOPED_TRACE(std::string("bgzip -@") + threads);
      EXPECT_TRUE(shell(std::string("bgzip -@") + threads + " -dc " + path, ok) == r.bytes);
      EXPECT_TRUE(ok);
    }
  }
}

// The same model and report from a LIBSVM file whatever wrote its gzip: one
// thread or four, read from the text as it stands, from bgzip's BGZF, from
// the tools' older members and from one member of zlib's.
TEST(Bgzf, ToolsReadAnyWritersMembersAlike) {
  const std::string d = scratch_dir();
  gendata({"--examples", "3000", "--features", "400", "--nnz", "15", d + "/g.dat.gz"});
  ASSERT_EQ(run(SORVEX_CONVERT_BIN, {d + "/g.dat.gz", d + "/plain.svm"}).status, 0);
  const std::string text = read_file(d + "/plain.svm");
  ASSERT_GT(text.size(), (size_t{1} << 18) * 2);  // several of the older members
  struct Row {
    const char *name;
    std::string file;
  };
  std::vector<Row> rows = {{"plain", text},
                           {"older members", sv_members(text)},
                           {"one member", zlib_member(text, 6)}};
  if (have_bgzip()) {
    bool ok = false;
    rows.push_back({"bgzip", shell("bgzip -c " + d + "/plain.svm", ok)});
    ASSERT_TRUE(ok);
  }
  const std::string in = d + "/in.svm.gz", model = d + "/m.model";
  std::string want_report, want_model, want_bin, want_predictions;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(in, r.file);
    for (const char *threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      RunResult fit = run(SORVEX_FIT_BIN, {"-threads", threads, "-model", model, in});
      ASSERT_EQ(fit.status, 0) << fit.err;
      RunResult predict =
          run(SORVEX_PREDICT_BIN, {"-threads", threads, model, in, "-o", d + "/p.txt"});
      ASSERT_EQ(predict.status, 0) << predict.err;
      RunResult convert = run(SORVEX_CONVERT_BIN, {in, d + "/c.bin.gz"});
      ASSERT_EQ(convert.status, 0) << convert.err;
      if (want_report.empty()) {
        want_report = masked(fit.out);
        want_model = read_file(model);
        want_bin = read_file(d + "/c.bin.gz");
        want_predictions = predict.out + read_file(d + "/p.txt");
      }
      EXPECT_EQ(masked(fit.out), want_report);
      EXPECT_TRUE(read_file(model) == want_model);
      EXPECT_TRUE(read_file(d + "/c.bin.gz") == want_bin);
      EXPECT_TRUE(predict.out + read_file(d + "/p.txt") == want_predictions);
    }
  }
}

TEST(Repack, WritesAnyFilesBytesAsBgzf) {
  const std::string d = scratch_dir();
  const std::string text = data_like_text(20000, 9);  // some 20 members
  std::string binary;
  for (int k = 0; k < 70000; k++) binary += static_cast<char>(k * 7919 % 251);
  struct Row {
    const char *name;
    std::string file, bytes;
  };
  const Row rows[] = {
      {"plain text", text, text},
      {"bytes of no form", binary, binary},
      {"one member", zlib_member(text, 9), text},
      {"the older members", sv_members(text), text},
      {"two members", zlib_member(text, 1) + zlib_member(binary, 1), text + binary},
      {"empty", "", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(d + "/in", r.file);
    RunResult c = run(SORVEX_CONVERT_BIN, {"--repack", d + "/in", d + "/out.gz"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, d + "/out.gz: " + std::to_string(r.bytes.size()) + " bytes, in BGZF members\n");
    const std::string gz = read_file(d + "/out.gz");
    EXPECT_TRUE(looks_bgzf(gz) || (r.bytes.empty() && gz == bgzf_end));
    EXPECT_TRUE(read_gz(d + "/out.gz") == r.bytes);
  }
}

TEST(Repack, RefusesDamageAndOtherOptions) {
  const std::string d = scratch_dir();
  const std::string gz = zlib_member(data_like_text(3000, 4), 6);
  const std::string in = d + "/in.gz", out = d + "/out.svm.gz";
  struct Row {
    const char *name;
    std::string file;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = "\n(see sorvex-convert --help)\n";
  const Row rows[] = {
      {"cut short", gz.substr(0, gz.size() - 9), {"--repack", in, out}, 13,
       in + ": gzip data is cut short (unexpected end of file)\n"},
      {"data after the gzip data", gz + "1 1:1\n", {"--repack", in, out}, 13,
       in + ": data at offset " + std::to_string(gz.size()) +
           ", after the end of the gzip data, is not a gzip member\n"},
      {"another option", gz, {"--repack", "--shuffle", in, out}, 10,
       "--repack takes no other option" + usage},
      {"a test-output", gz, {"--repack", in, out, d + "/t.svm.gz"}, 10,
       "--repack takes an input and an output file" + usage},
      {"an output not gzip", gz, {"--repack", in, d + "/out.svm"}, 10,
       "'" + d + "/out.svm' should end with .gz: --repack writes gzip" + usage},
      {"the output the input", gz, {"--repack", in, in}, 10,
       "'" + in + "' is the file '" + in + "' that is read: an output must be another file" +
           usage},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    write_file(in, r.file);
    RunResult c = run(SORVEX_CONVERT_BIN, r.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, "sorvex-convert: " + r.err);
    // Nothing written, the input as it was.
    EXPECT_EQ(names_in(d), std::vector<std::string>{"in.gz"});
    EXPECT_TRUE(read_file(in) == r.file);
  }
}

}  // namespace
