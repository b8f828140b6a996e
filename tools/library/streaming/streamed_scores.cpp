/*
 * Scores several models side by side in one read of the streamed examples, holding one example at
 * a time. score_streamed() resets the scores, then adds each example to those that take it: to
 * their error counts and to one Evaluation per learner. The percentages and the summed cost are
 * worked out from these totals, so they need a finished read first.
 */
#include "streamed_scores.h"

#include <cmath>

#include "classifier.h"

namespace sorvex {

double StreamedScore::misclassification() const {
  return double(errors) * 100 / static_cast<double>(examples);
}

double StreamedScore::choice_misclassification(bool balanced) const {
  if (balanced) return choice_by_class.balanced_percent();
  return double(choice_errors) * 100 / static_cast<double>(examples);
}

double StreamedScore::summed_cost() const {
  double sum = 0;
  for (size_t k = 0; k < learners.size(); k++) {
    const ClassLearner &l = model->learners[k];
    sum += learners[k].cost(model->lambda, l.norm2());
  }
  return sum;
}

Failure score_streamed(const std::vector<StreamedPart> &parts, const std::vector<int> *folds,
                       std::vector<StreamedScore> &scores) {
  long long total = 0;
  for (const StreamedPart &p : parts) total += p.examples;
  std::vector<Classifier> classifiers;
  size_t widest = 0;
  for (StreamedScore &s : scores) {
    s.examples = s.errors = s.choice_errors = 0;
    s.choice_by_class = ClassErrors(s.model->labels.size());
    s.learners.assign(s.model->learners.size(), Evaluation());
    classifiers.emplace_back(*s.model);
    widest = std::max(widest, s.model->learners.size());
  }
  // One buffer serves all the classifiers in turn, so it has room for the model with the most
  // learners.
  std::vector<double> values(widest);
  size_t open = 0;
  // A score with most 0 takes no example and must not count as open, or the early end of the read
  // would never come.
  for (const StreamedScore &s : scores) open += s.most != 0;
  PartsReader in(parts);
  double y;
  SVector x;
  int c;
  for (long long i = 0; i < total && open > 0; i++) {
    // A failed read leaves the scores with partial counts.
    if (Failure f = in.next(y, x, c)) return f;
    int fold = folds ? (*folds)[static_cast<size_t>(i)] : -1;
    for (size_t j = 0; j < scores.size(); j++) {
      StreamedScore &s = scores[j];
      // A score with a fold takes only that fold's examples, the ones training left out.
      if ((s.fold >= 0 && s.fold != fold) || s.examples == s.most) continue;
      const Classifier &classifier = classifiers[j];
      int p = classifier.classify(x, values.data());
      bool error = classifier.error(c, values.data(), p);
      bool nan = false;
      // The first learner scores the larger of two labels, else label 0.
      int first = s.model->labels.size() == 2 ? 1 : 0;
      sgd::with_loss(s.model->loss, [&](const auto &loss) {
        for (size_t k = 0; k < s.learners.size(); k++) {
          nan = nan || std::isnan(values[k]);
          // Class -1, a label unknown to the model, counts as -1 for every learner.
          s.learners[k].add(loss, c == first + static_cast<int>(k) ? 1.0 : -1.0, values[k]);
        }
      });
      s.errors += error;
      // A NaN from any learner counts as an error here, even if the predicted class is right;
      // errors keeps the classifier's own verdict.
      s.choice_errors += nan || error;
      s.choice_by_class.add(c, nan || error);
      if (++s.examples == s.most) open--;
    }
  }
  return Failure();
}

}  // namespace sorvex
