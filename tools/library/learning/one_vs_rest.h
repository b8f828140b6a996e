// A classifier of a training set's labels built from binary learners: for two
// labels one learner, the larger label against the smaller; for more, one
// learner per label against all the others. The jobs that train it, the model
// their results make, and the learners' summed cost.
#ifndef SORVEX_ONE_VS_REST_H
#define SORVEX_ONE_VS_REST_H

#include <string>
#include <vector>

#include "data_set.h"
#include "learner.h"
#include "model_file.h"

namespace sorvex {

// The jobs that train the classifier of train's labels, in the labels' order;
// a summary's lines begin "Class <label>: ". class_weights, by class, may be
// null: every example weighs 1.
std::vector<LearnerJob> classifier_jobs(const LearnerSettings &settings, const DataSet &train,
                                        const DataSet *test,
                                        const std::vector<double> *class_weights,
                                        LearnerJob::Report report);

// The model that the results of classifier_jobs() make, with its settings,
// labels and class weights (all 1 when class_weights is null).
ModelFile classifier_model(const LearnerSettings &settings, const DataSet &train,
                       const std::vector<double> *class_weights,
                       const std::vector<LearnerResult> &results);

// The sum over m's learners of each one's cost on the examples 0..imax of d,
// for its own label against the rest; of one learner, sorvex's cost.
double summed_cost(const ModelFile &m, const DataSet &d, int imax);

// The misclassification in percent of m on the examples 0..imax of d, as
// Classifier counts errors.
double misclassification(const ModelFile &m, const DataSet &d, int imax);

}  // namespace sorvex

#endif
