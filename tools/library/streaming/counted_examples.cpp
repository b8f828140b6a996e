/*
 * Wraps an example stream and checks each example as it passes, whichever of the two reading calls
 * is used. Both share the example count and the error, so a failed check ends the stream for
 * either.
 */
#include "counted_examples.h"

#include <algorithm>

#include "data_set.h"

namespace sorvex {

namespace {

class CountedExamples : public ExampleStream {
 public:
  CountedExamples(std::unique_ptr<ExampleStream> in, const std::vector<double> &labels, int dim,
                  std::string path)
      : in(std::move(in)), labels(labels), dim(dim), path(std::move(path)) {}

  bool next(double &y, SVector &x) override {
    // An error sticks: later calls return false without reading on.
    if (!err.empty()) return false;
    if (!in->next(y, x)) return ended();
    return within(y, x.size());
  }

  bool next_pairs(double &y, const SVector::Pair *&p, size_t &n) override {
    if (!err.empty()) return false;
    if (!in->next_pairs(y, p, n)) return ended();
    // Takes the last pair's index as the largest, which needs pairs in ascending order: a last
    // index of 9 gives size 10, which passes when dim is 10.
    return within(y, n == 0 ? 0 : p[n - 1].i + 1);
  }

 private:
  bool ended() {
    err = in->error();
    return false;
  }
  bool within(double y, long long size) {
    // Counted before the checks, so messages number examples from 1 and name the failing one.
    seen++;
    if (!std::binary_search(labels.begin(), labels.end(), y))
      return changed("label " + label_text(y) + " is not one of the labels it held");
    if (size > dim)
      return changed("an index lies past the dimension " + std::to_string(dim) + " it had");
    return true;
  }
  bool changed(const std::string &what) {
    err = path + ": example " + std::to_string(seen) + ": the file changed since its first pass: " +
          what;
    return false;
  }

  std::unique_ptr<ExampleStream> in;
  const std::vector<double> &labels;
  int dim;
  std::string path;
  long long seen = 0;
};

}  // namespace

std::unique_ptr<ExampleStream> within_counts(std::unique_ptr<ExampleStream> in,
                                             const std::vector<double> &labels, int dim,
                                             const std::string &path) {
  return std::make_unique<CountedExamples>(std::move(in), labels, dim, path);
}

}  // namespace sorvex
