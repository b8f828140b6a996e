// The runs on examples held in memory: train(), cross_validate() and
// resume(), which load the files in sorvex's order (training, validation,
// test) and print sorvex's report.
#include "sorvex/training.h"

#include <iomanip>
#include <sstream>

#include "auto_grid.h"
#include "averaged_sgd.h"
#include "calibration.h"
#include "cross_validation.h"
#include "data_set.h"
#include "exit_status.h"
#include "lambda_grid.h"
#include "learner.h"
#include "model_file.h"
#include "one_vs_rest.h"
#include "output.h"
#include "pass_report.h"
#include "run_steps.h"
#include "scaled_examples.h"
#include "scaling_choice.h"
#include "training_report.h"

namespace sorvex {
namespace {

// What one run is given.
struct Run {
  Problem &problem;
  const Parameters &p;
  const Evaluated &others;
  const sorvex::Model *prior = nullptr;
  bool force = false;
};

// A test or validation set loaded and matched to the training set's labels;
// says which of its labels the training set lacks.
Failure load_other(Problem &other, const DataSet &train, unsigned threads) {
  if (Failure f = other.load(threads)) return f;
  if (Failure f = match_classes(train.labels, other.data())) return f;
  report::warn_of_unknown(other.source(), unknown_labels(other.data()));
  return Failure();
}

// train followed by the examples of more, their classes matched to train's.
// The examples, labels as written and classes are taken from train, which
// keeps the rest (its labels, dimension, source): its store grows in place
// rather than being held twice.
DataSet joined(DataSet &train, const DataSet &more) {
  DataSet d;
  d.source = train.source;
  d.labels = train.labels;
  d.positives = train.positives;
  d.negatives = train.negatives;
  d.sorvex_form = train.sorvex_form;
  d.x = std::move(train.x);
  d.y = std::move(train.y);
  d.classes = std::move(train.classes);
  train.x = HeldExamples();
  train.y.clear();
  train.classes.clear();
  d.x.own().reserve_more(more.x.size(), more.x.total_pairs());
  std::vector<SVector::Pair> buffer;
  for (size_t i = 0; i < more.x.size(); i++) {
    d.x.add(more.y[i], more.x.pairs(i, buffer), static_cast<size_t>(more.x.npairs(i)));
    d.y.push_back(more.y[i]);
    d.classes.push_back(more.classes[i]);
    (more.y[i] > 0 ? d.positives : d.negatives)++;
  }
  d.dim = std::max(train.dim, more.dim);
  return d;
}

// With more than two labels: each learner's summary (not quiet), then the
// training time and the misclassification of the classifier on the training
// stretch and on test.
void report_classes(const std::vector<LearnerResult> &results, const ModelFile &m,
                    const DataSet &train, const DataSet &test, bool quiet) {
  std::ostream &out = output::report();
  double seconds = 0;
  for (const LearnerResult &r : results) {
    if (!quiet) out << r.report;
    seconds += r.seconds;
  }
  sgd::ReportLines(out).training_time(seconds);
  out << "train: " << std::setprecision(4) << "Misclassification: "
      << misclassification(m, train, m.examples - 1) << "%." << std::endl;
  if (!test.x.empty())
    out << "test:  " << std::setprecision(4) << "Misclassification: "
        << misclassification(m, test, static_cast<int>(test.x.size()) - 1) << "%." << std::endl;
}

// The jobs' start at the prior model's learners, the averaged learner's
// state among them.
void start_jobs(const ModelFile &prior, std::vector<LearnerJob> &jobs, std::vector<Learned> &starts,
                std::vector<asgd::AveragedState> &averaged) {
  starts.resize(jobs.size());
  averaged.resize(prior.solver == "asgd" ? jobs.size() : 0);
  for (size_t k = 0; k < jobs.size() && k < prior.learners.size(); k++) {
    const ClassLearner &l = prior.learners[k];
    starts[k].state() = l.dense_state();
    jobs[k].start = &starts[k];
    jobs[k].epochs_done = prior.epochs;
    if (averaged.empty()) continue;
    asgd::AveragedState &a = averaged[k];
    a.t = l.t;
    a.eta0 = l.eta0;
    a.averaged = l.averaged;
    a.bias = l.iterate_bias;
    a.average_bias = l.average_bias;
    const size_t n = l.averaged_weights.empty() ? 0 : l.averaged_weights.back().i + 1u;
    a.w.assign(n, 0.0);
    a.a.assign(n, 0.0);
    for (const ClassLearner::AveragedWeight &x : l.averaged_weights) {
      a.w[static_cast<size_t>(x.i)] = x.w;
      a.a[static_cast<size_t>(x.i)] = x.a;
    }
    jobs[k].averaged_start = &a;
  }
}

// The learners of settings on fitted, the report as it is made; sets m.
Failure train_classifier(const Run &r, const LearnerSettings &settings, const DataSet &fitted,
                         const DataSet &test, const std::vector<double> *w, ModelFile &m) {
  const std::vector<double> &labels = fitted.labels;
  const bool one = labels.size() <= 2, quiet = r.p.quiet;
  std::vector<LearnerJob> jobs = classifier_jobs(
      settings, fitted, &test, w,
      !r.p.report     ? LearnerJob::Report::none
      : one && !quiet ? LearnerJob::Report::lines
                      : LearnerJob::Report::summary);
  if (one && quiet) jobs[0].prefix.clear();
  std::vector<Learned> starts;
  std::vector<asgd::AveragedState> averaged;
  if (r.prior) start_jobs(r.prior->file(), jobs, starts, averaged);
  // The reports go out as they are made, in the order the loop below and
  // report_classes would print them (empty then).
  // Each class a part of the progress; two labels' one learner the only one.
  std::vector<size_t> first;
  std::vector<std::string> names;
  for (size_t k = 0; k <= jobs.size(); k++) first.push_back(k);
  for (size_t k = 0; k < jobs.size(); k++)
    names.push_back(one ? lambda_part(settings.lambda) : "class " + label_text(labels[k]));
  std::unique_ptr<ProgressTally> tally = progress_tally("training", first, names);
  std::vector<LearnerResult> results = train_all(
      jobs, r.p.threads, one || !quiet ? &output::report() : nullptr, tally.get());
  for (const LearnerResult &l : results) {
    if (one) output::report() << l.report << std::flush;  // quiet: the summary lines
    if (l.failure) return l.failure;
  }
  report::warn_of_schedule(results, settings, labels.size() > 2 ? &labels : nullptr);
  m = classifier_model(settings, fitted, w, results);
  if (r.prior) m.epochs += r.prior->epochs();
  if (!one && r.p.report) report_classes(results, m, fitted, test, quiet);
  return Failure();
}

// The training set loaded, checked, divided, shuffled and weighed, the other
// sets loaded, and the run checked against a resumed model. An automatic
// scaling is decided here: decided (r.p) becomes measured or none.
Failure prepare(const Run &r, Parameters &decided, FeatureScale &scale,
                std::vector<double> &weights) {
  const Parameters &p = r.p;
  std::ostream &notes = output::notes();
  DataSet &train = r.problem.data();
  if (Failure f = r.problem.load(p.threads)) return f;
  if (Failure f = report::check_training_labels(p, train.labels, train.source)) return f;
  if (p.scaling == Scaling::automatic) {
    FeatureScale measured = measure_scale(train);
    ScalingChoice c = choose_scaling(measured, row_norms(train));
    notes << scaling_choice_line(c, measured) << std::flush;
    decided.scaling = c == ScalingChoice::scaled ? Scaling::measured : Scaling::none;
    if (c == ScalingChoice::scaled) scale = std::move(measured);
  } else if (p.scaling == Scaling::measured) {
    scale = measure_scale(train);
    steps::announce_measured(notes, scale);
  } else if (steps::keeps_factors(p)) {
    if (Failure f = steps::read_factors(notes, p, train.dim, scale)) return f;
  }
  const bool dividing = steps::divides(p);
  if (dividing)
    if (Failure f = scale_data_set(scale, train)) return f;
  steps::announce_labels(notes, train.labels);
  if (p.shuffle) {
    shuffle_examples(train, p.seed);
    notes << "Shuffled the examples with seed " << p.seed << "." << std::endl;
  }
  steps::weigh_classes(notes, p, train.labels, class_counts(train),
                       static_cast<long long>(train.y.size()),
                       r.prior ? &r.prior->file() : nullptr, weights);
  notes << "Number of features " << train.dim << "." << std::endl;
  for (Problem *other : {r.others.validation, r.others.test}) {
    if (!other) continue;
    if (Failure f = load_other(*other, train, p.threads)) return f;
    if (dividing)
      if (Failure f = scale_data_set(scale, other->data())) return f;
  }
  if (Failure f = steps::check_solver(p, true, r.prior)) return f;
  if (!r.prior) return Failure();
  std::string warning;
  Failure f = steps::check_resume(
      *r.prior,
      steps::run_shape(p, train.dim, train.labels, static_cast<long long>(train.y.size()),
                       weights, scale),
      r.force, warning);
  if (!warning.empty()) output::warn(warning);
  return f;
}

// The sigmoids of m's learners on out-of-fold decision values of fitted:
// from the folds given, else from folds of its own at m's lambda.
Failure calibrate_model(const Run &r, const LearnerSettings &settings, const DataSet &fitted,
                        const std::vector<double> *w, FoldModels &folds, ModelFile &m) {
  int k = static_cast<int>(folds.models.size());
  if (folds.models.empty()) {
    k = r.p.folds ? r.p.folds : kCalibrationFolds;  // -v's K where its folds are not at hand
    LearnerSettings own = settings;
    own.lambda = m.lambda;
    if (Failure f = train_fold_models(own, w, fitted, k, r.p.seed, r.p.threads, folds)) return f;
  }
  std::vector<PlattSigmoid> sigmoids = calibrate(folds, fitted, r.p.threads);
  set_calibration(m, sigmoids);
  output::notes() << "Calibrated the probabilities on the decision values of " << k
                  << " folds." << std::endl;
  return Failure();
}

Failure fit(const Run &given, Model &model) {
  output::begin();
  if (Failure f = given.p.check()) return f;
  Parameters decided = given.p;
  const Run r{given.problem, decided, given.others, given.prior, given.force};
  const Parameters &p = decided;
  FeatureScale scale;
  std::vector<double> weights;
  if (Failure f = prepare(r, decided, scale, weights)) return f;
  const std::vector<double> *w = weights.empty() ? nullptr : &weights;
  DataSet &train = r.problem.data();
  static const DataSet none;
  const DataSet &validation = r.others.validation ? r.others.validation->data() : none;
  const DataSet &test = r.others.test ? r.others.test->data() : none;
  std::ostream &notes = output::notes();
  LearnerSettings settings = steps::settings_of(p);
  ModelFile &m = model.file();
  DataSet everything;
  const DataSet *fitted = &train;
  FoldModels folds;  // with probability: the chosen lambda's classifiers of the grid's folds
  if (p.auto_lambdas) {
    if (Failure f = auto_grid(AutoGrid(), settings, w, train, p.folds, p.seed, validation, test,
                              p.threads, p.balanced, notes, settings.lambda, m))
      return f;
    if (!p.folds && !p.refit) {
      if (steps::keeps_factors(p)) m.scale = scale.factors();
      return p.probability ? calibrate_model(r, settings, train, w, folds, m) : Failure();
    }
    if (p.folds) {
      notes << "Refitting lambda=" << settings.lambda << " on the " << train.x.size()
            << " training examples." << std::endl;
    } else {
      everything = joined(train, validation);
      fitted = &everything;
      notes << "Refitting lambda=" << settings.lambda << " on the " << everything.x.size()
            << " training and validation examples." << std::endl;
    }
  } else if (p.folds) {
    std::vector<FoldedResult> folded;
    if (Failure f = cross_validate(p.lambdas, settings, w, train, p.folds, p.seed, notes, folded,
                                   settings.lambda, p.threads, p.balanced,
                                   p.probability ? &folds : nullptr))
      return f;
    report::warn_of_edge(p.lambdas, settings.lambda);
    notes << "Refitting lambda=" << settings.lambda << " on the " << train.x.size()
          << " training examples." << std::endl;
  } else if (!p.lambdas.empty()) {
    if (Failure f = run_grid(p.lambdas, settings, w, train, validation, test, p.threads, notes, m,
                             p.balanced))
      return f;
    report::warn_of_edge(p.lambdas, m.lambda);
    if (!p.refit) {
      if (steps::keeps_factors(p)) m.scale = scale.factors();
      return p.probability ? calibrate_model(r, settings, train, w, folds, m) : Failure();
    }
    settings.lambda = m.lambda;
    everything = joined(train, validation);
    fitted = &everything;
    notes << "Refitting lambda=" << settings.lambda << " on the " << everything.x.size()
          << " training and validation examples." << std::endl;
  }
  if (Failure f = train_classifier(r, settings, *fitted, test, w, m)) return f;
  if (steps::keeps_factors(p)) m.scale = scale.factors();
  return p.probability ? calibrate_model(r, settings, *fitted, w, folds, m) : Failure();
}

Failure refused(const char *parameter, const std::string &why) {
  Failure f(exit_status::usage, why);
  f.parameter = parameter;
  return f;
}

}  // namespace

Failure train(Problem &problem, const Parameters &parameters, Model &model,
              const Evaluated &others) {
  if (!parameters.lambdas.empty() || parameters.auto_lambdas)
    return refused("lambdas", "a grid is chosen by cross_validate(), not train()");
  return fit(Run{problem, parameters, others}, model);
}

Failure cross_validate(Problem &problem, const Parameters &parameters, Model &model,
                       const Evaluated &others) {
  if (parameters.lambdas.empty() && !parameters.auto_lambdas)
    return refused("lambdas", "no lambda to choose from");
  if (!parameters.folds && !others.validation)
    return refused("folds", "no folds and no validation set to choose on");
  return fit(Run{problem, parameters, others}, model);
}

Failure load_resumable(const std::string &path, Model &prior) {
  Failure f = Model::load(path, prior);
  if (!f && !prior.file().resumable)
    f = Failure(exit_status::usage,
                path + " holds no learner state (a version 1 model): it cannot be resumed");
  if (f) f.parameter = "resume";
  return f;
}

Failure resume(const Model &prior, Problem &problem, const Parameters &parameters, Model &model,
               const Evaluated &others, bool force) {
  if (!parameters.lambdas.empty() || parameters.auto_lambdas)
    return refused("lambdas", "a resumed run trains one lambda");
  if (parameters.probability)
    return refused("probability", "a resumed run does not calibrate: calibrate a fresh fit");
  return fit(Run{problem, parameters, others, &prior, force}, model);
}

}  // namespace sorvex
