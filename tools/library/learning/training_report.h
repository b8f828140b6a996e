// What a run of sorvex-fit's kind says beside the report, in memory or
// streamed: the labels a training set must hold, the labels of other sets it
// lacks, and the schedule's warnings.
#ifndef SORVEX_LIBRARY_TRAINING_REPORT_H
#define SORVEX_LIBRARY_TRAINING_REPORT_H

#include <string>
#include <utility>
#include <vector>

#include "learner.h"
#include "sorvex/failure.h"
#include "sorvex/parameters.h"

namespace sorvex::report {

// A training set (read from source) that cannot make a classifier, or class
// weights of labels it does not hold.
[[nodiscard]] Failure check_training_labels(const Parameters &p, const std::vector<double> &labels,
                                            const std::string &source);

// Warns which labels of a test or validation file, each with its count of
// examples, the training set lacks.
void warn_of_unknown(const std::string &path,
                     const std::vector<std::pair<double, long long>> &unknown);

// Warns when a learner's decay step never came (skip above the examples of
// a pass: the regulariser did not act) and when its last epoch still lowered
// the training cost by more than 1 %; labels names the learners (null: one).
void warn_of_schedule(const std::vector<LearnerResult> &results, const LearnerSettings &s,
                      const std::vector<double> *labels);

// Warns when the chosen lambda is the largest or smallest of a given grid.
void warn_of_edge(const std::vector<double> &lambdas, double chosen);

}  // namespace sorvex::report

#endif
