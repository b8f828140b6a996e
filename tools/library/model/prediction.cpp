#include "prediction.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "classifier.h"
#include "exit_status.h"
#include "ordered_pipeline.h"
#include "pair.h"

namespace sorvex {

namespace {

// Appends the shortest text that reads back as v.
void put_number(std::string &out, double v) {
  char b[32];
  out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// A piece scored: each example's label, decision values and predicted
// label's place, its -o lines, and why the piece stopped short.
struct Scored {
  std::vector<double> labels;
  std::vector<double> scores;
  std::vector<int> predicted;
  std::string lines;
  int largest_index = -1;     // of the pairs read, before any division
  long long beyond = 0;       // examples with an index at or past the dimension
  std::string error;          // the parser's or reader's message
  bool scale_fault = false;   // the example after the last here cannot be divided
};

// What makes the -o lines: the model's labels as text.
struct LineMaker {
  bool plus_minus_labels;
  size_t values;
  std::vector<std::string> label_texts;

  void operator()(std::string &lines, const double *scores, int predicted) const {
    if (plus_minus_labels)
      lines += scores[0] > 0 ? "+1" : "-1";
    else
      lines += label_texts[static_cast<size_t>(predicted)];
    for (size_t j = 0; j < values; j++) {
      lines += ' ';
      put_number(lines, scores[j]);
    }
    lines += '\n';
  }
};

// Parses and scores pieces with a parser and buffers of its own, reused
// from piece to piece; one per thread.
class PieceScorer {
 public:
  PieceScorer(const PieceSource &in, const FeatureScale *scale, const Classifier &classifier,
              const LineMaker *lines, int dimension)
      : parser(in.parser()),
        scale(scale),
        classifier(classifier),
        lines(lines),
        dimension(dimension) {}

  void operator()(Piece &piece, Scored &r) {
    const size_t values = classifier.values();
    r.labels.clear();
    r.scores.clear();
    r.predicted.clear();
    r.lines.clear();
    r.error.clear();
    r.scale_fault = false;
    r.largest_index = -1;
    r.beyond = 0;
    parser->start(piece);
    double y;
    const Pair *p;
    size_t n;
    // The pairs are copied once, ended by the marker the scoring loop stops
    // at, and divided there when the model has factors.
    while (parser->next_pairs(y, p, n)) {
      size_t j = r.labels.size();
      r.scores.resize((j + 1) * values);
      double *scores = r.scores.data() + j * values;
      buffer.assign(p, p + n);
      int largest = -1;
      for (size_t q = 0; q < n; q++) largest = std::max(largest, p[q].i);
      if (largest >= dimension) r.beyond++;
      r.largest_index = std::max(r.largest_index, largest);
      if (scale) {
        uint64_t zeros = 0;
        size_t kept = scale->apply(buffer.data(), buffer.size(), zeros);
        if (kept == SIZE_MAX) {
          r.scores.resize(j * values);
          r.scale_fault = true;
          return;
        }
        buffer.resize(kept);
      }
      buffer.push_back(Pair{-1, 0});
      int predicted = classifier.classify(buffer.data(), scores);
      r.labels.push_back(y);
      r.predicted.push_back(predicted);
      if (lines) (*lines)(r.lines, scores, predicted);
    }
    r.error = parser->error();
  }

 private:
  std::unique_ptr<PieceParser> parser;
  const FeatureScale *scale;
  const Classifier &classifier;
  const LineMaker *lines;
  int dimension;
  std::vector<Pair> buffer;
};

}  // namespace

Prediction predict(PieceSource &in, const FeatureScale *scale, const ModelFile &m, LabelMatch match,
                   const LineSink *out, unsigned threads) {
  Prediction p;
  const Classifier classifier(m);
  const size_t k = m.labels.size(), values = classifier.values();
  if (values > 1) p.confusion.assign(k * k, 0);
  LineMaker line{k == 2 && m.labels[0] == -1 && m.labels[1] == 1, values, {}};
  for (double l : m.labels) {
    line.label_texts.emplace_back();
    put_number(line.label_texts.back(), l);
  }
  std::map<double, long long> unknown;
  // Adds up an example of label y with its decision values, in input order,
  // its loss by the model's.
  auto count = [&](const auto &loss, double y, const double *scores, int predicted) {
    int c;
    if (match == LabelMatch::plus_minus) {
      c = y > 0 ? 1 : 0;
    } else {
      auto at = std::lower_bound(m.labels.begin(), m.labels.end(), y);
      c = at != m.labels.end() && *at == y ? static_cast<int>(at - m.labels.begin()) : -1;
    }
    p.examples++;
    p.errors += classifier.error(c, scores, predicted);
    if (c < 0) unknown[y]++;
    if (values == 1) {
      p.evaluation.add(loss, c == 1 ? 1.0 : -1.0, scores[0]);
      if (c == 1)
        p.positives++;
      else
        p.negatives++;
    } else if (c >= 0) {
      p.confusion[static_cast<size_t>(c) * k + static_cast<size_t>(predicted)]++;
    }
  };

  // Pieces in flight are a few per worker: the memory stays that of those
  // pieces and their results, whatever the size of the file.
  OrderedPipeline<Piece, Scored> pipeline(
      [&in](Piece &piece) { return in.next(piece); },
      [&] {
        auto scorer = std::make_shared<PieceScorer>(in, scale, classifier, out ? &line : nullptr,
                                                    m.dimension);
        return OrderedPipeline<Piece, Scored>::Work(
            [scorer](Piece &piece, Scored &r) { (*scorer)(piece, r); });
      });
  pipeline.start(threads > 1 ? threads : 0);
  while (std::unique_ptr<Scored> r = pipeline.next()) {
    sgd::with_loss(m.loss, [&](const auto &loss) {
      for (size_t j = 0; j < r->labels.size(); j++)
        count(loss, r->labels[j], r->scores.data() + j * values, r->predicted[j]);
    });
    p.largest_index = std::max<long long>(p.largest_index, r->largest_index);
    p.beyond_dimension += r->beyond;
    // The first bad example in the file ends the pass: pieces after it are
    // not looked at, whatever their own faults.
    if (r->scale_fault) {
      p.failure = {exit_status::bad_data, in.name() + ": example " +
                                              std::to_string(p.examples + 1) +
                                              ": a value divided by its factor lies beyond the "
                                              "float range"};
      return p;
    }
    if (!r->error.empty()) {
      p.failure = {exit_status::bad_data, r->error};
      return p;
    }
    if (out && !r->lines.empty()) {
      p.failure = (*out)(r->lines);
      if (p.failure) return p;
    }
    pipeline.recycle(std::move(r));
  }
  pipeline.stop();
  p.unknown.assign(unknown.begin(), unknown.end());
  return p;
}

Failure write_failure(const AtomicFile &out) {
  return {exit_status::write_failed, "cannot write " + out.target() + ": " + out.failure()};
}

}  // namespace sorvex
