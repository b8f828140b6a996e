/*
 * Scores a data file with a model and fills in the figures, sending prediction lines to a file or
 * a caller's writer if either is given. The labels of the model and the form of the data first
 * settle how labels are matched; then the input is opened, the output created and the header sent,
 * and predict() does the pass. The output file is committed only after the pass has succeeded, and
 * the figures are copied after that.
 */
#include "sorvex/scoring.h"

#include <sstream>

#include "atomic_file.h"
#include "data_form.h"
#include "evaluation.h"
#include "exit_status.h"
#include "feature_scale.h"
#include "model_file.h"
#include "prediction.h"
#include "prediction_header.h"

namespace sorvex {
namespace {

// The size of the pieces the data is read in: small enough that a piece is
// still in the cache when a worker parses it, large enough that handing it
// over costs little beside the parse.
constexpr size_t kPieceBytes = size_t{1} << 19;

Failure usage(const std::string &message) { return {exit_status::usage, message}; }

}  // namespace

Failure score_file(const Model &model, const Problem &data, const std::string &out,
                   unsigned threads, Scores &scores) {
  LineOutput to;
  to.path = out;
  return score_file(model, data, to, threads, scores);
}

Failure score_file(const Model &model, const Problem &data, const LineOutput &to, unsigned threads,
                   Scores &scores) {
  const ModelFile &m = model.file();
  // Clears what an earlier call left, so a failure below returns no old counts.
  scores = Scores();
  scores.plus_minus = m.labels.size() == 2 && m.labels[0] == -1 && m.labels[1] == 1;
  const std::string &path = data.path();
  bool sorvex_form = names_sorvex_form(path);
  if (data.positive_given() && !scores.plus_minus)
    return Failure(exit_status::usage,
                   "applies to a model of the labels -1 and +1; " + model.source() + " holds " +
                       std::to_string(m.labels.size()) + " labels, matched as written",
                   "positive", "");
  if (sorvex_form && m.labels.size() > 2)
    return usage(path + " is in a sorvex form, whose labels +1 and -1 cannot name the " +
                 std::to_string(m.labels.size()) + " labels of " + model.source() +
                 ": give it as LIBSVM text with the labels as written");
  // A model of labels 2 and 5 reads LIBSVM text as written, but in a sorvex form +1 stands for 5
  // and -1 for 2.
  LabelMatch match =
      scores.plus_minus || sorvex_form ? LabelMatch::plus_minus : LabelMatch::as_written;
  PieceSource in(path, data.syntax(),
                 match == LabelMatch::as_written ? LabelReading::as_written
                                                 : LabelReading::plus_minus,
                 kPieceBytes);
  std::string error;
  // The input is opened before the output is created, so data that cannot be opened ends the call
  // with the target untouched.
  if (!in.open(error, threads)) return Failure(exit_status::no_input, error);
  FeatureScale scale;
  if (!m.scale.empty()) scale = FeatureScale::from_factors(m.scale);
  AtomicFile out(to.path);
  bool to_file = !to.path.empty(), writes = to_file || to.writer;
  // Both the header and the prediction lines pass through here. A path takes precedence: with both
  // a path and a writer set, the writer is not called. The lambda holds references to locals, so
  // it must not outlive this call.
  LineSink sink = [&](const std::string &lines) {
    std::string reason;
    if (to_file) return out.write(lines.data(), lines.size()) ? Failure() : write_failure(out);
    if (to.writer(lines, reason)) return Failure();
    return Failure(exit_status::write_failed, "cannot write " + to.writer_name + ": " + reason);
  };
  if (to_file) {
    remove_temporaries_on_signals();
    if (!out.create()) return write_failure(out);
  }
  if (writes && to.header)
    if (Failure f = sink(prediction_header(decision_columns(m)))) return f;
  Prediction p =
      predict(in, m.scale.empty() ? nullptr : &scale, m, match, writes ? &sink : nullptr, threads);
  if (p.failure) return p.failure;
  // Checked before the commit, so data without examples does not replace an existing target. A
  // writer has by then already received the header, if one was asked for.
  if (p.examples == 0) return Failure(exit_status::bad_data, path + ": no examples");
  if (to_file && !out.commit()) return write_failure(out);
  scores.examples = p.examples;
  scores.positives = p.positives;
  scores.negatives = p.negatives;
  scores.errors = p.errors;
  // The cost belongs to a single objective, so it is worked out for one learner only, from the
  // evaluation, lambda and the learner's norm2(); with several, scores.cost stays as Scores() set
  // it.
  if (m.learners.size() == 1 && p.examples > 0) {
    scores.cost = p.evaluation.cost(m.lambda, m.learners[0].norm2());
  }
  scores.confusion = std::move(p.confusion);
  scores.unknown = std::move(p.unknown);
  scores.largest_index = p.largest_index;
  scores.beyond_dimension = p.beyond_dimension;
  return Failure();
}

std::string evaluation_lines(const Scores &scores) {
  std::ostringstream o;
  print_evaluation(o, "", scores.misclassification(), scores.cost);
  return o.str();
}

}  // namespace sorvex
