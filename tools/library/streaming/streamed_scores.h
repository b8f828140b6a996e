// Models scored on examples streamed from their files: several models on one
// read, each on its own examples (a fold, a first stretch), with the figures
// misclassification(), choice_misclassification() and summed_cost() give.
#ifndef SORVEX_STREAMED_SCORES_H
#define SORVEX_STREAMED_SCORES_H

#include <vector>

#include "class_errors.h"
#include "evaluation.h"
#include "failure.h"
#include "model_file.h"
#include "streamed_learner.h"

namespace sorvex {

struct StreamedScore {
  const ModelFile *model = nullptr;
  int fold = -1;        // with folds: the examples of this fold alone; -1: all
  long long most = -1;  // of those, the first `most`; -1: all
  // What the read found: the examples scored, the errors as Classifier counts
  // them, the same also counting an example with a decision value that is
  // not a number (the grid's choice), and each learner's evaluation for its
  // own label against the rest.
  long long examples = 0;
  long long errors = 0, choice_errors = 0;
  ClassErrors choice_by_class;  // the choice's errors by class
  std::vector<Evaluation> learners;

  double misclassification() const;         // percent of errors
  // Percent of choice_errors; balanced: the mean of each class's rate.
  double choice_misclassification(bool balanced = false) const;
  double summed_cost() const;               // over the learners, as summed_cost()
};

// Scores every model on one read of the parts' examples (folds: each one's
// fold, or null), stopping once every score has its examples.
Failure score_streamed(const std::vector<StreamedPart> &parts, const std::vector<int> *folds,
                       std::vector<StreamedScore> &scores);

}  // namespace sorvex

#endif
