// The hinge loss of sorvex's support vector machine, as the functions of the
// margin that sorvex's passes call and as the Loss policy that the tools'
// passes are written on.
#ifndef SORVEX_HINGE_LOSS_H
#define SORVEX_HINGE_LOSS_H

namespace sgd {

// The loss at the margin z = y (w.x + b): 1 - z below 1, else 0. The test
// is strict, so z = 1 and a margin that is not a number give 0.
inline double loss(double z) { return z < 1 ? 1 - z : 0; }
// The magnitude of its slope (minus its derivative by z): 1 below 1, else 0.
inline double lossderiv(double z) { return z < 1 ? 1 : 0; }

// A Loss policy (loss.h): value(z) is what an evaluation adds up for an
// example of margin z, slope(z) scales the example's step (0: no step).
struct HingeLoss {
  double value(double z) const { return loss(z); }
  double slope(double z) const { return lossderiv(z); }
  // Piecewise linear: no slope of its slope but the jump at 1.
  static constexpr double curvature = 0;
  static constexpr bool smooth = false;
};

}  // namespace sgd

#endif
