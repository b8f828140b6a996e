/*
 * Splits the training of a classifier into binary jobs and puts their results back together as one
 * model. Two labels need a single learner, that of place 1, while three or more get one each. So a
 * learner's place and its label's place can differ by an offset, which building the jobs,
 * assembling the model and summing the costs must all work out alike. The jobs keep pointers to
 * the data sets and weights they are given, which must outlive the training.
 */
#include "one_vs_rest.h"

#include <algorithm>

#include "averaged_sgd.h"
#include "classifier.h"

namespace sorvex {

std::vector<LearnerJob> classifier_jobs(const LearnerSettings &settings, const DataSet &train,
                                        const DataSet *test,
                                        const std::vector<double> *class_weights,
                                        LearnerJob::Report report) {
  int k = static_cast<int>(train.labels.size());
  std::vector<LearnerJob> jobs;
  // Fewer than two labels make one learner too, which fails as sorvex does
  // on an empty set.
  int first = k <= 2 ? k - 1 : 0;
  // With three labels c runs over 0, 1 and 2; with two it is 1 only, with one 0 only. With none it
  // is -1 once, and the prefix below is skipped as there is no label to read.
  for (int c = first; c < std::max(k, first + 1); c++) {
    LearnerJob j;
    j.settings = settings;
    j.train = &train;
    j.test = test;
    j.positive = c;
    j.class_weights = class_weights;
    j.report = report;
    if (c >= 0) j.prefix = "Class " + label_text(train.labels[static_cast<size_t>(c)]) + ": ";
    jobs.push_back(j);
  }
  return jobs;
}

ModelFile classifier_model(const LearnerSettings &settings, const DataSet &train,
                       const std::vector<double> *class_weights,
                       const std::vector<LearnerResult> &results) {
  ModelFile m;
  m.loss = settings.loss;
  m.solver = solver_name(settings.solver);
  m.lambda = settings.lambda;
  m.epochs = settings.epochs;
  m.dimension = train.dim;
  m.labels = train.labels;
  m.class_weights =
      class_weights ? *class_weights : std::vector<double>(train.labels.size(), 1.0);
  size_t first = train.labels.size() == 2 ? 1 : 0;
  for (size_t k = 0; k < results.size(); k++) {
    const Learned &l = results[k].model;
    m.examples = l.examples;
    // The first result replaces the settings' count and later ones can only raise it: learners
    // that ended after 3, 5 and 4 epochs give 5.
    if (settings.tol > 0 || settings.solver == Solver::asgd) m.epochs = k ? std::max(m.epochs, l.epochs) : l.epochs;
    ClassLearner c;
    c.state() = l.state();
    c.label = train.labels[first + k];
    if (l.averaged) {
      const asgd::AveragedState &a = *l.averaged;
      c.eta0 = a.eta0;
      c.averaged = a.averaged;
      c.iterate_bias = a.bias;
      c.average_bias = a.average_bias;
      // A place is dropped only when both vectors hold 0 there; the index is stored because the
      // kept entries are no longer consecutive.
      for (size_t i = 0; i < a.w.size(); i++)
        if (a.w[i] != 0 || a.a[i] != 0)
          c.averaged_weights.push_back({static_cast<int>(i), a.w[i], a.a[i]});
    }
    m.learners.push_back(c);
  }
  return m;
}

double summed_cost(const ModelFile &m, const DataSet &d, int imax) {
  size_t first = m.labels.size() == 2 ? 1 : 0;
  double sum = 0;
  for (size_t k = 0; k < m.learners.size(); k++) {
    const ClassLearner &l = m.learners[k];
    Evaluation e =
        evaluate_class(m.loss, l.weights, l.bias, imax, d, static_cast<int>(first + k));
    sum += e.cost(m.lambda, dot(l.weights, l.weights));
  }
  return sum;
}

double misclassification(const ModelFile &m, const DataSet &d, int imax) {
  // imax is the last place, not a count: 5 errors at imax = 199 are 5 of 200, or 2.5. It must be
  // at least 0.
  return double(Classifier(m).errors(d, imax)) * 100 / (imax + 1);
}

}  // namespace sorvex
