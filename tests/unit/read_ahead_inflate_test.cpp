// Tests of the read-ahead inflate: over any inner inflate, whatever the block
// and read sizes, it hands out the same bytes, then the same end, fault and
// words, again on every later call; an exception comes out where it was met.
#include "read_ahead_inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace sorvex;

namespace {

// Hands out bytes in reads of varied lengths, then ends as told.
class Scripted : public Inflate {
 public:
  enum End { clean, fault, throws };
  Scripted(std::string bytes, End end) : bytes_(std::move(bytes)), end_(end) {}
  long read(char *out, size_t n) override {
    if (at_ < bytes_.size()) {
      // Short reads of 1, 2, 3 ... bytes, as an engine may give them.
      size_t k = std::min({n, bytes_.size() - at_, ++reads_ % 5 + 1});
      std::memcpy(out, bytes_.data() + at_, k);
      at_ += k;
      consumed_ = at_;
      return static_cast<long>(k);
    }
    if (end_ == throws) throw std::bad_alloc();
    if (end_ == fault) {
      fault_ = InflateFault::cut_short;
      error_ = "unexpected end of file";
      return -1;
    }
    return 0;
  }

 private:
  std::string bytes_;
  End end_;
  size_t at_ = 0, reads_ = 0;
};

// Never ends.
class Endless : public Inflate {
 public:
  long read(char *out, size_t n) override {
    std::memset(out, 'x', n);
    return static_cast<long>(n);
  }
};

TEST(ReadAheadInflate, SameBytesThenTheSameEnd) {
  std::string bytes;
  for (int i = 0; i < 5000; i++) bytes += static_cast<char>(i * 7 + i / 13);
  for (Scripted::End end : {Scripted::clean, Scripted::fault, Scripted::throws})
    for (size_t length : {size_t{0}, size_t{1}, size_t{64}, bytes.size()})
      for (size_t block : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 18})
        for (unsigned blocks : {2u, 4u})
          for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
            SCOPED_TRACE("end " + std::to_string(end) + ", " + std::to_string(length) +
                         " bytes, blocks of " + std::to_string(block) + " x" +
                         std::to_string(blocks) + ", reads of " + std::to_string(piece));
            std::string want = bytes.substr(0, length);
            std::unique_ptr<Inflate> in =
                read_ahead(std::make_unique<Scripted>(want, end), block, blocks);
            std::string got, buf(piece, '\0');
            long r = 0;
            bool threw = false;
            try {
              while ((r = in->read(&buf[0], piece)) > 0) got.append(buf.data(), r);
            } catch (const std::bad_alloc &) {
              threw = true;
            }
            EXPECT_TRUE(got == want) << got.size() << " bytes, not " << want.size();
            EXPECT_EQ(threw, end == Scripted::throws);
            if (threw) {
              EXPECT_THROW(in->read(&buf[0], piece), std::bad_alloc);
              continue;
            }
            for (int again = 0; again < 2; again++) {
              EXPECT_EQ(r, end == Scripted::fault ? -1 : 0);
              EXPECT_EQ(in->fault(),
                        end == Scripted::fault ? InflateFault::cut_short : InflateFault::none);
              EXPECT_EQ(in->error(), end == Scripted::fault ? "unexpected end of file" : "");
              EXPECT_EQ(in->consumed(), length);
              r = in->read(&buf[0], piece);
            }
          }
}

// Dropped before the end, with its blocks full and the inner inflate still
// going, it stops its thread and returns.
TEST(ReadAheadInflate, StopsWhenDroppedBeforeTheEnd) {
  for (size_t taken : {size_t{0}, size_t{1}, size_t{1} << 20}) {
    std::unique_ptr<Inflate> in = read_ahead(std::make_unique<Endless>(), 4096, 3);
    std::vector<char> buf(taken + 1);
    size_t got = 0;
    while (got < taken) got += static_cast<size_t>(in->read(buf.data() + got, taken - got));
    EXPECT_EQ(std::count(buf.begin(), buf.begin() + taken, 'x'), static_cast<long>(taken));
    in.reset();
  }
}

}  // namespace
