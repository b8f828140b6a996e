/*
 * Words a failure as "parameter value: message"; a value without a parameter is left out.
 */
#include "sorvex/failure.h"

namespace sorvex {

std::string described(const Failure &f) {
  if (f.parameter.empty()) return f.msg;
  return f.parameter + (f.value.empty() ? "" : " " + f.value) + ": " + f.msg;
}

}  // namespace sorvex
