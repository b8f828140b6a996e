/*
 * Wraps an AtomicFile so that a failed step becomes a Failure with the write_failed status and a
 * message naming the file. The order is create(), write(), finish(); finish() closes the file and
 * leaves the commit to the caller, as repack() does through atomic().
 */
#include "out_file.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "exit_status.h"
#include "file_kind.h"

namespace sorvex {

OutFile::OutFile(const std::string &name)
    : file(names_standard_stream(name) ? AtomicFile("standard output", STDOUT_FILENO)
                                       : AtomicFile(name)) {}

Failure OutFile::failed(const std::string &what) const {
  return {exit_status::write_failed, what + ": " + std::strerror(file.error())};
}

Failure OutFile::create() {
  const std::string &target = file.target();
  // No path that long can be opened.
  if (file.temp_name().size() >= PATH_MAX)
    return {exit_status::write_failed, "output name too long: " + target};
  // A rename onto a directory would fail only at the commit, after all the work was done.
  if (is_directory(target))
    return {exit_status::write_failed, "cannot write " + target + ": it is a directory"};
  if (!file.create()) return failed("cannot create " + file.temp_name());
  return {};
}

Failure OutFile::restart() {
  file.discard();
  return create();
}

Failure OutFile::write(const char *p, size_t n) {
  if (!file.write(p, n)) return failed("cannot write " + file.target());
  return {};
}

Failure OutFile::finish() {
  if (!file.close()) return failed("cannot write " + file.target());
  return {};
}

}  // namespace sorvex
