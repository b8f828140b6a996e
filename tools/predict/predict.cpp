// sorvex-predict: applies a model saved by sorvex-fit to a data set (a sorvex
// form or LIBSVM text), parsed and scored in pieces, and reports
// misclassification and cost as sorvex's evaluation pass does, or, for many
// labels, the misclassification and a table per label; -o writes one
// prediction per example.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "file_kind.h"
#include "heap_policy.h"
#include "predict_options.h"
#include "sorvex/sorvex.h"
#include "standard_output.h"
#include "training_notes.h"
#include "version_line.h"

namespace sorvex {

namespace {

// Beyond this many labels the confusion matrix is left out of the report.
constexpr size_t kMaxConfusion = 30;

// Writes the per-class table and the confusion matrix of a model of one
// learner per label.
void print_classes(const std::vector<double> &labels, const Scores &p, std::ostream &report) {
  const size_t k = labels.size();
  std::vector<std::string> names;
  size_t width = 5;  // "Label"
  for (double l : labels) {
    names.push_back(label_text(l));
    width = std::max(width, names.back().size());
  }
  auto padded = [](const std::string &s, size_t w) {
    return std::string(w > s.size() ? w - s.size() : 0, ' ') + s;
  };
  auto percent = [](long long part, long long whole) {
    if (whole == 0) return std::string("-");
    std::ostringstream o;
    o << std::setprecision(4) << double(part) * 100 / double(whole) << "%";
    return o.str();
  };
  report << padded("Label", width) << "  Examples    Errors  Precision     Recall\n";
  for (size_t r = 0; r < k; r++) {
    long long examples = 0, predicted = 0, right = p.confusion[r * k + r];
    for (size_t c = 0; c < k; c++) {
      examples += p.confusion[r * k + c];
      predicted += p.confusion[c * k + r];
    }
    report << padded(names[r], width) << padded(std::to_string(examples), 10)
              << padded(std::to_string(examples - right), 10)
              << padded(percent(right, predicted), 11) << padded(percent(right, examples), 11)
              << "\n";
  }
  if (k > kMaxConfusion) {
    report << "(no confusion matrix for more than " << kMaxConfusion << " labels)\n";
    return;
  }
  report << "Confusion matrix (a row per label of the examples, a column per predicted "
               "label):\n";
  std::vector<size_t> widths(k);
  for (size_t c = 0; c < k; c++) {
    widths[c] = names[c].size();
    for (size_t r = 0; r < k; r++)
      widths[c] = std::max(widths[c], std::to_string(p.confusion[r * k + c]).size());
  }
  report << std::string(width, ' ');
  for (size_t c = 0; c < k; c++) report << "  " << padded(names[c], widths[c]);
  report << "\n";
  for (size_t r = 0; r < k; r++) {
    report << padded(names[r], width);
    for (size_t c = 0; c < k; c++)
      report << "  " << padded(std::to_string(p.confusion[r * k + c]), widths[c]);
    report << "\n";
  }
}

// Says on stderr, once for each, which labels of the data the model does not
// know.
void warn_unknown(const std::vector<double> &labels, const Scores &p) {
  std::string known;
  for (size_t k = 0; k < labels.size() && k < 10; k++)
    known += (k ? ", " : "") + label_text(labels[k]);
  if (labels.size() > 10) known += ", ...";
  const size_t shown = 10;
  long long rest = 0;
  for (size_t k = 0; k < p.unknown.size(); k++) {
    long long n = p.unknown[k].second;
    if (k >= shown) {
      rest += n;
      continue;
    }
    std::cerr << "sorvex-predict: warning: label " << label_text(p.unknown[k].first) << " ("
              << n << (n == 1 ? " example" : " examples")
              << ") is not among the model's labels (" << known << "): counted as errors"
              << std::endl;
  }
  if (rest)
    std::cerr << "sorvex-predict: warning: and " << p.unknown.size() - shown
              << " more labels (" << rest << " examples) not among the model's: counted as errors"
              << std::endl;
}

// Says on stderr when the data's shape is not the model's: indices at or past
// its dimension, which contribute nothing, or labels of which it knows none.
void warn_shape(const Model &model, const Scores &p) {
  if (p.largest_index >= model.dimension())
    std::cerr << "sorvex-predict: warning: the data's largest index is " << p.largest_index
              << ", the model's dimension " << model.dimension()
              << " (indices below it): " << p.beyond_dimension << " of " << p.examples
              << " examples hold features the model does not know, which contribute nothing"
              << std::endl;
  long long unknown = 0;
  for (const auto &label : p.unknown) unknown += label.second;
  if (p.examples > 0 && unknown == p.examples)
    std::cerr << "sorvex-predict: warning: none of the data's " << p.unknown.size()
              << (p.unknown.size() == 1 ? " label" : " labels") << " is among the model's "
              << model.labels().size() << ": all " << p.examples << " examples count as errors"
              << std::endl;
}

// Reads the model, applies it to the data, writes OUT and puts the counts in
// report.
Failure predict_file(const PredictOptions &o, std::ostream &report) {
  Model model;
  if (Failure f = Model::load(o.model_path, model)) return f;
  if (o.probability && !model.calibrated())
    return Failure(exit_status::usage, "-probability: " + o.model_path +
                                           " holds no calibration (fit it with sorvex-fit "
                                           "-probability)");
  Problem data = Problem::file(o.data_path, o.libsvm);
  size_t factors = model.scale_factors().size();
  if (factors && !o.quiet)
    report << "Scaling features by the model's " << factors << " factors." << std::endl;
  Scores s;
  LineOutput out;
  out.header = o.header;
  if (names_standard_stream(o.out_path))
    out.writer = [](const std::string &lines, std::string &reason) {
      return write_standard_output(lines, reason);
    };
  else
    out.path = o.out_path;
  if (Failure f = score_file(model, data, out, o.threads, s, o.probability)) {
    if (f.parameter == "positive") f.msg = "--positive " + f.msg;
    return f;
  }
  if (o.quiet) {
    if (s.examples > 0)
      report << std::setprecision(4) << "Misclassification: " << s.misclassification() << "%."
             << std::endl;
    warn_unknown(model.labels(), s);
    warn_shape(model, s);
    return {};
  }
  if (s.plus_minus)
    report << "Read " << s.positives << "+" << s.negatives << "=" << s.examples << " examples."
           << std::endl;
  else
    report << "Read " << s.examples << " examples." << std::endl;
  if (s.examples > 0) {
    if (model.learners() == 1) {
      report << evaluation_lines(s);
    } else {
      report << std::setprecision(4) << "Misclassification: " << s.misclassification() << "%."
             << std::endl;
      print_classes(model.labels(), s, report);
    }
    if (o.probability)
      report << std::setprecision(12) << "Log loss: " << s.log_loss << "." << std::endl;
  }
  warn_unknown(model.labels(), s);
  warn_shape(model, s);
  return {};
}

// Reads the model and writes it for another tool, saying so in report.
Failure export_file(const PredictOptions &o, std::ostream &report) {
  Model model;
  if (Failure f = Model::load(o.model_path, model)) return f;
  if (Failure f = export_model(model, o.export_format, o.libsvm.zero_based, o.export_path))
    return f;
  if (model.calibrated())
    std::cerr << "sorvex-predict: warning: the model's Platt sigmoids are not exported: "
                 "the exported model gives decision values, not probabilities"
              << std::endl;
  if (o.quiet) return {};
  size_t factors = model.scale_factors().size();
  if (factors)
    report << "Folded the model's " << factors << " scale factors into the weights." << std::endl;
  report << "Model exported to " << o.export_path
         << (o.export_format == ExportFormat::liblinear ? " in LIBLINEAR's text model format."
                                                        : " as an ONNX LinearClassifier.")
         << std::endl;
  return {};
}

// Prints text, what it is for the message should it not go out whole (a full
// disk, a closed pipe); on standard error when standard output takes OUT.
Failure print(const std::string &text, const char *what, bool on_stderr = false) {
  std::string reason;
  if (on_stderr) {
    std::cerr << text << std::flush;
    if (std::cerr) return {};
    reason = "standard error is closed or full";
  } else if (write_standard_output(text, reason)) {
    return {};
  }
  return {exit_status::write_failed, std::string("cannot write ") + what + ": " + reason};
}

int failed(const Failure &f) {
  std::cerr << "sorvex-predict: " << f.msg << std::endl;
  return f.status;
}

}  // namespace

}  // namespace sorvex

using namespace sorvex;

int main(int argc, char **argv) {
  map_large_blocks_apart();
  fail_writes_to_closed_pipes();
  PredictOptions o;
  if (Failure f = parse_predict_command_line(argc, argv, o))
    return failed({f.status, f.msg + "\n(see sorvex-predict -help)"});
  if (o.help || o.version) {
    Failure f = o.help ? print(std::string(kPredictHelp) + "\n" + training_notes(), "the help text")
                       : print(version_line("sorvex-predict") + "\n", "the version");
    return f ? failed(f) : exit_status::ok;
  }
  // The notation of a fresh std::cout, whose lines sorvex's evaluation prints.
  std::ostringstream report;
  try {
    if (Failure f = o.exporting ? export_file(o, report) : predict_file(o, report))
      return failed(f);
  } catch (const std::bad_alloc &) {
    return failed({exit_status::failure, "out of memory"});
  }
  if (Failure f = print(report.str(), "the report", names_standard_stream(o.out_path)))
    return failed(f);
  return exit_status::ok;
}
