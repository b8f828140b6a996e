/*
 * Turns a classifier's decision values into sigmoids for probabilities. train_fold_models deals
 * the examples into folds and trains one classifier per fold on the examples outside it. calibrate
 * then scores each example with the classifier that did not train on it, and fits one sigmoid per
 * learner. FoldModels links the two steps: its fold entries index its models, so calibrate needs
 * the same data in the same example order. set_calibration comes last and copies the sigmoids into
 * a model whose learners stand in the same order.
 */
#include "calibration.h"

#include <cmath>

#include "cross_validation.h"
#include "exit_status.h"
#include "job_runner.h"
#include "one_vs_rest.h"
#include "platt_fit.h"
#include "stratified_folds.h"

namespace sorvex {

Failure train_fold_models(const LearnerSettings &settings, const std::vector<double> *class_weights,
                          const DataSet &data, int k, uint64_t seed, unsigned threads,
                          FoldModels &folds) {
  if (Failure f = check_folds(1, k, static_cast<long long>(data.x.size()), data.labels,
                              class_counts(data))) {
    // check_folds reports the parameter folds with the value k; the failure is turned here into
    // one of probability, without a value.
    f.msg = "the calibration's " + std::to_string(k) + " folds: " + f.msg;
    f.parameter = "probability";
    f.value.clear();
    return f;
  }
  folds.fold = stratified_folds(data.classes, static_cast<int>(data.labels.size()), k, seed);
  std::vector<FoldParts> parts = fold_parts(data, folds.fold, k);
  std::vector<LearnerJob> jobs;
  for (const FoldParts &p : parts) {
    std::vector<LearnerJob> j =
        classifier_jobs(settings, p.train, nullptr, class_weights, LearnerJob::Report::none);
    jobs.insert(jobs.end(), j.begin(), j.end());
  }
  std::vector<LearnerResult> trained = train_all(jobs, threads);
  // Each part carries all of data's labels, so the folds are taken to have equally many learners.
  // k is at least 2 by now, so the division is defined.
  const size_t per_fold = jobs.size() / parts.size();
  folds.models.clear();
  for (size_t f = 0; f < parts.size(); f++) {
    auto first = trained.begin() + static_cast<long>(f * per_fold);
    std::vector<LearnerResult> own(first, first + static_cast<long>(per_fold));
    for (const LearnerResult &r : own)
      if (r.failure) return r.failure;
    folds.models.push_back(classifier_model(settings, parts[f].train, class_weights, own));
    if (!is_finite(folds.models.back()))
      return Failure(exit_status::write_failed,
                     "the calibration's model of fold " + std::to_string(f + 1) + " of " +
                         std::to_string(k) + " is not finite (training diverged)");
  }
  return Failure();
}

std::vector<PlattSigmoid> calibrate(const FoldModels &folds, const DataSet &data,
                                    unsigned threads) {
  const size_t learners = folds.models.empty() ? 0 : folds.models[0].learners.size();
  // With two labels the single learner's positive class is 1; otherwise learner k's is class k, so
  // of three labels learner 2 stands for class 2.
  const int first = data.labels.size() == 2 ? 1 : 0;  // the class of learner 0
  return run_jobs<PlattSigmoid>(learners, threads, [&](size_t k, PlattSigmoid &s) {
    std::vector<double> values;
    std::vector<unsigned char> positive;
    std::vector<SVector::Pair> buffer;  // a row of a CSR matrix, ended
    values.reserve(data.x.size());
    positive.reserve(data.x.size());
    for (size_t i = 0; i < data.x.size(); i++) {
      const ClassLearner &l =
          folds.models[static_cast<size_t>(folds.fold[i])].learners[k];
      const double v = l.dot(data.x.pairs(i, buffer)) + l.bias;
      if (!std::isfinite(v)) continue;
      values.push_back(v);
      positive.push_back(data.classes[i] == first + static_cast<int>(k));
    }
    s = fit_platt(values.data(), positive.data(), values.size());
  });
}

void set_calibration(ModelFile &m, const std::vector<PlattSigmoid> &sigmoids) {
  m.calibrated = true;
  for (size_t k = 0; k < m.learners.size(); k++) {
    m.learners[k].platt_a = sigmoids[k].a;
    m.learners[k].platt_b = sigmoids[k].b;
  }
}

}  // namespace sorvex
