// The squared hinge loss max(0, 1 - z)^2 of the margin z, as a Loss policy
// (loss.h): the L2-loss support vector machine.
#ifndef SORVEX_SQUARED_HINGE_LOSS_H
#define SORVEX_SQUARED_HINGE_LOSS_H

namespace sgd {

struct SquaredHingeLoss {
  // (1 - z)^2 below 1, else 0; as the hinge, z = 1 and a margin that is not
  // a number give 0.
  double value(double z) const { return z < 1 ? (1 - z) * (1 - z) : 0; }
  // Minus its derivative: 2 (1 - z) below 1, else 0; unbounded as z falls.
  double slope(double z) const { return z < 1 ? 2 * (1 - z) : 0; }
  // The slope's own slope: 2 below 1, 0 above; the slope is continuous.
  static constexpr double curvature = 2;
  static constexpr bool smooth = true;
};

}  // namespace sgd

#endif
