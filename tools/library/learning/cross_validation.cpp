/*
 * Chooses a lambda by k-fold cross-validation. cross_validate checks the folds, cuts the training
 * set with fold_parts, and trains the learners of every (lambda, fold) pair from one flat job
 * list. It then walks the results in grid order, rebuilds each pair's classifier from its slice of
 * the list, and sums the validation figures with add_fold. choose_folded turns the sums into
 * means, writes the lines and makes the choice. Rows and the diverged marks are matched by
 * position, so every lambda keeps a row even when its training diverged.
 */
#include "cross_validation.h"

#include <algorithm>
#include <iomanip>
#include <string>

#include "exit_status.h"
#include "lambda_grid.h"
#include "model_file.h"
#include "one_vs_rest.h"
#include "precision_guard.h"
#include "stratified_folds.h"

namespace sorvex {

namespace {

// Appends example i of from to the labels of `to` and its place to places.
void add_example(const DataSet &from, size_t i, DataSet &to, std::vector<uint32_t> &places) {
  // The place is recorded in step with y and classes, so that the examples chosen from these
  // places later line up with their labels.
  places.push_back(static_cast<uint32_t>(i));
  to.y.push_back(from.y[i]);
  to.classes.push_back(from.classes[i]);
  if (from.y[i] > 0)
    to.positives++;
  else
    to.negatives++;
}

}  // namespace

// The parts take their examples where data holds them: no pair is copied.
std::vector<FoldParts> fold_parts(const DataSet &data, const std::vector<int> &fold, int k) {
  std::vector<FoldParts> parts(static_cast<size_t>(k));
  for (FoldParts &p : parts)
    for (DataSet *d : {&p.train, &p.validation}) {
      // The labels are copied whole rather than gathered from the part's examples, so a class
      // index means the same label in every part.
      d->source = data.source;
      d->labels = data.labels;
      d->dim = data.dim;
      d->sorvex_form = data.sorvex_form;
    }
  // The places are gathered in full before x is chosen from them. With 5 folds an example enters
  // one validation list and four training lists.
  std::vector<std::vector<uint32_t>> train(parts.size()), validation(parts.size());
  for (size_t i = 0; i < data.x.size(); i++)
    for (size_t f = 0; f < parts.size(); f++) {
      if (static_cast<size_t>(fold[i]) == f)
        add_example(data, i, parts[f].validation, validation[f]);
      else
        add_example(data, i, parts[f].train, train[f]);
    }
  for (size_t f = 0; f < parts.size(); f++) {
    parts[f].train.x = data.x.chosen(train[f]);
    parts[f].validation.x = data.x.chosen(validation[f]);
  }
  return parts;
}

Failure check_folds(size_t lambdas, int k, long long examples, const std::vector<double> &labels,
                    const std::vector<long long> &counts) {
  if (lambdas == 0) return Failure(exit_status::usage, "no lambda", "lambdas", "");
  auto folds = [k](const std::string &why) {
    return Failure(exit_status::usage, why, "folds", std::to_string(k));
  };
  // The checks run from general to specific: 3 examples in 5 folds are reported as too few
  // examples, not as a label that holds too few.
  if (k < 2) return folds("need 2 folds or more");
  if (examples < k) return folds("more folds than the " + std::to_string(examples) + " examples");
  for (size_t c = 0; c < counts.size(); c++)
    if (counts[c] < k)
      return folds("label " + label_text(labels[c]) + " has " + std::to_string(counts[c]) +
                   " examples, fewer than the folds");
  return Failure();
}

Failure cross_validate(const std::vector<double> &lambdas, const LearnerSettings &settings,
                       const std::vector<double> *class_weights, const DataSet &train, int k,
                       uint64_t seed, std::ostream &out, std::vector<FoldedResult> &results,
                       double &lambda, unsigned threads, bool balanced) {
  if (Failure f = check_folds(lambdas.size(), k, static_cast<long long>(train.x.size()),
                              train.labels, class_counts(train)))
    return f;
  const int count = static_cast<int>(train.labels.size());
  std::vector<FoldParts> parts =
      fold_parts(train, stratified_folds(train.classes, count, k, seed), k);

  // Every learner of every (lambda, fold) is a job of one list; the parts are
  // only read while they run.
  std::vector<LearnerJob> jobs;
  // With 2 lambdas, 3 folds and 4 learners per classifier there are 24 jobs, and lambda 1 with
  // fold 1 has entry 1 * 3 + 1 = 4, which begins at job 16.
  std::vector<size_t> first;  // of (lambda, fold) l * k + f
  for (double l : lambdas) {
    LearnerSettings one = settings;
    one.lambda = l;
    for (const FoldParts &p : parts) {
      first.push_back(jobs.size());
      std::vector<LearnerJob> j =
          classifier_jobs(one, p.train, nullptr, class_weights, LearnerJob::Report::none);
      jobs.insert(jobs.end(), j.begin(), j.end());
    }
  }
  // This closing entry ends the last range, so that first[at + 1] also exists for the last fold of
  // the last lambda.
  first.push_back(jobs.size());
  std::vector<std::string> names;
  for (double l : lambdas)
    for (int f = 0; f < k; f++)
      names.push_back(lambda_part(l) + ", fold " + std::to_string(f + 1) + " of " +
                      std::to_string(k));
  std::unique_ptr<ProgressTally> tally = progress_tally("cross-validation", first, names);
  std::vector<LearnerResult> trained = train_all(jobs, threads, nullptr, tally.get());
  for (const LearnerResult &r : trained)
    if (r.failure) return r.failure;

  std::vector<FoldedResult> rows;
  std::vector<int> diverged(lambdas.size(), -1);  // the first fold whose model is not finite
  for (size_t li = 0; li < lambdas.size(); li++) {
    LearnerSettings one = settings;
    one.lambda = lambdas[li];
    FoldedResult r{lambdas[li], 0, 0, 0, 0};
    for (int f = 0; f < k; f++) {
      size_t at = li * static_cast<size_t>(k) + static_cast<size_t>(f);
      std::vector<LearnerResult> own(trained.begin() + static_cast<long>(first[at]),
                                     trained.begin() + static_cast<long>(first[at + 1]));
      const FoldParts &p = parts[static_cast<size_t>(f)];
      ModelFile m = classifier_model(one, p.train, class_weights, own);
      // Leaving the loop here keeps only part of the sums in r. That does no harm, because
      // choose_folded skips a row marked as diverged before it reads them.
      if (!is_finite(m)) {
        diverged[li] = f;
        break;
      }
      int vmax = static_cast<int>(p.validation.x.size()) - 1;
      add_fold(r, f, choice_misclassification(m, p.validation, vmax, balanced),
               summed_cost(m, p.validation, vmax));
    }
    rows.push_back(r);
  }
  return choose_folded(out, k, rows, diverged, results, lambda, balanced);
}

// Fold 0 starts the range, so it must be added first, to a result whose sums are 0. The two sums
// become means only in choose_folded.
void add_fold(FoldedResult &r, int f, double misclassification, double cost) {
  r.misclassification += misclassification;
  r.least = f == 0 ? misclassification : std::min(r.least, misclassification);
  r.largest = f == 0 ? misclassification : std::max(r.largest, misclassification);
  r.cost += cost;
}

Failure choose_folded(std::ostream &out, int k, std::vector<FoldedResult> rows,
                      const std::vector<int> &diverged, std::vector<FoldedResult> &results,
                      double &lambda, bool balanced) {
  results.clear();
  std::vector<GridResult> graded;
  for (size_t li = 0; li < rows.size(); li++) {
    // rows is this function's own copy, so dividing the sums in place leaves the caller's rows as
    // they were.
    FoldedResult &r = rows[li];
    if (diverged[li] >= 0) {
      say_left_out(out, r.lambda,
                   " in fold " + std::to_string(diverged[li] + 1) + " of " + std::to_string(k));
      continue;
    }
    r.misclassification /= k;
    r.cost /= k;
    results.push_back(r);
    // The training cost is given as 0 because choose does not look at it.
    graded.push_back({r.lambda, 0, r.misclassification, r.cost});
    say_folded(out, k, r, balanced);
  }
  if (graded.empty()) return no_finite_lambda();
  // The index counts only the lambdas that were kept, so it must be applied to graded and not to
  // rows. On failure lambda is left unchanged.
  lambda = graded[choose(graded)].lambda;
  // rows still counts the lambdas left out, so a larger grid with one survivor does not get this
  // line.
  if (rows.size() == 1) {
    // Of one lambda, the folds' accuracy, as LIBLINEAR's cross-validation gives it.
    PrecisionGuard guard(out);
    out << "Cross-validation accuracy " << std::setprecision(4)
        << 100 - graded[0].validation_misclassification << "% over " << k << " folds." << std::endl;
  }
  // A tmax of -1 ends the output after the line of the choice, since there is no test set here.
  say_choice(out, lambda, -1, 0, 0, 0);
  return Failure();
}

void say_folded(std::ostream &out, int k, const FoldedResult &r, bool balanced) {
  PrecisionGuard guard(out);
  out << "Lambda " << std::setprecision(6) << r.lambda << ": " << k << "-fold validation "
      << (balanced ? "balanced " : "") << "misclassification " << std::setprecision(4) << r.misclassification
      << "% (" << r.least << ".." << r.largest << "%), cost " << std::setprecision(12) << r.cost
      << "." << std::endl;
}

}  // namespace sorvex
