// sorvex-fit: trains as sorvex does, printing the same report, and saves the
// model to a file; with more than two labels it trains one learner per label
// against the rest, and with a list of lambdas it picks one on a validation
// set.
#include <algorithm>
#include <climits>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "class_weights.h"
#include "cross_validation.h"
#include "data_form.h"
#include "data_set.h"
#include "exit_status.h"
#include "failure.h"
#include "fit_options.h"
#include "heap_policy.h"
#include "lambda_grid.h"
#include "learner.h"
#include "model_file.h"
#include "one_vs_rest.h"
#include "pass_report.h"
#include "resume_check.h"
#include "streamed_grid.h"
#include "streamed_learner.h"
#include "streamed_scores.h"
#include "scaled_examples.h"
#include "seeded_draws.h"
#include "standard_output.h"
#include "training_notes.h"
#include "version_line.h"

namespace {

// The labels for a line: up to the first `most`, then "...".
std::string listed(const std::vector<double> &labels, size_t most = 12) {
  std::string s;
  for (size_t k = 0; k < labels.size() && k < most; k++)
    s += (k ? ", " : "") + label_text(labels[k]);
  if (labels.size() > most) s += ", ...";
  return s;
}

// Where the lines that -q leaves out go: std::cout, or nowhere.
std::ostream &info(const FitOptions &o) {
  static std::ostream nowhere(nullptr);
  return o.quiet ? nowhere : std::cout;
}

// Loads a data file for the run. A file that cannot be opened is worded as
// sorvex's loader words it; damaged data as sorvex-predict words it. The
// passes over examples held count them in an int: more are refused.
Failure load(const FitOptions &o, const std::string &path, const LibsvmSyntax &syntax,
             DataSet &data) {
  Failure f = load_data_set(path, syntax, info(o), data, o.threads);
  if (f.status == exit_status::usage)
    f.msg = "ERROR: " + f.msg;
  else if (f)
    f.msg = "sorvex-fit: " + f.msg;
  if (!f && data.y.size() > static_cast<size_t>(INT_MAX))
    f = Failure(exit_status::failure,
                "sorvex-fit: " + path + " holds " + std::to_string(data.y.size()) +
                    " examples, more than the " + std::to_string(INT_MAX) +
                    " a run in memory takes: train with -stream");
  return f;
}

// A training set that cannot make a classifier, or -w labels it does not hold.
Failure check_labels(const FitOptions &o, const DataSet &train) {
  const std::vector<double> &labels = train.labels;
  if (labels.size() == 1)
    return Failure(exit_status::failure, "sorvex-fit: every example of the training file " +
                                             train.source + " has the label " +
                                             label_text(labels[0]) +
                                             ": a classifier needs two labels");
  if (labels.size() > static_cast<size_t>(kMaxLabels))
    return Failure(exit_status::failure,
                   "sorvex-fit: the training file " + train.source + " holds " +
                       std::to_string(labels.size()) + " labels, more than the " +
                       std::to_string(kMaxLabels) + " a model may hold");
  for (const auto &[label, weight] : o.weights)
    if (!std::binary_search(labels.begin(), labels.end(), label))
      return Failure(exit_status::usage, "sorvex-fit: -w " + label_text(label) + ":" +
                                             label_text(weight) +
                                             ": no example of the training file " +
                                             train.source + " has the label " +
                                             label_text(label) + " (its labels: " +
                                             listed(labels) + ")");
  return Failure();
}

// Says on stderr which labels of a test or validation file, each with its
// count of examples, the training set lacks.
void warn_of_unknown(const std::string &path,
                     const std::vector<std::pair<double, long long>> &unknown) {
  for (size_t k = 0; k < unknown.size() && k < 10; k++)
    std::cerr << "sorvex-fit: warning: " << path << ": label " << label_text(unknown[k].first)
              << " (" << unknown[k].second
              << (unknown[k].second == 1 ? " example" : " examples")
              << ") is not among the training labels: counted as errors" << std::endl;
  if (unknown.size() > 10)
    std::cerr << "sorvex-fit: warning: " << path << ": and " << unknown.size() - 10
              << " more labels not among the training labels" << std::endl;
}

// Loads a test or validation file and matches its labels to the training
// set's; says on stderr which of its labels the training set lacks.
Failure load_other(const std::string &path, const FitOptions &o, const DataSet &train,
                   DataSet &data) {
  if (Failure f = load(o, path, o.libsvm, data)) return f;
  if (Failure f = match_classes(train.labels, data)) {
    f.msg = "sorvex-fit: " + f.msg;
    return f;
  }
  warn_of_unknown(path, unknown_labels(data));
  return Failure();
}

// The factors the options call for, read or measured on train; sets
// divide when train and the other files are to be divided by them.
// measured() gives -scale's factors; dim is the training set's before any
// division.
template <class Measured>
Failure feature_scale(const FitOptions &o, int dim, Measured measured, FeatureScale &scale,
                      bool &divide) {
  divide = o.scale || !o.load_scale.empty();
  if (o.scale) {
    scale = measured();
    info(o) << "Scaling " << scale.factors().size()
            << " features by their largest absolute value in the training set." << std::endl;
    return Failure();
  }
  const std::string &path = o.load_scale.empty() ? o.scaled_with : o.load_scale;
  if (path.empty()) return Failure();
  if (Failure f = FeatureScale::read(path, scale)) {
    f.status = f.msg.rfind("cannot open ", 0) == 0 ? exit_status::usage : exit_status::bad_data;
    f.msg = "sorvex-fit: " + f.msg;
    return f;
  }
  if (scale.max_index() >= dim)
    return Failure(exit_status::bad_data,
                   "sorvex-fit: " + path + ": the factors file is of another dimension: index " +
                       std::to_string(scale.max_index()) + " lies past the training set's " +
                       std::to_string(dim) + " features");
  info(o) << (divide ? "Scaling " : "The data was scaled by ") << scale.factors().size()
          << (divide ? " features by the factors of " : " factors of ") << path << "." << std::endl;
  return Failure();
}

Failure divide(const FeatureScale &scale, DataSet &data) {
  Failure f = scale_data_set(scale, data);
  if (f) f.msg = "sorvex-fit: " + f.msg;
  return f;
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
  for (size_t i = 0; i < more.x.size(); i++) {
    d.x.add(more.y[i], more.x.pairs(i), static_cast<size_t>(more.x.npairs(i)));
    d.y.push_back(more.y[i]);
    d.classes.push_back(more.classes[i]);
    (more.y[i] > 0 ? d.positives : d.negatives)++;
  }
  d.dim = std::max(train.dim, more.dim);
  return d;
}

// Says on stderr when a learner's decay step never came (skip above the
// examples of a pass: the regulariser did not act) and when its last epoch
// still lowered the training cost by more than 1 %.
void warn_of_schedule(const std::vector<LearnerResult> &results, const LearnerSettings &s,
                      const std::vector<double> *labels) {
  size_t first = labels && labels->size() == 2 ? 1 : 0;
  size_t said = 0, more = 0;  // at most ten lines, then their count
  auto warn = [&](const std::string &line) {
    if (said++ < 10)
      std::cerr << "sorvex-fit: warning: " << line << std::endl;
    else
      more++;
  };
  for (size_t k = 0; k < results.size(); k++) {
    const Learned &l = results[k].model;
    std::string who =
        labels ? "the learner of label " + label_text((*labels)[first + k]) + ": " : "";
    if (l.skip > l.examples)
      warn(who + "skip " + std::to_string(l.skip) + " exceeds the " + std::to_string(l.examples) +
           " examples of a pass, so the regulariser never acted (each pass restarts its "
           "countdown): the norm grows unchecked; train on more examples");
    if (l.last_fall > 0.01) {
      std::ostringstream fall;
      fall << std::setprecision(3) << l.last_fall * 100;
      warn(who + "the last epoch still lowered the training cost by " + fall.str() +
           " %: raise -epochs (" + std::to_string(l.epochs) + " done)" +
           (s.tol > 0 ? "" : " or give -tol T to stop on convergence"));
    }
  }
  if (more) std::cerr << "sorvex-fit: warning: and " << more << " more such warnings" << std::endl;
}

// With more than two labels: each learner's summary (not with -q), then the
// training time and the misclassification of the classifier on the training
// stretch and on test.
void report_classes(const std::vector<LearnerResult> &results, const Model &m, const DataSet &train,
                    const DataSet &test, bool quiet) {
  double seconds = 0;
  for (const LearnerResult &r : results) {
    if (!quiet) std::cout << r.report;
    seconds += r.seconds;
  }
  sgd::ReportLines(std::cout).training_time(seconds);
  std::cout << "train: " << std::setprecision(4)
            << "Misclassification: " << misclassification(m, train, m.examples - 1) << "%."
            << std::endl;
  if (!test.x.empty())
    std::cout << "test:  " << std::setprecision(4) << "Misclassification: "
              << misclassification(m, test, static_cast<int>(test.x.size()) - 1) << "%."
              << std::endl;
}

// Checks the run against the model it resumes (-resume): every difference
// refuses it unless -force, and labels that differ refuse it even then.
Failure check_resume(const FitOptions &o, const Model &prior, const TrainingShape &run) {
  std::string warning;
  Failure f = resume_refusal("sorvex-fit", o.resume, o.force, model_shape(prior), run, warning);
  if (!warning.empty()) std::cerr << warning << std::endl;
  return f;
}

TrainingShape run_shape(const FitOptions &o, int dim, const std::vector<double> &labels,
                        long long examples, const std::vector<double> &weights) {
  return training_shape(dim, labels, examples, o.settings.maxtrain, o.settings.lambda, weights, {});
}

// The jobs' start at the prior model's learners.
void start_jobs(const Model &prior, std::vector<LearnerJob> &jobs, std::vector<Learned> &starts) {
  starts.resize(jobs.size());
  for (size_t k = 0; k < jobs.size() && k < prior.learners.size(); k++) {
    starts[k].state() = prior.learners[k].dense_state();
    jobs[k].start = &starts[k];
    jobs[k].epochs_done = prior.epochs;
  }
}

// Says how the labels are taken.
void announce_labels(const FitOptions &o, const std::vector<double> &labels) {
  if (labels.size() == 2 && !(labels[0] == -1 && labels[1] == 1))
    info(o) << "Labels " << label_text(labels[0]) << " and " << label_text(labels[1]) << ": "
            << label_text(labels[1]) << " is +1." << std::endl;
  if (labels.size() > 2)
    info(o) << "Labels " << listed(labels) << ": " << labels.size()
            << " classes, one learner each against the rest." << std::endl;
}

// Weighs the classes as the options ask and says so; weights stays empty
// when every class weighs 1.
void announce_weights(const FitOptions &o, const std::vector<double> &labels,
                      const std::vector<long long> &counts, long long examples,
                      const Model *prior, std::vector<double> &weights) {
  if (o.balanced || !o.weights.empty()) {
    weights = class_weights(o, labels, counts, examples);
    info(o) << "Class weights:";
    for (size_t c = 0; c < weights.size() && c < 12; c++)
      info(o) << (c ? ", " : " ") << label_text(labels[c]) << ":" << label_text(weights[c]);
    info(o) << (weights.size() > 12 ? ", ..." : "") << "." << std::endl;
  } else if (prior && prior->class_weights.size() == labels.size() &&
             std::any_of(prior->class_weights.begin(), prior->class_weights.end(),
                         [](double x) { return x != 1; })) {
    // A resumed run weighs the classes as its model did unless told otherwise.
    weights = prior->class_weights;
  }
}

// Loads the files in sorvex's order (training, validation, test) and trains
// on them, the report on std::cout (-q: its last lines); sets m to the model to save.
Failure train(const FitOptions &o, const Model *prior, Model &m) {
  DataSet train, validation, test;
  if (Failure f = load(o, o.train, o.libsvm, train)) return f;
  if (Failure f = check_labels(o, train)) return f;
  FeatureScale scale;
  bool dividing = false;
  if (Failure f = feature_scale(o, train.dim, [&train] { return measure_scale(train); }, scale,
                                dividing))
    return f;
  if (dividing)
    if (Failure f = divide(scale, train)) return f;
  const std::vector<double> &labels = train.labels;
  announce_labels(o, labels);
  if (o.shuffle) {
    shuffle_examples(train, o.seed);
    info(o) << "Shuffled the examples with seed " << o.seed << "." << std::endl;
  }
  std::vector<double> weights;
  announce_weights(o, labels, class_counts(train), static_cast<long long>(train.y.size()), prior,
                   weights);
  const std::vector<double> *w = weights.empty() ? nullptr : &weights;
  info(o) << "Number of features " << train.dim << "." << std::endl;
  if (!o.validation.empty()) {
    if (Failure f = load_other(o.validation, o, train, validation)) return f;
    if (dividing)
      if (Failure f = divide(scale, validation)) return f;
  }
  if (!o.test.empty()) {
    if (Failure f = load_other(o.test, o, train, test)) return f;
    if (dividing)
      if (Failure f = divide(scale, test)) return f;
  }
  if (prior) {
    TrainingShape run = run_shape(o, train.dim, labels, static_cast<long long>(train.y.size()),
                                  weights);
    if (o.scale || !o.load_scale.empty() || !o.scaled_with.empty()) run.scale = scale.factors();
    if (Failure f = check_resume(o, *prior, run)) return f;
  }
  Failure f;
  LearnerSettings settings = o.settings;
  bool plain = o.lambdas.empty();
  DataSet everything;
  const DataSet *fitted = &train;
  if (o.folds) {
    std::vector<FoldedResult> folded;
    f = cross_validate(o.lambdas, o.settings, w, train, o.folds, o.seed, info(o), folded,
                       settings.lambda, o.threads);
    if (f.status == exit_status::usage) f.msg += "\n(see sorvex-fit -help)";
    plain = !f;
    if (plain)
      info(o) << "Refitting lambda=" << settings.lambda << " on the " << train.x.size()
              << " training examples." << std::endl;
  } else if (!o.lambdas.empty()) {
    f = run_grid(o.lambdas, o.settings, w, train, validation, test, o.threads, info(o), m);
    if (!f && o.refit) {
      settings.lambda = m.lambda;
      everything = joined(train, validation);
      fitted = &everything;
      plain = true;
      info(o) << "Refitting lambda=" << settings.lambda << " on the " << everything.x.size()
              << " training and validation examples." << std::endl;
    }
  }
  if (plain) {
    bool one = labels.size() <= 2;
    std::vector<LearnerJob> jobs =
        classifier_jobs(settings, *fitted, &test, w,
                        one && !o.quiet ? LearnerJob::Report::lines : LearnerJob::Report::summary);
    if (one && o.quiet) jobs[0].prefix.clear();
    std::vector<Learned> starts;
    if (prior) start_jobs(*prior, jobs, starts);
    // The reports go out as they are made, in the order the loop below and
    // report_classes would print them (empty then).
    std::vector<LearnerResult> results =
        train_all(jobs, o.threads, one || !o.quiet ? &std::cout : nullptr);
    for (const LearnerResult &r : results) {
      if (one) std::cout << r.report << std::flush;  // -q: the summary lines
      if (r.failure) {
        f = r.failure;
        break;
      }
    }
    if (!f) warn_of_schedule(results, settings, labels.size() > 2 ? &labels : nullptr);
    if (!f) {
      m = classifier_model(settings, *fitted, w, results);
      if (prior) m.epochs += prior->epochs;
      if (!one) report_classes(results, m, *fitted, test, o.quiet);
    }
  }
  if (!f && (o.scale || !o.load_scale.empty() || !o.scaled_with.empty())) m.scale = scale.factors();
  if (f) f.msg = "sorvex-fit: " + f.msg;
  return f;
}

// Prints the results of the learners as the run in memory does and makes the
// model of settings; more than two labels add the classifier's
// misclassification on the training examples and the test file, each read
// once more.
Failure finish(const FitOptions &o, const LearnerSettings &settings, const DataSet &shape,
               const std::vector<double> *w, const std::vector<LearnerResult> &results,
               const Model *prior, const StreamedJob &job, Model &m) {
  bool one = shape.labels.size() <= 2;
  for (const LearnerResult &r : results) {
    if (one) std::cout << r.report << std::flush;  // -q: the summary lines
    if (r.failure) return r.failure;
  }
  warn_of_schedule(results, settings, one ? nullptr : &shape.labels);
  m = classifier_model(settings, shape, w, results);
  if (prior) m.epochs += prior->epochs;
  if (one) return Failure();
  double seconds = 0;
  for (const LearnerResult &r : results) {
    if (!o.quiet) std::cout << r.report;
    seconds += r.seconds;
  }
  sgd::ReportLines(std::cout).training_time(seconds);
  std::vector<StreamedScore> on_train(1), on_test(1);
  on_train[0].model = on_test[0].model = &m;
  on_train[0].most = m.examples;
  if (Failure f = score_streamed(job.train, nullptr, on_train)) return f;
  std::cout << "train: " << std::setprecision(4)
            << "Misclassification: " << on_train[0].misclassification() << "%." << std::endl;
  if (job.test.source && job.test.examples > 0) {
    if (Failure f = score_streamed({job.test}, nullptr, on_test)) return f;
    std::cout << "test:  " << std::setprecision(4)
              << "Misclassification: " << on_test[0].misclassification() << "%." << std::endl;
  }
  return Failure();
}

// The first pass of a streamed file, with the lines its loading prints.
Failure count_streamed(const FitOptions &o, ExampleSource &source, SourceCounts &c,
                       const FirstPassExtras &extras = {}) {
  info(o) << "Loading " << source.path() << "." << std::endl;
  std::string note;
  Failure f = source.count(c, note, extras);
  if (!note.empty()) std::cerr << "sorvex-fit: " << note << std::endl;
  if (f.status == exit_status::usage)
    f.msg = "ERROR: " + f.msg;
  else if (f)
    f.msg = "sorvex-fit: " + f.msg;
  if (f) return f;
  if (c.plus_minus)
    info(o) << "Read " << c.positives << "+" << c.negatives << "=" << c.examples
            << " examples." << std::endl;
  else
    info(o) << "Read " << c.examples << " examples." << std::endl;
  return Failure();
}

// A pass over a source whose passes are divided by their factors: sets dim
// to one past the largest index left, or fails on the first example with a
// quotient beyond the float range, as dividing the examples held does.
Failure scaled_dim(ExampleSource &source, int &dim) {
  std::unique_ptr<ExampleStream> in;
  if (Failure f = source.open(in)) return f;
  dim = 0;
  double y;
  SVector x;
  while (in->next(y, x)) dim = std::max(dim, x.size());
  if (in->error().empty()) return Failure();
  Failure f = ExampleSource::pass_failed(*in);
  f.msg = "sorvex-fit: " + f.msg;
  return f;
}

// The first pass of a streamed test or validation file, its labels matched
// to the training set's as load_other() matches them; divided by scale when
// it is not null, which a pass checks.
Failure count_other(const FitOptions &o, const SourceCounts &tc, ExampleSource &source,
                    SourceCounts &sc, const FeatureScale *scale) {
  if (Failure f = count_streamed(o, source, sc)) return f;
  const std::string &path = source.path();
  bool sorvex = names_sorvex_form(path);
  if (sorvex && tc.labels.size() > 2 && sc.examples > 0)
    return Failure(exit_status::usage,
                   "sorvex-fit: " + path +
                       " is in a sorvex form, whose labels +1 and -1 cannot name " +
                       std::to_string(tc.labels.size()) +
                       " classes: give it as LIBSVM text with the labels as written");
  ClassMap classes{&tc.labels, sorvex};
  std::vector<std::pair<double, long long>> unknown;
  for (size_t k = 0; k < sc.labels.size(); k++)
    if (classes(sc.labels[k]) < 0) unknown.emplace_back(sc.labels[k], sc.label_counts[k]);
  warn_of_unknown(path, unknown);
  if (!scale) return Failure();
  source.set_scale(scale);
  return scaled_dim(source, sc.dim);
}

StreamedPart part_of(ExampleSource &source, const SourceCounts &c, const SourceCounts &train) {
  return StreamedPart{&source, c.examples, ClassMap{&train.labels, names_sorvex_form(source.path())}};
}

// -stream: the run of train() with no example held; the files are read on
// every pass (the training file from -cache when it is kept).
Failure train_streamed_run(const FitOptions &o, const Model *prior, Model &m) {
  // The inflate of a gzip file runs on one thread, which a few parsing
  // threads keep up with; more would only hold more pieces in memory.
  const unsigned parse_threads = std::min(o.threads, 4u);
  ExampleSource train(o.train, o.libsvm, LabelReading::as_written, o.cache);
  train.set_threads(parse_threads);
  SourceCounts tc;
  std::vector<int> classes;  // for the folds
  FeatureScale::Measure measure;
  FirstPassExtras extras;
  if (o.folds) extras.classes = &classes;
  if (o.scale) extras.scale = &measure;
  if (Failure f = count_streamed(o, train, tc, extras)) return f;
  // What the checks and the models read of the training set.
  DataSet shape;
  shape.source = o.train;
  shape.labels = tc.labels;
  shape.dim = tc.dim;
  if (Failure f = check_labels(o, shape)) return f;
  FeatureScale scale;
  bool dividing = false;
  if (Failure f = feature_scale(o, tc.dim, [&measure] { return measure.finish(); }, scale,
                                dividing))
    return f;
  if (dividing) {
    train.set_scale(&scale);
    if (Failure f = scaled_dim(train, tc.dim)) return f;
    shape.dim = tc.dim;
  }
  announce_labels(o, tc.labels);
  if (o.shuffle) {
    // The order of shuffle_examples(), read from the cache's records.
    std::vector<uint64_t> order =
        shuffled_order(static_cast<uint64_t>(tc.examples), shuffle_seed(o.seed, 0));
    if (Failure f = train.shuffle(order)) {
      f.msg = "sorvex-fit: " + f.msg;
      return f;
    }
    if (o.folds) {
      std::vector<int> shuffled(classes.size());
      for (size_t j = 0; j < order.size(); j++) shuffled[j] = classes[order[j]];
      classes.swap(shuffled);
    }
    info(o) << "Shuffled the examples with seed " << o.seed << "." << std::endl;
  }
  std::vector<double> weights;
  announce_weights(o, tc.labels, tc.label_counts, tc.examples, prior, weights);
  const std::vector<double> *w = weights.empty() ? nullptr : &weights;
  info(o) << "Number of features " << tc.dim << "." << std::endl;
  const FeatureScale *divisor = dividing ? &scale : nullptr;
  ExampleSource validation(o.validation, o.libsvm, LabelReading::as_written);
  validation.set_threads(parse_threads);
  SourceCounts vc;
  if (!o.validation.empty())
    if (Failure f = count_other(o, tc, validation, vc, divisor)) return f;
  ExampleSource test(o.test, o.libsvm, LabelReading::as_written);
  test.set_threads(parse_threads);
  SourceCounts sc;
  if (!o.test.empty())
    if (Failure f = count_other(o, tc, test, sc, divisor)) return f;
  if (prior) {
    TrainingShape run = run_shape(o, tc.dim, tc.labels, tc.examples, weights);
    if (o.scale || !o.load_scale.empty() || !o.scaled_with.empty()) run.scale = scale.factors();
    if (Failure f = check_resume(o, *prior, run)) return f;
  }
  StreamedJob job;
  job.settings = o.settings;
  job.labels = &tc.labels;
  job.dim = tc.dim;
  job.train.push_back(part_of(train, tc, tc));
  if (!o.test.empty()) job.test = part_of(test, sc, tc);
  job.class_weights = w;
  job.threads = o.threads;
  Failure f;
  LearnerSettings settings = o.settings;
  bool plain = o.lambdas.empty();
  if (o.folds) {
    job.lambdas = o.lambdas;
    f = streamed_cross_validation(job, shape, o.folds, o.seed, std::move(classes),
                                  tc.label_counts, info(o), settings.lambda);
    if (f.status == exit_status::usage) f.msg += "\n(see sorvex-fit -help)";
    plain = !f;
    if (plain)
      info(o) << "Refitting lambda=" << settings.lambda << " on the " << tc.examples
              << " training examples." << std::endl;
  } else if (!o.lambdas.empty()) {
    job.lambdas = o.lambdas;
    StreamedPart held_out = part_of(validation, vc, tc);
    f = streamed_grid(job, shape, held_out, info(o), m);
    if (!f && o.refit) {
      settings.lambda = m.lambda;
      job.train.push_back(held_out);
      job.dim = shape.dim = std::max(tc.dim, vc.dim);
      plain = true;
      info(o) << "Refitting lambda=" << settings.lambda << " on the "
              << tc.examples + vc.examples << " training and validation examples."
              << std::endl;
    }
  }
  if (plain) {
    bool one = tc.labels.size() <= 2;
    job.lambdas.clear();
    job.settings = settings;
    job.report = one && !o.quiet ? LearnerJob::Report::lines : LearnerJob::Report::summary;
    job.prefixed = !(one && o.quiet);
    job.start = prior;
    std::vector<LearnerResult> results = train_streamed(job);
    f = finish(o, settings, shape, w, results, prior, job, m);
  }
  if (!f && (o.scale || !o.load_scale.empty() || !o.scaled_with.empty())) m.scale = scale.factors();
  if (f && f.msg.rfind("sorvex-fit: ", 0) != 0 && f.msg.rfind("ERROR: ", 0) != 0)
    f.msg = "sorvex-fit: " + f.msg;
  return f;
}

// The model -resume goes on from, and the settings it lends the run: its
// lambda unless -lambda is given.
Failure load_prior(FitOptions &o, Model &prior) {
  if (Failure f = load_model(o.resume, prior)) {
    f.msg = "sorvex-fit: -resume: " + f.msg;
    if (f.status != exit_status::usage) f.status = exit_status::usage;
    return f;
  }
  if (!prior.resumable)
    return Failure(exit_status::usage, "sorvex-fit: -resume: " + o.resume +
                                           " holds no learner state (a version 1 model): it "
                                           "cannot be resumed");
  if (!o.lambda_given) o.settings.lambda = prior.lambda;
  return Failure();
}

// Returns whether the report reached standard output; says so on stderr when not.
bool report_written() {
  // Each line was flushed; a full disk or a closed pipe shows in the state.
  if (std::cout) return true;
  std::cerr << "ERROR: cannot write the report." << std::endl;
  return false;
}

int fail(const Failure &f) {
  std::cerr << f.msg << std::endl;
  return f.status;
}

}  // namespace

int main(int argc, char **argv) {
  map_large_blocks_apart();
  fail_writes_to_closed_pipes();
  FitCommandLine c = read_fit_command_line(argc, argv);
  if (c.action != FitCommandLine::fit) {
    bool help = c.action == FitCommandLine::help;
    std::string reason;
    if (write_standard_output(help ? std::string(kFitHelp) + "\n" + training_notes()
                                   : version_line("sorvex-fit") + "\n",
                              reason))
      return exit_status::ok;
    return fail({exit_status::failure, std::string("sorvex-fit: cannot write the ") +
                                           (help ? "help text: " : "version: ") + reason});
  }
  if (!c.options.quiet) std::cout << c.announced << std::flush;
  if (c.failure) return fail(c.failure);
  const FitOptions &o = c.options;

  // Made before the training, so that an unwritable place fails at once.
  remove_temporaries_on_signals();
  AtomicFile out(o.model);
  if (!out.create()) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model << ": " << out.failure()
              << std::endl;
    return exit_status::write_failed;
  }
  Model m, prior;
  FitOptions run = o;
  if (!o.resume.empty())
    if (Failure f = load_prior(run, prior)) return fail(f);
  const Model *resumed = o.resume.empty() ? nullptr : &prior;
  try {
    if (Failure f = run.stream ? train_streamed_run(run, resumed, m) : train(run, resumed, m))
      return fail(f);
  } catch (const std::bad_alloc &) {
    std::cerr << "ERROR: out of memory." << std::endl;
    return exit_status::failure;
  }
  if (!is_finite(m)) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model
              << ": the trained weights or bias are not finite (training diverged: the data"
                 " holds an infinity or a NaN, or lambda is too small for it)"
              << std::endl;
    return exit_status::write_failed;
  }
  std::FILE *f = out.stream();
  if (!f || !write_model(f, m) || !out.commit()) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model << ": " << out.failure()
              << std::endl;
    return exit_status::write_failed;
  }
  std::cout << "Model saved to " << o.model << "." << std::endl;
  return report_written() ? exit_status::ok : exit_status::failure;
}
