// The examples one rank of sorvex-fit-mpi takes from its files: held in an
// example store after one read (on threads, as sorvex-fit loads), or read
// again from the files on every pass (-stream), with what the first read counts.
#ifndef SORVEX_RANK_EXAMPLES_H
#define SORVEX_RANK_EXAMPLES_H

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "counted_examples.h"
#include "example_store.h"
#include "example_stream.h"
#include "exit_status.h"
#include "failure.h"
#include "feature_scale.h"
#include "held_file.h"
#include "libsvm_parser.h"
#include "shard_plan.h"
#include "pair_run.h"
#include "scaling_choice.h"
#include "sgd.h"

namespace sorvex {

class RankExamples {
 public:
  // threads: how many the held files are read on (at least 1): several
  // files side by side, each a sorvex form parsed on its share of them.
  RankExamples(ShardPlan plan, LibsvmSyntax libsvm, bool stream, unsigned threads = 1)
      : plan(std::move(plan)), libsvm(libsvm), streamed(stream), threads(threads) {}

  // The first read of the files: counts the examples, their dimension and
  // labels, and holds them unless streamed. failed names the file that did
  // not read (the first of them in order). Throws std::bad_alloc when memory
  // runs out.
  Failure load(std::string &failed);
  // The held examples, in their order; empty when streamed.
  const ExampleStore &store() const { return store_; }
  bool held() const { return !streamed; }
  unsigned thread_count() const { return threads; }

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
  // Adds every held example to norms.
  void add_norms(RowNorms &norms) const;
  // Divides the held examples by the factors; dim() becomes one past the
  // largest index left. A bad-data failure names the example (failed: its
  // file) whose quotient lies beyond the float range.
  Failure divide(const FeatureScale &scale, std::string &failed);

  // Calls f(y, x) on the examples in their order until it returns false: x
  // an SVector when streamed, else the held example's PairRun, which sgd.h's
  // passes take alike.
  template <class F>
  Failure each(F f, std::string &failed);

 private:
  // Calls f(k, y, x) on the examples of the files, k the place of the file in
  // shards().files, until f returns false: the streamed reads, one vector
  // reused from example to example.
  template <class F>
  Failure read(F f, std::string &failed);

  // Appends the examples of file k that this rank takes to store, a sorvex
  // form parsed on `parsers` threads.
  Failure hold(size_t k, unsigned parsers, ExampleStore &store) const;
  // Counts an example of the first read.
  void count_example(size_t file, double label, int size);
  // The place of example i of the store: its file, and its index there.
  void place_of(size_t i, size_t &file, long long &index) const;

  ShardPlan plan;
  LibsvmSyntax libsvm;
  bool streamed;
  // The streamed files, open since the first read, and what it found of
  // them once it is done.
  std::vector<HeldFile> files_held;
  bool counted = false;
  int first_dim = 0;
  unsigned threads;
  ExampleStore store_;
  long long count = 0;
  int dim_ = 0;
  std::vector<double> labels_;
  std::vector<long long> label_counts_;
  std::vector<long long> file_counts_;
};

template <class F>
Failure RankExamples::read(F f, std::string &failed) {
  for (size_t k = 0; k < plan.files.size(); k++) {
    const std::string &path = plan.files[k];
    const long long limit = plan.limit.empty() ? LLONG_MAX : plan.limit[k];
    std::string error;
    // The first read holds each file open; the later ones read that file,
    // as the first read found it, or fail.
    if (counted && !files_held[k].unchanged()) {
      failed = path;
      return Failure(exit_status::bad_data, "the file changed since its first pass (its size or "
                                            "its change time is not what it was)");
    }
    if (!counted && !files_held[k].open(path, error)) {
      failed = path;
      return Failure(exit_status::no_input, "cannot open " + path + ": " + error);
    }
    std::unique_ptr<ExampleStream> in =
        open_examples(path, libsvm, error, LabelReading::as_written, 1, files_held[k].fd());
    if (!in) {
      failed = path;
      return Failure(exit_status::no_input, error);
    }
    if (counted) in = within_counts(std::move(in), labels_, first_dim, path);
    SVector v;
    double label;
    for (long long i = 0; i < limit && in->next(label, v); i++) {
      if (!plan.takes(i)) continue;
      if (!f(k, label, v)) return Failure();
    }
    if (!in->error().empty()) {
      failed = path;
      // A later read that fails on a file that changed: the change is why.
      if (counted && !files_held[k].unchanged())
        return Failure(exit_status::bad_data, "the file changed since its first pass (its size "
                                              "or its change time is not what it was)");
      return Failure(exit_status::bad_data, in->error());
    }
  }
  return Failure();
}

template <class F>
Failure RankExamples::each(F f, std::string &failed) {
  if (streamed)
    return read([&f](size_t, double label, const SVector &v) { return f(label, v); }, failed);
  const size_t n = store_.size();
  for (size_t i = 0; i < n; i++)
    if (!f(store_.label(i), store_.run(i))) break;
  return Failure();
}

}  // namespace sorvex

#endif
