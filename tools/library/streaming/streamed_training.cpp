// train_streamed(): the runs of training.cpp with no example held; the files
// are read on every pass (the training file from the cache when it is kept).
#include <iomanip>

#include "data_form.h"
#include "data_set.h"
#include "exit_status.h"
#include "one_vs_rest.h"
#include "output.h"
#include "pass_report.h"
#include "run_steps.h"
#include "seeded_draws.h"
#include "sorvex/training.h"
#include "streamed_grid.h"
#include "streamed_learner.h"
#include "streamed_scores.h"
#include "training_report.h"

namespace sorvex {
namespace {

// The first pass of a streamed file, with the lines its loading prints.
Failure count_streamed(ExampleSource &source, SourceCounts &c, const FirstPassExtras &extras = {}) {
  std::ostream &notes = output::notes();
  notes << "Loading " << source.path() << "." << std::endl;
  std::string note;
  Failure f = source.count(c, note, extras);
  if (!note.empty()) output::warn(note);
  if (f.status == exit_status::no_input) f.parameter = "file";
  if (f) return f;
  if (c.plus_minus)
    notes << "Read " << c.positives << "+" << c.negatives << "=" << c.examples << " examples."
          << std::endl;
  else
    notes << "Read " << c.examples << " examples." << std::endl;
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
  return ExampleSource::pass_failed(*in);
}

// The first pass of a streamed test or validation file, its labels matched
// to the training set's as a held one's are; divided by scale when it is not
// null, which a pass checks.
Failure count_other(const SourceCounts &tc, ExampleSource &source, SourceCounts &sc,
                    const FeatureScale *scale) {
  if (Failure f = count_streamed(source, sc)) return f;
  const std::string &path = source.path();
  bool sorvex = names_sorvex_form(path);
  if (sorvex && tc.labels.size() > 2 && sc.examples > 0)
    return Failure(exit_status::usage,
                   path + " is in a sorvex form, whose labels +1 and -1 cannot name " +
                       std::to_string(tc.labels.size()) +
                       " classes: give it as LIBSVM text with the labels as written");
  ClassMap classes{&tc.labels, sorvex};
  std::vector<std::pair<double, long long>> unknown;
  for (size_t k = 0; k < sc.labels.size(); k++)
    if (classes(sc.labels[k]) < 0) unknown.emplace_back(sc.labels[k], sc.label_counts[k]);
  report::warn_of_unknown(path, unknown);
  if (!scale) return Failure();
  source.set_scale(scale);
  return scaled_dim(source, sc.dim);
}

StreamedPart part_of(ExampleSource &source, const SourceCounts &c, const SourceCounts &train) {
  return StreamedPart{&source, c.examples, ClassMap{&train.labels, names_sorvex_form(source.path())}};
}

// Prints the results of the learners as the run in memory does and makes the
// model of settings; more than two labels add the classifier's
// misclassification on the training examples and the test file, each read
// once more.
Failure finish(const Parameters &p, const LearnerSettings &settings, const DataSet &shape,
               const std::vector<double> *w, const std::vector<LearnerResult> &results,
               const sorvex::Model *prior, const StreamedJob &job, ModelFile &m) {
  std::ostream &out = output::report();
  bool one = shape.labels.size() <= 2;
  for (const LearnerResult &r : results) {
    if (one) out << r.report << std::flush;  // quiet: the summary lines
    if (r.failure) return r.failure;
  }
  report::warn_of_schedule(results, settings, one ? nullptr : &shape.labels);
  m = classifier_model(settings, shape, w, results);
  if (prior) m.epochs += prior->epochs();
  if (one) return Failure();
  double seconds = 0;
  for (const LearnerResult &r : results) {
    if (!p.quiet) out << r.report;
    seconds += r.seconds;
  }
  sgd::ReportLines(out).training_time(seconds);
  std::vector<StreamedScore> on_train(1), on_test(1);
  on_train[0].model = on_test[0].model = &m;
  on_train[0].most = m.examples;
  if (Failure f = score_streamed(job.train, nullptr, on_train)) return f;
  out << "train: " << std::setprecision(4) << "Misclassification: "
      << on_train[0].misclassification() << "%." << std::endl;
  if (job.test.source && job.test.examples > 0) {
    if (Failure f = score_streamed({job.test}, nullptr, on_test)) return f;
    out << "test:  " << std::setprecision(4) << "Misclassification: "
        << on_test[0].misclassification() << "%." << std::endl;
  }
  return Failure();
}

// The file of a problem, or none.
std::string path_of(const Problem *p) { return p ? p->path() : std::string(); }

LibsvmSyntax syntax_of(const Problem &p) {
  LibsvmSyntax syntax;
  syntax.index_shift = p.zero_based() ? 1 : 0;
  return syntax;
}

// The sources of a streamed run and what their first passes found.
struct Sources {
  Sources(const Problem &source, const Evaluated &others, const Parameters &p)
      : train(source.path(), syntax_of(source), LabelReading::as_written, p.cache),
        validation(path_of(others.validation), syntax_of(source), LabelReading::as_written),
        test(path_of(others.test), syntax_of(source), LabelReading::as_written) {}

  ExampleSource train, validation, test;
  SourceCounts tc, vc, sc;
  std::vector<int> classes;  // for the folds
  FeatureScale scale;
  DataSet shape;  // what the checks and the models read of the training set
  std::vector<double> weights;
};

// The training file counted, checked, scaled, shuffled and weighed, the other
// files counted, and the run checked against a resumed model.
// An automatic scaling is decided here: p's becomes measured or none.
Failure prepare(Parameters &p, const sorvex::Model *prior, bool force, Sources &s) {
  std::ostream &notes = output::notes();
  FeatureScale::Measure measure;
  RowNorms norms;
  FirstPassExtras extras;
  if (p.folds) extras.classes = &s.classes;
  const bool deciding = p.scaling == Scaling::automatic;
  if (p.scaling == Scaling::measured || deciding) extras.scale = &measure;
  if (deciding) extras.norms = &norms;
  if (Failure f = count_streamed(s.train, s.tc, extras)) return f;
  SourceCounts &tc = s.tc;
  s.shape.source = s.train.path();
  s.shape.labels = tc.labels;
  s.shape.dim = tc.dim;
  if (Failure f = report::check_training_labels(p, tc.labels, s.train.path())) return f;
  if (deciding) {
    FeatureScale measured = measure.finish();
    ScalingChoice c = choose_scaling(measured, norms);
    notes << scaling_choice_line(c, measured) << std::flush;
    p.scaling = c == ScalingChoice::scaled ? Scaling::measured : Scaling::none;
    if (c == ScalingChoice::scaled) s.scale = std::move(measured);
  } else if (p.scaling == Scaling::measured) {
    s.scale = measure.finish();
    steps::announce_measured(notes, s.scale);
  } else if (steps::keeps_factors(p)) {
    if (Failure f = steps::read_factors(notes, p, tc.dim, s.scale)) return f;
  }
  const bool dividing = steps::divides(p);
  if (dividing) {
    s.train.set_scale(&s.scale);
    if (Failure f = scaled_dim(s.train, tc.dim)) return f;
    s.shape.dim = tc.dim;
  }
  steps::announce_labels(notes, tc.labels);
  if (p.shuffle) {
    // The order of shuffle_examples(), read from the cache's records.
    std::vector<uint64_t> order =
        shuffled_order(static_cast<uint64_t>(tc.examples), shuffle_seed(p.seed, 0));
    if (Failure f = s.train.shuffle(order)) return f;
    if (p.folds) {
      std::vector<int> shuffled(s.classes.size());
      for (size_t j = 0; j < order.size(); j++) shuffled[j] = s.classes[order[j]];
      s.classes.swap(shuffled);
    }
    notes << "Shuffled the examples with seed " << p.seed << "." << std::endl;
  }
  steps::weigh_classes(notes, p, tc.labels, tc.label_counts, tc.examples,
                       prior ? &prior->file() : nullptr, s.weights);
  notes << "Number of features " << tc.dim << "." << std::endl;
  const FeatureScale *divisor = dividing ? &s.scale : nullptr;
  if (!s.validation.path().empty())
    if (Failure f = count_other(tc, s.validation, s.vc, divisor)) return f;
  if (!s.test.path().empty())
    if (Failure f = count_other(tc, s.test, s.sc, divisor)) return f;
  if (!prior) return Failure();
  std::string warning;
  Failure f = steps::check_resume(
      *prior, steps::run_shape(p, tc.dim, tc.labels, tc.examples, s.weights, s.scale), force,
      warning);
  if (!warning.empty()) output::warn(warning);
  return f;
}

}  // namespace

Failure train_streamed(const Problem &source, const Parameters &given, Model &model,
                       const Evaluated &others, const Model *prior, bool force) {
  output::begin();
  if (Failure f = given.check()) return f;
  if (Failure f = steps::check_solver(given, false, prior)) return f;
  Parameters p = given;  // its scaling decided by prepare()
  if (p.probability)
    return Failure(exit_status::usage, "a streamed run does not calibrate: train in memory",
                   "probability", "");
  if (p.auto_lambdas)
    return Failure(exit_status::usage, "a grid made from the data is not streamed: give lambdas",
                   "lambdas", "auto");
  if (source.path().empty())
    return Failure(exit_status::usage, "a streamed run reads a file: the problem names none");
  // The inflate of a gzip file runs on one thread, which a few parsing
  // threads keep up with; more would only hold more pieces in memory.
  const unsigned parse_threads = std::min(p.threads, 4u);
  Sources s(source, others, p);
  for (ExampleSource *e : {&s.train, &s.validation, &s.test}) e->set_threads(parse_threads);
  if (Failure f = prepare(p, prior, force, s)) return f;
  const std::vector<double> *w = s.weights.empty() ? nullptr : &s.weights;
  std::ostream &notes = output::notes();
  StreamedJob job;
  job.settings = steps::settings_of(p);
  job.labels = &s.tc.labels;
  job.dim = s.tc.dim;
  job.train.push_back(part_of(s.train, s.tc, s.tc));
  if (others.test) job.test = part_of(s.test, s.sc, s.tc);
  job.class_weights = w;
  job.balanced_error = p.balanced;
  job.threads = p.threads;
  LearnerSettings settings = job.settings;
  ModelFile &m = model.file();
  if (p.folds) {
    job.lambdas = p.lambdas;
    if (Failure f = streamed_cross_validation(job, s.shape, p.folds, p.seed, std::move(s.classes),
                                              s.tc.label_counts, notes, settings.lambda))
      return f;
    report::warn_of_edge(p.lambdas, settings.lambda);
    notes << "Refitting lambda=" << settings.lambda << " on the " << s.tc.examples
          << " training examples." << std::endl;
  } else if (!p.lambdas.empty()) {
    job.lambdas = p.lambdas;
    StreamedPart held_out = part_of(s.validation, s.vc, s.tc);
    if (Failure f = streamed_grid(job, s.shape, held_out, notes, m)) return f;
    report::warn_of_edge(p.lambdas, m.lambda);
    if (!p.refit) {
      if (steps::keeps_factors(p)) m.scale = s.scale.factors();
      return Failure();
    }
    settings.lambda = m.lambda;
    job.train.push_back(held_out);
    job.dim = s.shape.dim = std::max(s.tc.dim, s.vc.dim);
    notes << "Refitting lambda=" << settings.lambda << " on the " << s.tc.examples + s.vc.examples
          << " training and validation examples." << std::endl;
  }
  const bool one = s.tc.labels.size() <= 2;
  job.lambdas.clear();
  job.settings = settings;
  job.report = one && !p.quiet ? LearnerJob::Report::lines : LearnerJob::Report::summary;
  job.prefixed = !(one && p.quiet);
  job.start = prior ? &prior->file() : nullptr;
  std::vector<LearnerResult> results = train_streamed(job);
  if (Failure f = finish(p, settings, s.shape, w, results, prior, job, m)) return f;
  if (steps::keeps_factors(p)) m.scale = s.scale.factors();
  return Failure();
}

}  // namespace sorvex
