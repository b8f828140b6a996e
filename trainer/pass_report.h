// How the learner's passes report: sorvex's report lines written on a stream,
// or nothing at all. The passes of sgd.h take either as their Report.
#ifndef SORVEX_PASS_REPORT_H
#define SORVEX_PASS_REPORT_H

#include <ostream>

#include "evaluation.h"
#include "vectors.h"

namespace sgd {

// Writes sorvex's lines, each ended by a flushing line end. A line that
// prints a fraction sets the stream's precision first and leaves it set, as
// sorvex does; " using N examples." prints N with the precision the stream
// has at that time.
class ReportLines {
 public:
  explicit ReportLines(std::ostream &out) : out(out) {}

  void calibrating();
  void calibrated(double examples, int skip, double bscale);
  void training(const char *prefix, int imin, int imax);
  void trained(const char *prefix, const FVector &w, double bias);
  void testing(const char *prefix, int imin, int imax);
  void tested(const char *prefix, const Evaluation &e, double lambda, const FVector &w);
  void epoch(int number);
  void training_time(double seconds);
  // Whether the stream has taken every line so far.
  bool good() const { return bool(out); }

 private:
  std::ostream &out;
};

// Reports nothing.
struct NoReport {
  void calibrating() {}
  void calibrated(double, int, double) {}
  void training(const char *, int, int) {}
  void trained(const char *, const FVector &, double) {}
  void testing(const char *, int, int) {}
  void tested(const char *, const Evaluation &, double, const FVector &) {}
  void epoch(int) {}
  void training_time(double) {}
  bool good() const { return true; }
};

}  // namespace sgd

#endif
