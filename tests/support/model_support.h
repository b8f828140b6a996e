// Helpers of the model tools' tests: reports with the training time masked,
// stderr without sorvex-fit's warnings, the evaluation lines of a report, and
// data sets made by the built tools.
#ifndef SORVEX_TEST_MODEL_SUPPORT_H
#define SORVEX_TEST_MODEL_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bits.h"
#include "run.h"

// Replaces the value of every "Total training time" line, the one figure
// of a report that varies from run to run.
inline std::string masked(const std::string &report) {
  const std::string time = "Total training time ";
  std::string out;
  for (const std::string &line : lines(report))
    out += (line.rfind(time, 0) == 0 ? time + "* secs." : line) + "\n";
  return out;
}

// stderr without sorvex-fit's warnings on the schedule (skip past a pass, a
// last epoch still lowering the cost), which tiny data sets draw.
inline std::string without_warnings(const std::string &err) {
  std::string kept;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    if (line.rfind("sorvex-fit: warning: ", 0) != 0) kept += line;
    at = end;
  }
  return kept;
}

// The last "Misclassification" and "Cost" lines after prefix, prefix removed.
inline std::string last_evaluation(const std::string &report, const std::string &prefix) {
  std::string misc, cost;
  for (const std::string &line : lines(report)) {
    if (line.rfind(prefix + "Misclassification: ", 0) == 0) misc = line.substr(prefix.size());
    if (line.rfind(prefix + "Cost: ", 0) == 0) cost = line.substr(prefix.size());
  }
  return misc.empty() ? "" : misc + "\n" + cost + "\n";
}

// Writes a synthetic data set with sorvex-gendata; the names' endings pick
// the forms.
inline void gendata(const std::vector<std::string> &args) {
  RunResult r = run(SORVEX_GENDATA_BIN, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

#endif
