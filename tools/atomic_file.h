// An output file that appears whole or not at all: written under a temporary
// name beside its target and renamed over it at the end. Until then an error,
// an exit or a fatal signal removes the temporary; the target stays as it was.
#ifndef SORVEX_ATOMIC_FILE_H
#define SORVEX_ATOMIC_FILE_H

#include <cstdio>
#include <string>

// One at a time per process: the cleanup on exit and on signals knows a
// single temporary name.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;
  // Removes the temporary unless commit() succeeded.
  ~AtomicFile();

  // Creates <target>.tmp.<pid> exclusively; false with a reason in error.
  bool create(const std::string &target, std::string &error);
  // The temporary file, open for writing after create().
  std::FILE *stream() { return file; }
  // Flushes and syncs the temporary and renames it over the target; on
  // failure removes it and returns false with a reason in error.
  bool commit(std::string &error);
  // Closes and removes the temporary.
  void discard();

  const std::string &target_name() const { return target; }
  const std::string &temp_name() const { return temp; }

 private:
  std::string target;
  std::string temp;
  std::FILE *file = nullptr;
};

#endif
