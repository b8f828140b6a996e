/*
 * Chooses a lambda by training the learners of all lambdas in one call and scoring the resulting
 * models together, on a validation file or over folds. Both functions copy the job with its report
 * and test part switched off, train, and stop at the first learner that failed. They then cut the
 * flat list of results into models by position: by lambda, then by fold where there are folds,
 * then by learner. Models that are not finite get no score, so the score lists are shorter than
 * the model list and are walked with an index of their own.
 */
#include "streamed_grid.h"

#include <algorithm>
#include <string>

#include "cross_validation.h"
#include "exit_status.h"
#include "lambda_grid.h"
#include "one_vs_rest.h"
#include "stratified_folds.h"
#include "streamed_scores.h"

namespace sorvex {

namespace {

// The first failure among the results.
Failure failure_of(const std::vector<LearnerResult> &results) {
  for (const LearnerResult &r : results)
    if (r.failure) return r.failure;
  return Failure();
}

// The model of the learners [first, first + n) of results, trained with
// lambda.
ModelFile model_of(const StreamedJob &job, const DataSet &shape, double lambda,
               const std::vector<LearnerResult> &results, size_t first, size_t n) {
  LearnerSettings one = job.settings;
  one.lambda = lambda;
  std::vector<LearnerResult> own(results.begin() + static_cast<long>(first),
                                 results.begin() + static_cast<long>(first + n));
  return classifier_model(one, shape, job.class_weights, own);
}

// One learner is enough for up to two labels; beyond that there is one for each label, so 5 labels
// give 5. The callers use this as the stride through the training results, so it must agree with
// what train_streamed() returns.
size_t learners_of(const DataSet &shape) { return shape.labels.size() <= 2 ? 1 : shape.labels.size(); }

}  // namespace

Failure streamed_grid(const StreamedJob &job, const DataSet &shape,
                      const StreamedPart &validation, std::ostream &out, ModelFile &chosen) {
  if (job.lambdas.empty()) return Failure(exit_status::usage, "-lambdas: no lambda");
  if (validation.examples == 0)
    return Failure(exit_status::bad_data,
                   "the validation file " + validation.source->path() + " holds no example");
  StreamedJob grid = job;
  grid.report = LearnerJob::Report::none;
  grid.test = StreamedPart();
  grid.folds = nullptr;
  grid.fold_count = 0;
  std::vector<LearnerResult> trained = train_streamed(grid);
  if (Failure f = failure_of(trained)) return f;
  const size_t n = learners_of(shape);
  std::vector<ModelFile> models;
  std::vector<bool> finite;
  for (size_t g = 0; g < job.lambdas.size(); g++) {
    // With 3 labels n is 3, and the model of lambda 2 takes results 6 to 8.
    models.push_back(model_of(job, shape, job.lambdas[g], trained, g * n, n));
    finite.push_back(is_finite(models.back()));
  }
  // Every finite model on one read of the training stretch and one of the
  // validation file.
  std::vector<StreamedScore> on_train, on_validation;
  for (size_t g = 0; g < models.size(); g++) {
    if (!finite[g]) continue;
    StreamedScore s;
    // models is complete by now and no longer grows, so pointers into it stay valid.
    s.model = &models[g];
    // Copied before most is set, so only the training entry carries the model's own example count.
    on_validation.push_back(s);
    s.most = models[g].examples;
    on_train.push_back(s);
  }
  if (Failure f = score_streamed(job.train, nullptr, on_train)) return f;
  if (Failure f = score_streamed({validation}, nullptr, on_validation)) return f;
  std::vector<GridResult> results;
  size_t best = 0;
  // j counts finite models only: if the second of three is not finite, g = 2 reads the scores at j
  // = 1.
  for (size_t g = 0, j = 0; g < models.size(); g++) {
    if (!finite[g]) {
      say_left_out(out, job.lambdas[g], "");
      continue;
    }
    results.push_back({job.lambdas[g], on_train[j].summed_cost(),
                       on_validation[j].choice_misclassification(job.balanced_error),
                       on_validation[j].summed_cost()});
    j++;
    say_graded(out, results.back(), job.balanced_error);
    // choose() gives a place in results, which skips the models that are not finite. The matching
    // place in models is therefore noted whenever the newest result becomes the choice.
    if (choose(results) == results.size() - 1) best = g;
  }
  if (results.empty()) return no_finite_lambda();
  double lambda = results[choose(results)].lambda;
  // The index of the last test example, so 100 examples give 99; it stays -1 without a test set.
  long long tmax = -1;
  double misc = 0, cost = 0;
  if (job.test.source && job.test.examples > 0) {
    std::vector<StreamedScore> on_test(1);
    on_test[0].model = &models[best];
    if (Failure f = score_streamed({job.test}, nullptr, on_test)) return f;
    tmax = job.test.examples - 1;
    misc = on_test[0].misclassification();
    // With several learners the cost stays 0 and only the misclassification is taken from the test
    // scores.
    if (models[best].learners.size() == 1) cost = on_test[0].summed_cost();
  }
  say_choice(out, lambda, tmax, models[best].learners.size(), misc, cost);
  chosen = models[best];
  return Failure();
}

Failure streamed_cross_validation(const StreamedJob &job, const DataSet &shape, int k,
                                  uint64_t seed, std::vector<int> classes,
                                  const std::vector<long long> &label_counts, std::ostream &out,
                                  double &lambda) {
  if (Failure f = check_folds(job.lambdas.size(), k, static_cast<long long>(classes.size()),
                              shape.labels, label_counts))
    return f;
  std::vector<int> folds =
      stratified_folds(classes, static_cast<int>(shape.labels.size()), k, seed);
  // Swapping with an empty vector frees the memory, which clear() need not do; from here on only
  // the folds are needed, and training can be long.
  std::vector<int>().swap(classes);
  StreamedJob cv = job;
  cv.report = LearnerJob::Report::none;
  cv.test = StreamedPart();
  cv.folds = &folds;
  cv.fold_count = k;
  std::vector<LearnerResult> trained = train_streamed(cv);
  if (Failure f = failure_of(trained)) return f;
  const size_t n = learners_of(shape);
  const size_t folds_of = static_cast<size_t>(k);
  // Each (lambda, fold) model up to a lambda's first that is not finite,
  // which leaves the lambda out; then all scored on one read.
  std::vector<ModelFile> models;
  // For each lambda, the first fold whose model is not finite, or -1 when all are finite.
  std::vector<int> diverged(job.lambdas.size(), -1);
  std::vector<StreamedScore> scores;
  // The scores point into models while it is still growing, so it must not reallocate. Every pair
  // of lambda and fold adds one model, finite or not, which makes this product the exact size.
  models.reserve(job.lambdas.size() * folds_of);
  for (size_t li = 0; li < job.lambdas.size(); li++)
    for (size_t f = 0; f < folds_of; f++) {
      // With 5 folds and 3 learners a model, lambda 2 and fold 1 start at result (2 * 5 + 1) * 3 =
      // 33.
      models.push_back(model_of(job, shape, job.lambdas[li], trained, (li * folds_of + f) * n, n));
      if (diverged[li] >= 0) continue;
      if (!is_finite(models.back())) {
        diverged[li] = static_cast<int>(f);
        continue;
      }
      StreamedScore s;
      s.model = &models.back();
      s.fold = static_cast<int>(f);
      scores.push_back(s);
    }
  if (Failure f = score_streamed(job.train, &folds, scores)) return f;
  std::vector<FoldedResult> rows;
  size_t j = 0;
  for (size_t li = 0; li < job.lambdas.size(); li++) {
    FoldedResult r{job.lambdas[li], 0, 0, 0, 0};
    // This must equal the number of scores pushed for the lambda above, or j would drift into the
    // next one's. A lambda that diverged at fold 2 has scores for folds 0 and 1 only.
    int scored = diverged[li] < 0 ? k : diverged[li];
    for (int f = 0; f < scored; f++, j++)
      add_fold(r, f, scores[j].choice_misclassification(job.balanced_error),
               scores[j].summed_cost());
    rows.push_back(r);
  }
  std::vector<FoldedResult> kept;
  return choose_folded(out, k, rows, diverged, kept, lambda, job.balanced_error);
}

}  // namespace sorvex
