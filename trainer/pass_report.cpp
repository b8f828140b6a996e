/*
 * Turns the stages of a learner's run into report lines on one stream. The passes call the methods
 * in pairs, an opening line before the work and the result after it; an empty training or testing
 * stretch gets the opening line alone.
 */
#include "pass_report.h"

#include <iomanip>

namespace sgd {

void ReportLines::calibrating() { out << "Estimating sparsity and bscale." << std::endl; }

void ReportLines::calibrated(double examples, int skip, double bscale) {
  out << " using " << examples << " examples." << std::endl;
  out << " skip: " << skip << " bscale: " << std::setprecision(6) << bscale << std::endl;
}

void ReportLines::training(const char *prefix, int imin, int imax) {
  out << prefix << "Training on [" << imin << ", " << imax << "]." << std::endl;
}

void ReportLines::trained(const char *prefix, const FVector &w, double bias) {
  // dot(w, w) is the squared norm, with no root taken: weights 3 and 4 print as 25.
  out << prefix << std::setprecision(6) << "Norm: " << dot(w, w) << ", Bias: " << bias
      << std::endl;
}

void ReportLines::testing(const char *prefix, int imin, int imax) {
  out << prefix << "Testing on [" << imin << ", " << imax << "]." << std::endl;
}

void ReportLines::tested(const char *prefix, const Evaluation &e, double lambda,
                         const FVector &w) {
  print_evaluation(out, prefix, e.misclassification(), e.cost(lambda, dot(w, w)));
}

void ReportLines::epoch(int number) {
  out << "--------- Epoch " << number << "." << std::endl;
}

void ReportLines::training_time(double seconds) {
  out << "Total training time " << std::setprecision(6) << seconds << " secs." << std::endl;
}

}  // namespace sgd
