// The bytes of a file as the tools read it: gzip members one after another,
// decompressed, or a file that is not gzip as it stands. Two engines do the
// same work: zlib's inflate and, where the build found it, ISA-L's faster one.
#ifndef SORVEX_INFLATE_H
#define SORVEX_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sorvex {

enum class InflateEngine { zlib, isal };

// What stopped a read that returned -1.
enum class InflateFault {
  none,           // nothing has
  read_error,     // the system failed a read
  damaged,        // the gzip data is damaged
  cut_short,      // the file ends inside a gzip member
  trailing_data,  // the last member is followed by bytes that start no other
};

class Inflate {
 public:
  virtual ~Inflate() = default;
  // Fills out with up to n bytes; returns how many, 0 at the end of the data,
  // or -1 when the data is damaged or cannot be read, which fault() and
  // error() then tell. Everything before the damage is handed out first.
  // Throws std::bad_alloc when the engine runs out of memory.
  virtual long read(char *out, size_t n) = 0;
  // zlib's words for the damage ("unexpected end of file" for gzip data cut
  // short), the system's for a failed read, and for bytes after the last
  // member that start no other member "data at offset N, after the end of
  // the gzip data, is not a gzip member".
  const std::string &error() const { return error_; }
  InflateFault fault() const { return fault_; }
  // The offset in the file of the first byte not yet decompressed.
  uint64_t consumed() const { return consumed_; }

 protected:
  std::string error_;
  InflateFault fault_ = InflateFault::none;
  uint64_t consumed_ = 0;
};

// Reads the open descriptor fd (not closed here) with engine; an engine that
// the build lacks gives zlib's. With at > 0, fd stands at that offset of the
// file, where a member starts that follows others.
std::unique_ptr<Inflate> open_inflate(int fd, InflateEngine engine, uint64_t at = 0);

// The fastest engine this build has.
InflateEngine fastest_inflate();

// Names the engines this build reads with, as --version prints them, e.g.
// "zlib 1.2.13, ISA-L 2.30".
std::string inflate_libraries();

}  // namespace sorvex

#endif
