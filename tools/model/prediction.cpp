#include "prediction.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <string>

#include "classifier.h"
#include "example_store.h"
#include "exit_status.h"
#include "ordered_pipeline.h"

namespace {

// Appends the shortest text that reads back as v.
void put_number(std::string &out, double v) {
  char b[32];
  out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// A batch of examples read from the stream, in the store's contiguous form.
struct Batch {
  ExampleStore examples;
};

// A batch scored: each example's decision values and predicted label's
// place, and its -o lines.
struct Scored {
  std::vector<double> scores;
  std::vector<int> predicted;
  std::vector<double> labels;
  std::string lines;
};

}  // namespace

Prediction predict(ExampleStream &in, const Model &m, LabelMatch match, AtomicFile *out,
                   unsigned threads) {
  Prediction p;
  const Classifier classifier(m);
  const size_t k = m.labels.size(), values = classifier.values();
  const bool plus_minus_labels = k == 2 && m.labels[0] == -1 && m.labels[1] == 1;
  if (values > 1) p.confusion.assign(k * k, 0);
  std::vector<std::string> label_texts;
  for (double l : m.labels) {
    label_texts.emplace_back();
    put_number(label_texts.back(), l);
  }
  std::map<double, long long> unknown;
  // Adds up an example of label y with its decision values, in input order.
  auto count = [&](double y, const double *scores, int predicted) {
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
      p.evaluation.add(c == 1 ? 1.0 : -1.0, scores[0]);
      if (c == 1)
        p.positives++;
      else
        p.negatives++;
    } else if (c >= 0) {
      p.confusion[static_cast<size_t>(c) * k + static_cast<size_t>(predicted)]++;
    }
  };
  // Appends an example's -o line.
  auto line = [&](std::string &lines, const double *scores, int predicted) {
    if (plus_minus_labels)
      lines += scores[0] > 0 ? "+1" : "-1";
    else
      lines += label_texts[static_cast<size_t>(predicted)];
    for (size_t j = 0; j < values; j++) {
      lines += ' ';
      put_number(lines, scores[j]);
    }
    lines += '\n';
  };
  // Lines go to out a block at a time through its own writes, which keep the
  // reason of a failure (a full disk, a file size limit).
  const size_t block = size_t{1} << 16;
  std::string lines;
  auto flush = [&](bool all) {
    if (!out || lines.empty() || (!all && lines.size() < block)) return true;
    if (!out->write(lines.data(), lines.size())) {
      p.failure = write_failure(*out);
      return false;
    }
    lines.clear();
    return true;
  };
  auto finish = [&] {
    p.unknown.assign(unknown.begin(), unknown.end());
    if (!in.error().empty())
      p.failure = {exit_status::bad_data, in.error()};
    else
      flush(true);
    return p;
  };

  if (threads <= 1) {
    std::vector<double> scores(values);
    double y;
    SVector x;
    while (in.next(y, x)) {
      int predicted = classifier.classify(x, scores.data());
      count(y, scores.data(), predicted);
      if (out) {
        line(lines, scores.data(), predicted);
        if (!flush(false)) return p;
      }
    }
    return finish();
  }

  // Batches read here in order, scored (and their lines made) on the
  // workers, and added up and written here in input order: memory stays
  // that of the batches in flight.
  // Up to 4096 examples or 32768 pairs a batch: three batches per worker are
  // in flight, which keeps the memory small on many threads.
  const size_t batch = 4096, batch_pairs = 32768;
  SVector x;
  bool ended = false;
  OrderedPipeline<Batch, Scored> pipeline(
      [&](Batch &b) {
        if (ended) return false;
        b.examples.clear();
        double y;
        bool more = true;
        while (b.examples.size() < batch && b.examples.total_pairs() < batch_pairs &&
               (more = in.next(y, x))) {
          const SVector::Pair *q = x;
          b.examples.add(y, q, static_cast<size_t>(x.npairs()));
        }
        if (!more) ended = true;
        return b.examples.size() > 0;
      },
      [&] {
        return OrderedPipeline<Batch, Scored>::Work([&](Batch &b, Scored &r) {
          const ExampleStore &e = b.examples;
          r.scores.resize(e.size() * values);
          r.predicted.resize(e.size());
          r.labels.assign(e.labels(), e.labels() + e.size());
          r.lines.clear();
          for (size_t j = 0; j < e.size(); j++) {
            double *scores = r.scores.data() + j * values;
            r.predicted[j] = classifier.classify(e.pairs(j), scores);
            if (out) line(r.lines, scores, r.predicted[j]);
          }
        });
      });
  pipeline.start(threads);
  while (std::unique_ptr<Scored> r = pipeline.next()) {
    for (size_t j = 0; j < r->labels.size(); j++)
      count(r->labels[j], r->scores.data() + j * values, r->predicted[j]);
    if (out) {
      lines += r->lines;
      if (!flush(false)) return p;
    }
    pipeline.recycle(std::move(r));
  }
  pipeline.stop();
  return finish();
}

Failure write_failure(const AtomicFile &out) {
  return {exit_status::write_failed, "cannot write " + out.target() + ": " + out.failure()};
}
