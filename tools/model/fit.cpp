// sorvex-fit: trains as sorvex does, printing the same report, and saves the
// model to a file; with more than two labels it trains one learner per label
// against the rest, and with a list of lambdas it picks one on a validation
// set.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "data_set.h"
#include "exit_status.h"
#include "failure.h"
#include "fit_options.h"
#include "lambda_grid.h"
#include "learner.h"
#include "model_file.h"
#include "one_vs_rest.h"
#include "pass_report.h"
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

// Loads a data file for the run. A file that cannot be opened is worded as
// sorvex's loader words it; damaged data as sorvex-predict words it.
Failure load(const std::string &path, const LibsvmSyntax &syntax, DataSet &data) {
  Failure f = load_data_set(path, syntax, std::cout, data);
  if (f.status == exit_status::usage)
    f.msg = "ERROR: " + f.msg;
  else if (f)
    f.msg = "sorvex-fit: " + f.msg;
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

// The weight of each class, by place in the labels: -w's, 1 for the labels
// it leaves out, or -balanced's n / (K n_label).
std::vector<double> class_weights(const FitOptions &o, const DataSet &train) {
  const std::vector<double> &labels = train.labels;
  std::vector<double> w(labels.size(), 1.0);
  if (o.balanced) {
    std::vector<long long> counts = class_counts(train);
    double n = static_cast<double>(train.y.size()), k = static_cast<double>(labels.size());
    for (size_t c = 0; c < labels.size(); c++) w[c] = n / (k * static_cast<double>(counts[c]));
  }
  for (const auto &[label, weight] : o.weights)
    w[static_cast<size_t>(std::lower_bound(labels.begin(), labels.end(), label) -
                          labels.begin())] = weight;
  return w;
}

// Loads a test or validation file and matches its labels to the training
// set's; says on stderr which of its labels the training set lacks.
Failure load_other(const std::string &path, const FitOptions &o, const DataSet &train,
                   DataSet &data) {
  if (Failure f = load(path, o.libsvm, data)) return f;
  if (Failure f = match_classes(train.labels, data)) {
    f.msg = "sorvex-fit: " + f.msg;
    return f;
  }
  std::vector<std::pair<double, long long>> unknown = unknown_labels(data);
  for (size_t k = 0; k < unknown.size() && k < 10; k++)
    std::cerr << "sorvex-fit: warning: " << path << ": label " << label_text(unknown[k].first)
              << " (" << unknown[k].second
              << (unknown[k].second == 1 ? " example" : " examples")
              << ") is not among the training labels: counted as errors" << std::endl;
  if (unknown.size() > 10)
    std::cerr << "sorvex-fit: warning: " << path << ": and " << unknown.size() - 10
              << " more labels not among the training labels" << std::endl;
  return Failure();
}

// With more than two labels: each learner's summary, then the training time
// and the misclassification of the classifier on the training stretch and
// on test.
void report_classes(const std::vector<LearnerResult> &results, const Model &m,
                    const DataSet &train, const DataSet &test) {
  double seconds = 0;
  for (const LearnerResult &r : results) {
    std::cout << r.report;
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

// Loads the files in sorvex's order (training, validation, test) and trains
// on them, the report on std::cout; sets m to the model to save.
Failure train(const FitOptions &o, Model &m) {
  DataSet train, validation, test;
  if (Failure f = load(o.train, o.libsvm, train)) return f;
  if (Failure f = check_labels(o, train)) return f;
  const std::vector<double> &labels = train.labels;
  if (labels.size() == 2 && !(labels[0] == -1 && labels[1] == 1))
    std::cout << "Labels " << label_text(labels[0]) << " and " << label_text(labels[1]) << ": "
              << label_text(labels[1]) << " is +1." << std::endl;
  if (labels.size() > 2)
    std::cout << "Labels " << listed(labels) << ": " << labels.size()
              << " classes, one learner each against the rest." << std::endl;
  if (o.shuffle) {
    shuffle_examples(train, o.seed);
    std::cout << "Shuffled the examples with seed " << o.seed << "." << std::endl;
  }
  std::vector<double> weights;
  if (o.balanced || !o.weights.empty()) {
    weights = class_weights(o, train);
    std::cout << "Class weights:";
    for (size_t c = 0; c < weights.size() && c < 12; c++)
      std::cout << (c ? ", " : " ") << label_text(labels[c]) << ":" << label_text(weights[c]);
    std::cout << (weights.size() > 12 ? ", ..." : "") << "." << std::endl;
  }
  const std::vector<double> *w = weights.empty() ? nullptr : &weights;
  std::cout << "Number of features " << train.dim << "." << std::endl;
  if (!o.lambdas.empty())
    if (Failure f = load_other(o.validation, o, train, validation)) return f;
  if (!o.test.empty())
    if (Failure f = load_other(o.test, o, train, test)) return f;
  Failure f;
  if (!o.lambdas.empty()) {
    f = run_grid(o.lambdas, o.settings, w, train, validation, test, std::cout, m);
  } else {
    bool one = labels.size() <= 2;
    std::vector<LearnerResult> results = train_all(classifier_jobs(
        o.settings, train, &test, w,
        one ? LearnerJob::Report::lines : LearnerJob::Report::summary));
    for (const LearnerResult &r : results) {
      if (one) std::cout << r.report << std::flush;
      if (r.failure) {
        f = r.failure;
        break;
      }
    }
    if (!f) {
      m = classifier_model(o.settings, train, w, results);
      if (!one) report_classes(results, m, train, test);
    }
  }
  if (f) f.msg = "sorvex-fit: " + f.msg;
  return f;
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
  FitCommandLine c = read_fit_command_line(argc, argv);
  if (c.action == FitCommandLine::help) {
    std::cout << kFitHelp;
    return exit_status::ok;
  }
  if (c.action == FitCommandLine::version) {
    std::cout << version_line("sorvex-fit") << std::endl;
    return exit_status::ok;
  }
  std::cout << c.announced << std::flush;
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
  Model m;
  try {
    if (Failure f = train(o, m)) return fail(f);
  } catch (const std::bad_alloc &) {
    std::cerr << "ERROR: out of memory." << std::endl;
    return exit_status::failure;
  }
  if (!is_finite(m)) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model
              << ": the trained weights or bias are not finite (the data holds an infinity or"
                 " a NaN)"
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
