/*
 * Tells a file's form by matching the end of its name, case included, without opening the file.
 */
#include "data_form.h"

#include <cstring>

namespace sorvex {

namespace {

// Looks only at the first size characters of s, so a caller can leave out a suffix without
// copying.
bool ends_with(const std::string &s, size_t size, const char *tail) {
  size_t n = std::strlen(tail);
  return size >= n && s.compare(size - n, n, tail) == 0;
}

}  // namespace

DataForm data_form(const std::string &name) {
  if (ends_with(name, name.size(), ".dat.gz")) return DataForm::dat;
  if (ends_with(name, name.size(), ".bin.gz")) return DataForm::bin;
  return DataForm::libsvm;
}

bool names_sorvex_form(const std::string &name) { return data_form(name) != DataForm::libsvm; }

bool output_form(const std::string &name, DataForm &form, bool &gz) {
  form = data_form(name);
  if (form != DataForm::libsvm) {
    gz = true;
    return true;
  }
  size_t n = name.size();
  gz = ends_with(name, n, ".gz");
  // For a.svm.gz, n drops from 8 to 5 and the tests below see a.svm.
  if (gz) n -= 3;
  return ends_with(name, n, ".svm") || ends_with(name, n, ".libsvm") ||
         ends_with(name, n, ".txt");
}

}  // namespace sorvex
