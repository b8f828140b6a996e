// The examples one rank of sorvex-fit-mpi takes from its files: held in
// memory after one read, or read again from the files on every pass
// (-stream), with what the first read counts.
#ifndef SORVEX_RANK_EXAMPLES_H
#define SORVEX_RANK_EXAMPLES_H

#include <memory>
#include <string>
#include <vector>

#include "example_stream.h"
#include "exit_status.h"
#include "failure.h"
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
  const std::vector<double> &labels() const { return labels_; }  // distinct, ascending
  const ShardPlan &shards() const { return plan; }

  // Calls f(y, x) on the examples in their order until it returns false.
  template <class F>
  Failure each(F f, std::string &failed);

 private:
  // fresh: a new vector for each example, for examples that are kept.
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
};

template <class F>
Failure RankExamples::read(F f, bool fresh, std::string &failed) {
  for (const std::string &path : plan.files) {
    std::string error;
    std::unique_ptr<ExampleStream> in =
        open_examples(path, libsvm, error, LabelReading::as_written);
    if (!in) {
      failed = path;
      return Failure(exit_status::usage, error);
    }
    SVector v;
    double label;
    for (long long i = 0; in->next(label, v); i++) {
      if (!plan.takes(i)) continue;
      if (!f(label, v)) return Failure();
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
  if (streamed) return read(f, false, failed);
  for (size_t i = 0; i < x.size(); i++)
    if (!f(y[i], x[i])) break;
  return Failure();
}

#endif
