/*
 * Holds one progress function for the whole process in a function-local static, made on first use;
 * while it is empty, telling does nothing.
 */
#include "progress_function.h"

namespace sorvex {
namespace {

ProgressFunction &progress_function() {
  static ProgressFunction f;
  return f;
}

}  // namespace

void set_progress_function(ProgressFunction progress) {
  progress_function() = std::move(progress);
}

bool progress_wanted() { return static_cast<bool>(progress_function()); }

void tell_progress(const Progress &p) {
  const ProgressFunction &f = progress_function();
  if (f) f(p);
}

}  // namespace sorvex
