// What both inflate engines share: the file read in large pieces, gzip
// members told from a plain file and from bytes after the last member, and
// the end of the data told from data cut short. An engine only inflates.
#ifndef SORVEX_INFLATE_FRAMING_H
#define SORVEX_INFLATE_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "inflate.h"

namespace sorvex {

class FramedInflate : public Inflate {
 public:
  // Reads fd from its current offset, at: 0 for the start of the file, else
  // the offset of the member that follows others.
  explicit FramedInflate(int fd, uint64_t at = 0);
  long read(char *out, size_t n) final;

 protected:
  // One step of the engine on the member that begin_member() started.
  struct Step {
    size_t produced = 0;    // bytes written at out
    size_t used = 0;        // input bytes taken
    bool member_end = false;  // the member and its trailer are complete
    bool damaged = false;     // set with error_
    bool cut_short = false;   // with damaged: the file ends inside the member
  };
  virtual void begin_member() = 0;
  virtual Step inflate(const unsigned char *in, size_t avail, char *out, size_t n) = 0;

  int fd_;
  uint64_t member_start_ = 0;  // file offset of the member begun last

 private:
  enum class Mode { start, plain, member, between, done, failed };
  bool fill(size_t want);
  long fail(InflateFault fault, const char *what);

  static constexpr size_t kPiece = 1 << 18;
  std::unique_ptr<unsigned char[]> buf_;
  size_t at_ = 0, avail_ = 0;  // the unread input is buf_[at_, at_ + avail_)
  bool eof_ = false;
  uint64_t file_pos_ = 0;  // bytes read from the file so far
  Mode mode_ = Mode::start;
  bool pending_damage_ = false;  // damage found after output still to hand out
};

// zlib's words for what an engine found; for the zlib engine they are its own.
std::unique_ptr<Inflate> make_zlib_inflate(int fd, uint64_t at);
// The ISA-L engine, or null in a build without ISA-L.
std::unique_ptr<Inflate> make_isal_inflate(int fd, uint64_t at);

// Inflates whole raw deflate streams held in memory; each thread has its own.
class RawInflater {
 public:
  virtual ~RawInflater() = default;
  // Inflates the raw deflate stream of exactly n bytes at in into exactly
  // out_n bytes at out; false when the stream is damaged, ends before its n
  // bytes or makes other than out_n bytes. Throws std::bad_alloc.
  virtual bool inflate(const unsigned char *in, size_t n, char *out, size_t out_n) = 0;
};
std::unique_ptr<RawInflater> make_zlib_raw_inflater();
// Null in a build without ISA-L.
std::unique_ptr<RawInflater> make_isal_raw_inflater();
// "ISA-L <version>", or empty in a build without ISA-L.
const char *isal_library();
// The member at file offset start of fd inflated again by zlib, the first
// skip bytes of its output left out: where another engine met damage, zlib's
// bytes before it and zlib's words for it.
class ZlibReplay {
 public:
  ZlibReplay(int fd, uint64_t start, uint64_t skip);
  ~ZlibReplay();
  ZlibReplay(const ZlibReplay &) = delete;
  ZlibReplay &operator=(const ZlibReplay &) = delete;
  // Whether the member can be read again (not from a pipe, say).
  bool usable() const { return usable_; }
  // Fills out with up to n bytes; returns how many, or 0 once zlib meets the
  // damage (error() then holds its words; empty when zlib found none).
  size_t read(char *out, size_t n);
  const std::string &error() const { return error_; }
  // Whether zlib met the end of the file inside the member.
  bool cut_short() const { return cut_short_; }

 private:
  bool refill();
  int fd_;
  uint64_t at_, skip_;
  bool usable_ = true, ended_ = false, cut_short_ = false;
  std::unique_ptr<unsigned char[]> in_;
  std::string error_;
  struct State;
  std::unique_ptr<State> z_;
};

}  // namespace sorvex

#endif
