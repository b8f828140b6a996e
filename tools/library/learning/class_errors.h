// Errors counted by class, for the balanced error a -balanced grid chooses
// by: the mean over the classes that hold examples of each one's error rate.
#ifndef SORVEX_CLASS_ERRORS_H
#define SORVEX_CLASS_ERRORS_H

#include <cstddef>
#include <vector>

namespace sorvex {

class ClassErrors {
  // By class; the last slot holds the examples of no training class (-1).
  std::vector<long long> examples_, errors_;

 public:
  explicit ClassErrors(size_t classes = 0) : examples_(classes + 1), errors_(classes + 1) {}
  void add(int c, bool error) {
    size_t at = c >= 0 && static_cast<size_t>(c) + 1 < examples_.size() ? static_cast<size_t>(c)
                                                                         : examples_.size() - 1;
    examples_[at]++;
    errors_[at] += error;
  }
  // The mean error rate, in percent, over the classes that hold examples;
  // 0 for none.
  double balanced_percent() const {
    double sum = 0;
    int held = 0;
    for (size_t c = 0; c < examples_.size(); c++)
      if (examples_[c] > 0) {
        sum += double(errors_[c]) / double(examples_[c]);
        held++;
      }
    return held ? sum * 100 / held : 0;
  }
};

}  // namespace sorvex

#endif
