/*
 * Integer powers by repeated squaring, for the exact weight decay over many steps.
 */
#include "sgd.h"

namespace sgd {

double ipow(double x, int n) {
  if (n < 0) return 1 / ipow(x, -n);
  unsigned k = static_cast<unsigned>(n);
  double y = k % 2 ? x : 1;
  // For n = 5 (binary 101), y starts at x, skips x^2 and takes x^4.
  while (k >>= 1) {
    x = x * x;
    if (k % 2) y = y * x;
  }
  return y;
}

}  // namespace sgd
