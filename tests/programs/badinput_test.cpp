// What the built sorvex does with bad data files: damaged gzip streams,
// records cut short or out of range, labels, indices and values it refuses.
// Each case says how many examples load before the data stops making sense.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "gzip_damage.h"
#include "run.h"

namespace {

// n text records, labels +1 and -1 by turns, each complete on its line.
std::string text_records(int n) {
  std::ostringstream s;
  for (int k = 0; k < n; k++) s << (k % 2 ? "-1" : "1") << " 0:1 " << k % 50 + 1 << ":0.5\n";
  return s.str();
}

std::string binary_record(unsigned char label, std::vector<std::pair<int32_t, float>> pairs,
                          int32_t count = -2) {
  std::string s(1, static_cast<char>(label));
  int32_t n = count == -2 ? static_cast<int32_t>(pairs.size()) : count;
  s.append(reinterpret_cast<const char *>(&n), 4);
  for (auto &p : pairs) {
    s.append(reinterpret_cast<const char *>(&p.first), 4);
    s.append(reinterpret_cast<const char *>(&p.second), 4);
  }
  return s;
}

// The complete lines the program's stream gets out of a damaged gzip file.
// zlib drops what it decompressed in a call that then meets bad data, so
// this reads as the stream does, 299 bytes a call, up to the first failure.
int lines_delivered(const std::string &path) {
  gzFile g = gzopen(path.c_str(), "rb");
  if (!g) return -1;
  char buf[299];
  int n, count = 0;
  while ((n = gzread(g, buf, sizeof buf)) > 0)
    for (int k = 0; k < n; k++) count += buf[k] == '\n';
  gzclose(g);
  return count;
}

class BadInput : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  std::string path(const std::string &name) { return dir + "/" + name; }
  std::string gzipped(const std::string &plain) {
    write_gz(path("tmp.gz"), plain);
    return read_file(path("tmp.gz"));
  }
};

struct Case {
  const char *name;
  const char *file;   // the name's ending picks the form
  std::string bytes;  // what the file holds once decompressed
  int examples;       // the complete records before the bad one
  const char *check;  // condition of a failed check that ends the run, or null
};

// The run must load exactly the records before the damage, say nothing about
// it, and train on them; with no record at all the training pass stops with
// the check of an empty stretch.
void expect_run(const std::string &file, int examples, const char *check = nullptr) {
  RunResult r = run(SORVEX_BIN, {"-epochs", "1", file});
  if (check) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("check failed: ") + check), std::string::npos) << r.err;
    return;
  }
  int pos = (examples + 1) / 2, neg = examples / 2;
  std::ostringstream read;
  read << "Read " << pos << "+" << neg << "=" << examples << " examples.\n";
  EXPECT_NE(r.out.find(read.str()), std::string::npos) << r.out;
  if (examples == 0) {
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("check failed: imin <= imax"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("--------- Epoch 1.\n"), std::string::npos);
  }
}

TEST_F(BadInput, DamagedGzipEndsTheLoadQuietly) {
  const int n = 6000;
  std::string gz = gzipped(text_records(n));
  std::string bad_crc = gz;
  bad_crc[gz.size() - 8] ^= 1;  // the trailer: CRC-32, then the length
  struct {
    const char *name;
    std::string bytes;
    int most;  // the records that can come through
  } cases[] = {
      {"invalid deflate data mid-file", gzip_broken_after(text_records(n / 2)), n / 2},
      {"stream cut short", gz.substr(0, gz.size() / 2), n - 1},
      {"wrong checksum", bad_crc, n},
      {"no trailer", gz.substr(0, gz.size() - 8), n},
      // As `cat more >> data.dat.gz` leaves it: the member is read, the text not.
      {"text after the gzip data", gz + text_records(10), n},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path("damaged.dat.gz");
    write_file(file, c.bytes);
    int delivered = lines_delivered(file);
    EXPECT_GT(delivered, 0);
    EXPECT_LE(delivered, c.most);
    expect_run(file, delivered);
  }
}

TEST_F(BadInput, LoadStopsAtTheFirstBadRecord) {
  auto ok = [](int k) { return binary_record(k % 2 ? 0 : 1, {{k, 1.0f}}); };
  std::string four = ok(0) + ok(1) + ok(2) + ok(3);
  std::string three = text_records(3);
  Case cases[] = {
      {"binary: negative count", "negcount.bin.gz", ok(0) + ok(1) + binary_record(1, {}, -1) + four,
       2, nullptr},
      {"binary: most negative count", "mincount.bin.gz",
       ok(0) + binary_record(1, {}, INT32_MIN) + four, 1, nullptr},
      {"binary: count past the data", "longcount.bin.gz",
       ok(0) + ok(1) + ok(2) + binary_record(1, {{5, 1.0f}}, 2), 3, nullptr},
      {"binary: negative index", "negindex.bin.gz", ok(0) + binary_record(0, {{-5, 1.0f}}) + four,
       1, nullptr},
      {"binary: index -1", "minusone.bin.gz",
       ok(0) + ok(1) + binary_record(1, {{2, 1.0f}, {-1, 1.0f}}) + four, 2, nullptr},
      {"binary: index whose size would not fit", "maxindex.bin.gz",
       ok(0) + ok(1) + binary_record(1, {{INT32_MAX, 1.0f}}) + four, 2, nullptr},
      {"binary: cut inside the count", "cutcount.bin.gz",
       ok(0) + ok(1) + ok(2) + std::string("\1\1\0", 3), 3, nullptr},
      {"binary: text data", "text.bin.gz", three, 0, nullptr},
      {"text: negative index", "negindex.dat.gz", three + "1 -1:1\n" + three, 3, nullptr},
      {"text: index whose size would not fit", "maxindex.dat.gz",
       three + "-1 2147483647:1\n" + three, 3, nullptr},
      {"text: index past the int range", "bigindex.dat.gz", three + "-1 2147483648:1\n" + three, 3,
       nullptr},
      {"text: value past the double range", "bigvalue.dat.gz", three + "-1 0:1e999\n" + three, 3,
       nullptr},
      {"text: pair without a colon", "nocolon.dat.gz", three + "-1 3 4\n" + three, 3, nullptr},
      {"text: line end between colon and value", "splitvalue.dat.gz",
       three + "1 0:\n-1 2:1\n" + three, 3, nullptr},
      {"text: line end between index and colon", "splitcolon.dat.gz",
       three + "1 0:1 4\n:1\n" + three, 3, nullptr},
      {"text: index that is not a number", "xindex.dat.gz", three + "-1 x:1\n" + three, 3, nullptr},
      {"text: value that is not a number", "xvalue.dat.gz", three + "-1 0:x\n" + three, 3, nullptr},
      {"text: label that is not a number", "nanlabel.dat.gz", three + "nan 0:1\n" + three, 3,
       nullptr},
      {"text: last line without its line end", "noeol.dat.gz", three + "-1 0:1", 3, nullptr},
      {"text: binary data", "binary.dat.gz", four, 0, nullptr},
      {"text: label 0", "label0.dat.gz", three + "0 0:1\n", 0, "y == +1 || y == -1"},
      {"text: label 2", "label2.dat.gz", "2 0:1\n" + three, 0, "y == +1 || y == -1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path(c.file);
    write_gz(file, c.bytes);
    expect_run(file, c.examples, c.check);
  }
}

// Values that are not finite as floats are kept as they are: a text value
// past the float range becomes an infinity, the binary form holds anything.
// The examples load and the run goes on.
TEST_F(BadInput, NonFiniteValuesLoad) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    const char *file;
    std::string bytes;
  } cases[] = {
      {"inf.dat.gz", "1 0:1e39\n-1 1:-1e39\n"},
      {"inf.bin.gz", binary_record(1, {{0, inf}}) + binary_record(0, {{1, -inf}})},
      {"nan.bin.gz", binary_record(1, {{0, nan}}) + binary_record(0, {{0, 1.0f}, {1, nan}})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    write_gz(path(c.file), c.bytes);
    expect_run(path(c.file), 2);
  }
}

// The model has as many weights as the largest index + 1: an index near the
// int limit asks for 8 GB, and where they can't be had the run says so.
TEST_F(BadInput, HugeIndexRunsOutOfMemoryCleanly) {
#ifdef SORVEX_SANITIZED
  GTEST_SKIP() << "an address space limit does not work under the sanitizers";
#endif
  if (std::getenv("SORVEX_TEST_WRAPPER")) GTEST_SKIP() << "runs under a wrapper";
  std::string file = path("huge.dat.gz");
  write_gz(file, "1 2147483646:1\n");
  RunResult r = run(SORVEX_BIN, {file}, 1024);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Loading " + file + ".\nRead 1+0=1 examples.\nNumber of features 2147483647.\n");
  EXPECT_EQ(r.err, "ERROR: out of memory.\n");
}

}  // namespace
