/*
 * The fallback next_pairs(): reads through next() into held and lends that vector's own pairs.
 */
#include "example_reader.h"

namespace sorvex {

bool ExampleReader::next_pairs(double &y, const SVector::Pair *&p, size_t &n) {
  if (!next(y, held)) return false;
  p = held;
  n = static_cast<size_t>(held.npairs());
  return true;
}

}  // namespace sorvex
