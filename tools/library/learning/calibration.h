// Probabilities for a classifier: its learners trained again on k folds, each
// example scored by the classifier of the folds that left it out, and
// Platt's sigmoid of each learner fitted on those out-of-fold values.
#ifndef SORVEX_CALIBRATION_H
#define SORVEX_CALIBRATION_H

#include <cstdint>
#include <vector>

#include "data_set.h"
#include "failure.h"
#include "learner.h"
#include "model_file.h"
#include "probabilities.h"

namespace sorvex {

// The classifiers of one lambda on k folds of a data set: each example's
// fold, and by fold the classifier trained on the examples outside it.
struct FoldModels {
  std::vector<int> fold;
  std::vector<ModelFile> models;
};

// The folds a calibration deals when no cross-validation gave any.
constexpr int kCalibrationFolds = 5;

// Trains the classifier of settings (class_weights by class, or null) on
// each of k stratified folds of data drawn with seed (cross-validation's
// folds), on up to `threads` threads; the models are the same for any
// number. A usage failure of the parameter probability when data or one of
// its classes holds fewer than k examples; a write failure when a fold's
// model is not finite (training diverged).
Failure train_fold_models(const LearnerSettings &settings, const std::vector<double> *class_weights,
                          const DataSet &data, int k, uint64_t seed, unsigned threads,
                          FoldModels &folds);

// The sigmoid of each learner of the folds' classifiers (in the model's
// order), fitted on the decision value that every example of data gets
// from its fold's classifier, against whether it is of the learner's class.
// A value that is not finite is left out. The learners are fitted on up to
// `threads` threads, each sum in example order: the same for any number.
std::vector<PlattSigmoid> calibrate(const FoldModels &folds, const DataSet &data,
                                    unsigned threads);

// Keeps the sigmoids in m's learners, one each in order: m is then calibrated.
void set_calibration(ModelFile &m, const std::vector<PlattSigmoid> &sigmoids);

}  // namespace sorvex

#endif
