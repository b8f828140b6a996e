// Restores a stream's precision when it goes: the report's lines set the
// precision they print with, and a summary must not change the report's.
#ifndef SORVEX_PRECISION_GUARD_H
#define SORVEX_PRECISION_GUARD_H

#include <ostream>

namespace sorvex {

class PrecisionGuard {
  std::ostream &out;
  std::streamsize saved;

 public:
  explicit PrecisionGuard(std::ostream &o) : out(o), saved(o.precision()) {}
  ~PrecisionGuard() { out.precision(saved); }
};

}  // namespace sorvex

#endif
