// The bytes of a file as the tools read it: gzip members one after another,
// decompressed, or a file that is not gzip as it stands. Two engines do the
// same work: zlib's inflate and, where the build found it, ISA-L's faster one.
#ifndef SORVEX_INFLATE_H
#define SORVEX_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class InflateEngine { zlib, isal };

class Inflate {
 public:
  virtual ~Inflate() = default;
  // Fills out with up to n bytes; returns how many, 0 at the end of the data,
  // or -1 when the data is damaged or cannot be read, which error() then
  // says. Everything before the damage is handed out first. Throws
  // std::bad_alloc when the engine runs out of memory.
  virtual long read(char *out, size_t n) = 0;
  // zlib's words for the damage ("unexpected end of file" for gzip data cut
  // short), the system's for a failed read, and for bytes after the last
  // member that start no other member "trailing data after the gzip data, at
  // byte N".
  const std::string &error() const { return error_; }
  // Whether error() is zlib's word for gzip data that ends inside a member.
  bool cut_short() const { return cut_short_; }
  // The offset in the file of the first byte not yet decompressed.
  uint64_t consumed() const { return consumed_; }

 protected:
  std::string error_;
  bool cut_short_ = false;
  uint64_t consumed_ = 0;
};

// Reads the open descriptor fd (not closed here) with engine; an engine that
// the build lacks gives zlib's.
std::unique_ptr<Inflate> open_inflate(int fd, InflateEngine engine);

// The fastest engine this build has.
InflateEngine fastest_inflate();

// Names the engines this build reads with, as --version prints them, e.g.
// "zlib 1.2.13, ISA-L 2.30".
std::string inflate_libraries();

#endif
