// The examples one rank of sorvex-fit-mpi takes from its files: held in
// memory after one read, or read again from the files on every pass
// (-stream), with what the first read counts.
#ifndef SORVEX_RANK_EXAMPLES_H
#define SORVEX_RANK_EXAMPLES_H

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "example_stream.h"
#include "exit_status.h"
#include "failure.h"
#include "feature_scale.h"
#include "libsvm_parser.h"
#include "shard_plan.h"
#include "sgd.h"

class RankExamples {
 public:
  RankExamples(ShardPlan plan, LibsvmSyntax libsvm, bool stream)
      : plan(std::move(plan)), libsvm(libsvm), streamed(stream) {}

  // The first read of the files: counts the examples, their dimension and
  // labels, and holds them unless streamed. failed names the file that did
  // not read.
  Failure load(std::string &failed);

  long long size() const { return count; }
  int dim() const { return dim_; }
  // Of the first read, not changed by keep_first(): the distinct labels,
  // ascending, their counts, and the examples taken from each file.
  const std::vector<double> &labels() const { return labels_; }
  const std::vector<long long> &label_counts() const { return label_counts_; }
  const std::vector<long long> &file_counts() const { return file_counts_; }
  const ShardPlan &shards() const { return plan; }

  // Keeps of each file the examples whose index lies below its limit (one
  // per file of shards()), as -maxtrain asks.
  void keep_first(const std::vector<long long> &limit);
  // Sets each of maxima (sized by at least dim()) to the largest absolute
  // value of its feature in the held examples if larger.
  void add_maxima(std::vector<float> &maxima) const;
  // Divides the held examples by the factors; dim() becomes one past the
  // largest index left. A bad-data failure names the example (failed: its
  // file) whose quotient lies beyond the float range.
  Failure divide(const FeatureScale &scale, std::string &failed);

  // Calls f(y, x) on the examples in their order until it returns false.
  template <class F>
  Failure each(F f, std::string &failed);

 private:
  // Calls f(k, y, x) on the examples of the files, k the place of the file in
  // shards().files, until f returns false. fresh: a new vector for each
  // example, for examples that are kept.
  template <class F>
  Failure read(F f, bool fresh, std::string &failed);

  ShardPlan plan;
  LibsvmSyntax libsvm;
  bool streamed;
  xvec_t x;
  std::vector<double> y;
  long long count = 0;
  int dim_ = 0;
  std::vector<double> labels_;
  std::vector<long long> label_counts_;
  std::vector<long long> file_counts_;
};

template <class F>
Failure RankExamples::read(F f, bool fresh, std::string &failed) {
  for (size_t k = 0; k < plan.files.size(); k++) {
    const std::string &path = plan.files[k];
    const long long limit = plan.limit.empty() ? LLONG_MAX : plan.limit[k];
    std::string error;
    std::unique_ptr<ExampleStream> in =
        open_examples(path, libsvm, error, LabelReading::as_written);
    if (!in) {
      failed = path;
      return Failure(exit_status::usage, error);
    }
    SVector v;
    double label;
    for (long long i = 0; i < limit && in->next(label, v); i++) {
      if (!plan.takes(i)) continue;
      if (!f(k, label, v)) return Failure();
      if (fresh) v = SVector();
    }
    if (!in->error().empty()) {
      failed = path;
      return Failure(exit_status::bad_data, in->error());
    }
  }
  return Failure();
}

template <class F>
Failure RankExamples::each(F f, std::string &failed) {
  if (streamed)
    return read([&f](size_t, double label, const SVector &v) { return f(label, v); }, false,
                failed);
  for (size_t i = 0; i < x.size(); i++)
    if (!f(y[i], x[i])) break;
  return Failure();
}

#endif
