// The steps every training run takes before its learners start, whether in
// memory, streamed or over MPI: the labels checked and said, the classes
// weighed, the scale factors read, and the check against a resumed model.
#ifndef SORVEX_LIBRARY_RUN_STEPS_H
#define SORVEX_LIBRARY_RUN_STEPS_H

#include <ostream>
#include <string>
#include <vector>

#include "feature_scale.h"
#include "learner.h"
#include "model_file.h"
#include "resume_check.h"
#include "sorvex/failure.h"
#include "sorvex/model.h"
#include "sorvex/parameters.h"

namespace sorvex::steps {

// The learners' settings that p gives.
LearnerSettings settings_of(const Parameters &p);

// The labels for a line: up to the first `most`, then "...".
std::string listed(const std::vector<double> &labels, size_t most = 12);

// A class weight whose label no training example has: the failure names it
// (class_weights L:W) and says "<none_has> the label L (<whose> labels: ...)".
[[nodiscard]] Failure check_weighed_labels(const Parameters &p, const std::vector<double> &labels,
                                           const std::string &none_has, const char *whose);

// Says how the labels are taken: which is +1 of two, or one learner each.
void announce_labels(std::ostream &out, const std::vector<double> &labels);

// Weighs the classes as p asks and says so; a resumed run keeps prior's
// weights unless told otherwise. weights stays empty when every class
// weighs 1.
void weigh_classes(std::ostream &out, const Parameters &p, const std::vector<double> &labels,
                   const std::vector<long long> &counts, long long examples,
                   const ModelFile *prior, std::vector<double> &weights);

// Whether the examples are divided by factors, and whether the model keeps them.
bool divides(const Parameters &p);
bool keeps_factors(const Parameters &p);

// Reads p.scale_file's factors for a training set of dimension dim and says
// so on out: a file that cannot be opened is a usage failure, a bad one or
// one of another dimension bad data.
[[nodiscard]] Failure read_factors(std::ostream &out, const Parameters &p, int dim,
                                   FeatureScale &scale);
// Says that the measured factors divide the examples.
void announce_measured(std::ostream &out, const FeatureScale &scale);

// The shape of the run, as a resumed model is checked against.
TrainingShape run_shape(const Parameters &p, int dim, const std::vector<double> &labels,
                        long long examples, const std::vector<double> &weights,
                        const FeatureScale &scale);
// The verdict on resuming prior with the run's shape (resume_refusal()), its
// text without a program's name; warning the line to say when forced on.
[[nodiscard]] Failure check_resume(const sorvex::Model &prior, const TrainingShape &run,
                                   bool force, std::string &warning);

// The solver's refusals (usage, parameter solver): the averaged solver where
// the examples are not held in memory (held false: streamed or over ranks),
// and a resumed model of another solver than the run's.
[[nodiscard]] Failure check_solver(const Parameters &p, bool held, const sorvex::Model *prior);

}  // namespace sorvex::steps

#endif
