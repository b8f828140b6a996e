// A data file read pass after pass without holding its examples: a first pass
// that counts them, then passes in the file's order, read from a cache of the
// parsed examples when one is kept (example_cache.h).
#ifndef SORVEX_EXAMPLE_SOURCE_H
#define SORVEX_EXAMPLE_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "example_cache.h"
#include "example_stream.h"
#include "failure.h"
#include "feature_scale.h"
#include "scaling_choice.h"
#include "held_file.h"
#include "libsvm_parser.h"

namespace sorvex {

// What the first pass finds.
struct SourceCounts {
  long long examples = 0;
  long long positives = 0;  // labels above 0
  long long negatives = 0;
  int dim = 0;                 // one past the largest index of any example
  std::vector<double> labels;  // the distinct labels, ascending
  std::vector<long long> label_counts;  // the examples of each label
  bool plus_minus = true;      // every label is +1 or -1
};

// What a first pass may gather beyond the counts, each when not null.
struct FirstPassExtras {
  // Each example's label as a place in the labels found (4 bytes an example).
  std::vector<int> *classes = nullptr;
  FeatureScale::Measure *scale = nullptr;  // the factors of every example
  RowNorms *norms = nullptr;               // whether every row has unit norm
};

class ExampleSource {
 public:
  // The labels of LIBSVM text as labels says (example_stream.h). cache:
  // where the parsed examples are kept between passes (and runs); empty for
  // none.
  ExampleSource(std::string path, LibsvmSyntax libsvm, LabelReading labels,
                std::string cache = "");

  // The first pass. With a cache it reads a cache that is whole and made
  // from this file as it now is with these options, and otherwise reads the
  // file and writes the cache anew; note then says why an existing cache was
  // not used (empty when there was none, or it was used). The file stays
  // open from here on, and every later pass reads it, or the cache made
  // from it, whatever its name comes to stand for. Fails as load_data_set
  // does: "cannot open PATH: reason" (no input), the stream's reason (bad data), or
  // the cache's write failure; a cache that is not a regular file is a
  // usage failure.
  Failure count(SourceCounts &c, std::string &note, const FirstPassExtras &extras = {});
  // Later passes read the examples in the order `order` gives (order[j]: the
  // place in the file of the j-th example read), each from its record in the
  // cache the first pass left (8 bytes an example); fails without one.
  Failure shuffle(const std::vector<uint64_t> &order);
  // Later passes give the examples divided by scale (scaled_examples.h),
  // which must outlive them; null: as read.
  void set_scale(const FeatureScale *s) { scale = s; }
  // Passes over the file itself parse on up to `threads` threads (the same
  // examples for any number); a cache is read on the calling thread.
  void set_threads(unsigned n) { threads = n; }
  // Opens a later pass over the same examples, in their order. Fails with
  // bad data when the file changed since the first pass (its size, change
  // or modification time); the pass itself ends with an error at a label or
  // an index beyond what the first pass counted (counted_examples.h).
  Failure open(std::unique_ptr<ExampleStream> &s);
  // The failure of a pass that stopped with s's error.
  static Failure pass_failed(const ExampleStream &s);
  // Bad data when the file changed since its first pass (its size, change
  // or modification time): what a pass that stopped early says first.
  Failure changed() const;

  const std::string &path() const { return path_; }

 private:
  Failure open_file(std::unique_ptr<ExampleStream> &s);
  Failure first_pass(SourceCounts &c, std::string &note, const FirstPassExtras &extras);
  Failure count_stream(ExampleStream &s, SourceCounts &c, CacheWriter *w,
                       const FirstPassExtras &extras);
  Failure open_unscaled(std::unique_ptr<ExampleStream> &s);

  std::string path_;
  HeldFile held;  // the file, open since the first pass
  LibsvmSyntax libsvm;
  LabelReading labels;
  std::string cache;
  CacheKey key;
  bool cache_ready = false;  // the first pass left a whole cache
  bool counted = false;      // the first pass is done, and found these:
  std::vector<double> counted_labels;
  int counted_dim = 0;
  const FeatureScale *scale = nullptr;
  unsigned threads = 1;
  std::vector<uint64_t> offsets;  // of the cache's records in the order read; empty: the file's
};

}  // namespace sorvex

#endif
