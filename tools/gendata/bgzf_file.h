// The generator's gzip output: BGZF members compressed on threads from the
// blocks a filler makes in order, written as an AtomicFile, so that a
// failed run leaves no partial data set.
#ifndef SORVEX_BGZF_FILE_H
#define SORVEX_BGZF_FILE_H

#include <functional>
#include <string>

#include "atomic_file.h"
#include "byte_buffer.h"
#include "failure.h"

namespace sorvex {

class BgzfFile {
  AtomicFile file;

  Failure failed(const std::string &why) const;

 public:
  explicit BgzfFile(const std::string &name) : file(name) {}
  // Removes the temporary file, also one finished but not yet renamed.
  ~BgzfFile() { discard(); }

  // Creates the temporary file, then writes what fill appends to the
  // buffer it is given, call after call until it returns false, as full
  // members but the last (the same bytes on any number of threads), and
  // the empty member that ends a BGZF file; fill runs on a thread of its
  // own where one can start.
  [[nodiscard]] Failure write(const std::function<bool(ByteBuffer &)> &fill);
  // Renames the finished file into place.
  [[nodiscard]] Failure commit();
  void discard() { file.discard(); }
};

}  // namespace sorvex

#endif
