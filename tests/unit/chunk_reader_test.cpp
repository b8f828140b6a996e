// The chunking reader with the converter's parsers: whatever the size of the
// pieces, the examples, the zeros left out and the verdict on a bad record
// are those of the whole input read at once, and each chunk knows the number
// of its first example; damaged gzip data ends the reading after the whole
// records before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chunk_reader.h"
#include "gzip_damage.h"
#include "libsvm_parser.h"
#include "run.h"
#include "sorvex_form_parser.h"
#include "vectors_support.h"

using namespace sorvex;

namespace {

struct Reading {
  std::vector<std::pair<int, Pairs>> examples;
  uint64_t zeros = 0;
  std::string error;
  uint64_t place = 0;
  bool operator==(const Reading &o) const {
    return examples == o.examples && zeros == o.zeros && error == o.error && place == o.place;
  }
};

std::ostream &operator<<(std::ostream &s, const Reading &r) {
  return s << r.examples.size() << " examples, " << r.zeros << " zeros, error '" << r.error
           << "' at " << r.place;
}

// Reads [b, e) with the parser of the framing, first line or record `first`.
void parse(Framing f, char *b, char *e, uint64_t first, Reading &r) {
  std::vector<Pair> pairs;
  int label;
  auto take = [&](auto &p) {
    while (p.next(label, pairs)) {
      Pairs e;
      for (const Pair &q : pairs) e.emplace_back(q.i, q.v);
      r.examples.emplace_back(label, e);
    }
    r.zeros += p.zeros();
    r.error = p.error();
  };
  if (f == Framing::libsvm_lines) {
    LibsvmParser p{LibsvmSyntax()};
    p.start(b, e, first);
    take(p);
    if (!r.error.empty()) r.place = p.line();
  } else {
    SorvexFormParser p(f == Framing::sorvex_binary);
    p.start(b, e, first);
    take(p);
    if (!r.error.empty()) r.place = p.place();
  }
}

Reading whole(Framing f, std::string bytes) {
  Reading r;
  parse(f, &bytes[0], &bytes[0] + bytes.size(), 1, r);
  return r;
}

Reading in_pieces(Framing f, const std::string &path, size_t piece) {
  Reading r;
  ChunkReader reader(path, f, UINT64_MAX, piece);
  EXPECT_TRUE(reader.open()) << reader.error();
  Chunk c;
  while (r.error.empty() && reader.next(c)) {
    EXPECT_EQ(c.first_example, r.examples.size());
    size_t before = r.examples.size();
    parse(f, c.data.data(), c.data.data() + c.data.size(),
          f == Framing::sorvex_binary ? c.first_example + 1 : c.first_line, r);
    if (r.error.empty()) {
      EXPECT_EQ(c.examples, r.examples.size() - before);
    }
  }
  EXPECT_EQ(reader.error(), "");
  return r;
}

std::string le32(uint32_t x) {
  std::string s(4, '\0');
  for (int k = 0; k < 4; k++) s[k] = static_cast<char>((x >> (8 * k)) & 0xff);
  return s;
}

std::string record(int label, const std::vector<std::pair<uint32_t, uint32_t>> &pairs) {
  std::string s(1, static_cast<char>(label));
  s += le32(static_cast<uint32_t>(pairs.size()));
  for (const auto &p : pairs) s += le32(p.first) + le32(p.second);
  return s;
}

TEST(ChunkReader, EveryPieceSizeGivesTheVerdictOfTheWhole) {
  const uint32_t one = 0x3f800000, zero = 0;
  struct Row {
    const char *name;
    Framing framing;
    std::string bytes;
  } rows[] = {
      {"libsvm", Framing::libsvm_lines,
       "# c\n+1 1:1 2:2\n\n-1 3:0 4:1e-50 5:1e-400\n  \n+1 5:1 7:2 # x\n-1 6:1\n"},
      {"libsvm error", Framing::libsvm_lines, "+1 1:1\n\n-1 3:1\n+1 5:1 5:2\n-1 6:1\n"},
      {"libsvm, no last line end", Framing::libsvm_lines, "+1 1:1\n-1 2:1"},
      {"dat", Framing::sorvex_text, "1 1:1\r-1 2:1\r\n\n1 3:1e-50 3:2 1:0\n \t\n-1 5 : 1\n"},
      {"dat cut pair", Framing::sorvex_text, "1 1:1\r-1 2:1\n\n1 3:\n-1 4:1\n"},
      {"dat cut index", Framing::sorvex_text, "1 1:1\n1 3\r:2\n-1 4:1\n"},
      {"dat, no last line end", Framing::sorvex_text, "1 1:1\n-1 2:1"},
      {"dat label", Framing::sorvex_text, "1 1:1\n-1 2:1\n# 2\n"},
      {"bin", Framing::sorvex_binary,
       record(1, {{1, one}, {2, zero}}) + record(0, {}) + record(5, {{3, one}})},
      {"bin cut short", Framing::sorvex_binary,
       record(1, {{1, one}}) + record(0, {{2, one}}).substr(0, 9)},
      {"bin negative count", Framing::sorvex_binary,
       record(1, {{1, one}}) + std::string("\1", 1) + le32(0xffffffffu) + record(1, {})},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = scratch_dir() + "/in";
    write_file(path, r.bytes);
    Reading all = whole(r.framing, r.bytes);
    for (size_t piece = 1; piece <= r.bytes.size() + 1; piece++)
      EXPECT_EQ(in_pieces(r.framing, path, piece), all) << "pieces of " << piece;
  }
}

// Before data it cannot read, the reader hands out the whole lines or records
// it got, every byte decompressed before the damage included (zlib's gzread
// would drop what it decompressed in the read that met it), then fails with
// zlib's reason and says where the unread data begins; a cut record is not
// handed out. Bytes after a gzip member that start no other member are
// damage too, where gzread ends quietly. Damage past the last example wanted
// is not met at all.
TEST(ChunkReader, DamageEndsTheReadingAfterTheWholeRecordsBeforeIt) {
  const uint32_t one = 0x3f800000;
  auto gz = [](const std::string &plain) {
    std::string path = scratch_dir() + "/gz";
    write_gz(path, plain);
    return read_file(path);
  };
  auto cut_trailer = [&](const std::string &plain) {
    std::string g = gz(plain);
    return g.substr(0, g.size() - 8);
  };
  const std::string cut = "PATH: gzip data is cut short (unexpected end of file)";
  const std::string eof = "unexpected end of file";
  auto trailing = [&](size_t offset) {
    return "data at offset " + std::to_string(offset) +
           ", after the end of the gzip data, is not a gzip member";
  };
  const std::string two_lines = gz("+1 1:1\n-1 2:1\n"), bin_one = gz(record(1, {{1, one}}));
  struct Row {
    const char *name;
    Framing framing;
    std::string bytes;  // as the file holds them
    uint64_t max;
    size_t examples;     // handed out
    std::string error;   // PATH for the file's path; "" for a clean end
    std::string reason;  // failure()
    uint64_t next_line, examples_before;
  } rows[] = {
      {"dat cut inside a line", Framing::sorvex_text,
       cut_trailer("1 1:1\n\n-1 2:1\r1 3:1\n1 4"), UINT64_MAX, 3, cut, eof, 4, 3},
      {"dat cut after a record that ends at a CR", Framing::sorvex_text,
       cut_trailer("1 1:1\n-1 2:1\r1 3"), UINT64_MAX, 2, cut, eof, 2, 2},
      {"libsvm cut inside a line", Framing::libsvm_lines, cut_trailer("+1 1:1\n-1 2:1"),
       UINT64_MAX, 1, cut, eof, 2, 1},
      {"libsvm cut after a line end", Framing::libsvm_lines, cut_trailer("+1 1:1\n# c\n"),
       UINT64_MAX, 1, cut, eof, 3, 1},
      {"bin cut inside a record", Framing::sorvex_binary,
       cut_trailer(record(1, {{1, one}}) + record(0, {}) + record(1, {{2, one}}).substr(0, 7)),
       UINT64_MAX, 2, cut, eof, 3, 2},
      {"bin cut inside a count", Framing::sorvex_binary,
       cut_trailer(record(1, {{1, one}}) + std::string("\0\1", 2)), UINT64_MAX, 1, cut, eof, 2, 1},
      {"bin cut after a record", Framing::sorvex_binary, cut_trailer(record(1, {{1, one}})),
       UINT64_MAX, 1, cut, eof, 2, 1},
      {"invalid deflate data", Framing::sorvex_text, gzip_broken_after("1 1:1\n-1 2:1\n1 3"),
       UINT64_MAX, 2, "cannot read PATH: invalid block type", "invalid block type", 3, 2},
      {"damage past max", Framing::sorvex_text, cut_trailer("1 1:1\n-1 2:1\n1 3:1\n"), 2, 2, "",
       "", 3, 2},
      // Plain text appended to a gzip file, as `cat more.svm >> data.svm.gz` does.
      {"libsvm text after a member", Framing::libsvm_lines, two_lines + "+1 3:1\n", UINT64_MAX, 2,
       "PATH: " + trailing(two_lines.size()), trailing(two_lines.size()), 3, 2},
      {"one stray byte after two members", Framing::sorvex_binary,
       bin_one + bin_one + "\x1f", UINT64_MAX, 2, "PATH: " + trailing(2 * bin_one.size()),
       trailing(2 * bin_one.size()), 3, 2},
      {"zeros after a member", Framing::sorvex_text, gz("1 1:1\n-1 2:1") + std::string(9, '\0'),
       UINT64_MAX, 1, "PATH: " + trailing(gz("1 1:1\n-1 2:1").size()),
       trailing(gz("1 1:1\n-1 2:1").size()), 2, 1},
      {"members and nothing after them", Framing::libsvm_lines, two_lines + two_lines, UINT64_MAX,
       4, "", "", 5, 4},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = scratch_dir() + "/in";
    write_file(path, r.bytes);
    std::string error = r.error;
    if (size_t at = error.find("PATH"); at != std::string::npos) error.replace(at, 4, path);
    for (size_t piece : {size_t{1}, size_t{6}, ChunkReader::chunk_bytes})
      for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " on " + std::to_string(threads) +
                     " threads");
        ChunkReader reader(path, r.framing, r.max, piece);
        ASSERT_TRUE(reader.open(threads)) << reader.error();
        Reading got;
        Chunk c;
        while (reader.next(c)) {
          parse(r.framing, c.data.data(), c.data.data() + c.data.size(),
                r.framing == Framing::sorvex_binary ? c.first_example + 1 : c.first_line, got);
          EXPECT_EQ(got.error, "");
        }
        EXPECT_EQ(got.examples.size(), r.examples);
        EXPECT_EQ(reader.error(), error);
        EXPECT_EQ(reader.failure(), r.reason);
        EXPECT_FALSE(reader.line_too_long());
        EXPECT_EQ(reader.next_line(), r.next_line);
        EXPECT_EQ(reader.examples_before(), r.examples_before);
      }
  }
}

// A text line is held whole to be parsed, up to a limit: a longer one (also
// a last one without its line end, and whatever the pieces) ends the reading
// with the file and the line, after the lines before it; one at the limit
// is read. Binary records know no such limit.
TEST(ChunkReader, LineLongerThanTheLimitEndsTheReading) {
  const size_t limit = 40;
  const std::string at_limit = "+1 1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:1 9:1xx", longer = at_limit + "x";
  ASSERT_EQ(at_limit.size(), limit);
  struct Row {
    const char *name;
    Framing framing;
    std::string bytes;
    size_t examples;
    uint64_t bad_line;  // 0: read to the end
  } rows[] = {
      {"at the limit", Framing::libsvm_lines, "+1 1:1\n" + at_limit.substr(0, 38) + "\n",
       2, 0},
      {"line end at the limit", Framing::sorvex_text, "1 1:1\r\n" + std::string(limit - 1, ' ') +
       "\n1 2:1\n", 2, 0},
      {"one past the limit", Framing::libsvm_lines, "# c\n+1 1:1\n" + longer + "\n+1 2:1\n", 1, 3},
      {"last line without its line end", Framing::libsvm_lines, "+1 1:1\n" + longer, 1, 2},
      {"no line end at all", Framing::sorvex_text, std::string(5 * limit, '\0'), 0, 1},
      {"binary record longer", Framing::sorvex_binary,
       record(1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}), 1, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = scratch_dir() + "/in";
    write_file(path, r.bytes);
    for (size_t piece : {size_t{1}, size_t{7}, limit}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      ChunkReader reader(path, r.framing, UINT64_MAX, piece, limit);
      ASSERT_TRUE(reader.open()) << reader.error();
      Chunk c;
      uint64_t examples = 0;
      while (reader.next(c)) examples += c.examples;
      EXPECT_EQ(examples, r.examples);
      EXPECT_EQ(reader.line_too_long(), r.bad_line != 0);
      EXPECT_EQ(reader.error(), r.bad_line ? path + ":" + std::to_string(r.bad_line) +
                                                 ": no line end within 40 bytes (a line may "
                                                 "hold at most that many)"
                                           : "");
      EXPECT_EQ(reader.failure(), "");
    }
  }
}

}  // namespace
