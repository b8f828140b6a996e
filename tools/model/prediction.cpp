/*
 * Pulls examples from a stream one at a time, finds the class index of each label, has the
 * classifier score the example, and adds the outcome to the counts. Prediction lines collect in a
 * buffer that goes to the output in blocks; the caller creates and commits that file. A read or
 * write failure is returned inside the Prediction, beside the counts reached so far.
 */
#include "prediction.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>

#include "classifier.h"
#include "exit_status.h"

namespace {

// Appends the shortest text that reads back as v.
void put_number(std::string &out, double v) {
  // The longest shortest form of a double, such as -2.2250738585072014e-308, has 24 characters, so
  // the conversion cannot run out of room.
  char b[32];
  out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

}  // namespace

Prediction predict(ExampleStream &in, const Model &m, LabelMatch match, AtomicFile *out) {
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
  std::vector<double> scores(values);
  // Lines go to out a block at a time through its own writes, which keep the
  // reason of a failure (a full disk, a file size limit).
  const size_t block = size_t{1} << 16;
  std::string lines;
  double y;
  SVector x;
  while (in.next(y, x)) {
    int c;
    if (match == LabelMatch::plus_minus) {
      c = y > 0 ? 1 : 0;
    } else {
      // The binary search needs the model's labels in ascending order. A label that is not among
      // them gets -1.
      auto at = std::lower_bound(m.labels.begin(), m.labels.end(), y);
      c = at != m.labels.end() && *at == y ? static_cast<int>(at - m.labels.begin()) : -1;
    }
    int predicted = classifier.classify(x, scores.data());
    p.examples++;
    p.errors += classifier.error(c, scores.data(), predicted);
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
    if (out) {
      // The label texts would give "1" without the sign, so this pair is written by hand.
      if (plus_minus_labels)
        lines += scores[0] > 0 ? "+1" : "-1";
      else
        lines += label_texts[static_cast<size_t>(predicted)];
      for (double s : scores) {
        lines += ' ';
        put_number(lines, s);
      }
      lines += '\n';
      if (lines.size() >= block) {
        if (!out->write(lines.data(), lines.size())) {
          p.failure = write_failure(*out);
          return p;
        }
        lines.clear();
      }
    }
  }
  p.unknown.assign(unknown.begin(), unknown.end());
  // A read error takes precedence, and the lines still in the buffer are then not written.
  if (!in.error().empty())
    p.failure = {exit_status::bad_data, in.error()};
  else if (!lines.empty() && !out->write(lines.data(), lines.size()))
    p.failure = write_failure(*out);
  return p;
}

Failure write_failure(const AtomicFile &out) {
  return {exit_status::write_failed, "cannot write " + out.target() + ": " + out.failure()};
}
