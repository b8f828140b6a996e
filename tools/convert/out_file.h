// An output file of the converter, written under a temporary name and
// renamed when complete, with the converter's messages about it.
#ifndef SORVEX_OUT_FILE_H
#define SORVEX_OUT_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "atomic_file.h"
#include "failure.h"

namespace sorvex {

class OutFile {
  AtomicFile file;

  Failure failed(const std::string &what) const;

 public:
  // "-" is standard output, written in place as the lines come.
  explicit OutFile(const std::string &name);

  std::FILE *stream() { return file.stream(); }

  [[nodiscard]] Failure create();
  // Starts the file again, empty.
  [[nodiscard]] Failure restart();
  [[nodiscard]] Failure write(const char *p, size_t n);
  [[nodiscard]] Failure finish();

  // The file itself, for a commit with others.
  AtomicFile &atomic() { return file; }
};

}  // namespace sorvex

#endif
