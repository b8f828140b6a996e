// Training: a model from a problem and parameters, the lambda of a grid
// chosen by k folds or a validation set, a streamed run that holds no
// example, and a model trained on from where it stopped.
#ifndef SORVEX_PUBLIC_TRAINING_H
#define SORVEX_PUBLIC_TRAINING_H

#include "sorvex/failure.h"
#include "sorvex/model.h"
#include "sorvex/parameters.h"
#include "sorvex/problem.h"

namespace sorvex {

// Other examples a run reads beside its training problem, each when not null:
// a test set evaluated with the training set after every epoch, and the
// validation set a grid without folds is chosen on.
struct Evaluated {
  Problem *test = nullptr;
  Problem *validation = nullptr;
};

// Trains one learner for two labels (the larger against the smaller), one
// per label against the rest for more, as sorvex trains, and sets model.
// The problem may be divided and shuffled in place as the parameters ask.
[[nodiscard]] Failure train(Problem &problem, const Parameters &parameters, Model &model,
                            const Evaluated &others = {});

// Trains every lambda of parameters.lambdas and chooses one: on
// parameters.folds folds of problem, then trains it on the whole problem; or,
// when folds is 0, on others.validation, keeping its model (with refit:
// training it again on problem and validation together).
[[nodiscard]] Failure cross_validate(Problem &problem, const Parameters &parameters, Model &model,
                                     const Evaluated &others = {});

// Trains on from prior's learners for parameters.epochs more epochs, with
// prior's class weights unless the parameters weigh the classes; refuses a
// problem or parameters of another shape than prior's, unless forced (other
// labels never).
[[nodiscard]] Failure resume(const Model &prior, Problem &problem, const Parameters &parameters,
                             Model &model, const Evaluated &others = {}, bool force = false);

// Reads the model file at path to resume from: a failure of parameter resume
// when it cannot be opened (no input), does not read (bad model) or holds no
// learner state (usage).
[[nodiscard]] Failure load_resumable(const std::string &path, Model &prior);

// A run of train(), cross_validate() or resume() (prior not null) that holds
// no example: the source files of problem and others (Problem::file(), not
// loaded) are read on every pass, the training file from parameters.cache
// when it is kept there. The model is the same to the bit.
[[nodiscard]] Failure train_streamed(const Problem &source, const Parameters &parameters,
                                     Model &model, const Evaluated &others = {},
                                     const Model *prior = nullptr, bool force = false);

}  // namespace sorvex

#endif
