/*
 * Loads the examples a rank takes from its files, counts them by file and label, and lets the held
 * ones be trimmed, measured and divided by scale factors. load() comes first: it fills the counts,
 * and either the store or, when streaming, the open files that later passes read again.
 * keep_first() relies on those per-file counts and on the store being in file order. The measuring
 * and dividing methods work on the store alone, which stays empty when streaming.
 */
#include "rank_examples.h"

#include <algorithm>
#include <cmath>

#include "data_form.h"
#include "job_runner.h"
#include "scaled_examples.h"
#include "sorvex_form_loader.h"

namespace sorvex {

// labels_ and label_counts_ are parallel arrays sorted by label. The place is kept as the offset k
// because an insertion invalidates the iterator. With labels {-1, 1} counted {4, 6}, a first
// example of label 0 gets k = 1 and leaves {-1, 0, 1} and {4, 1, 6}.
void RankExamples::count_example(size_t file, double label, int size) {
  count++;
  file_counts_[file]++;
  dim_ = std::max(dim_, size);
  auto at = std::lower_bound(labels_.begin(), labels_.end(), label);
  auto k = at - labels_.begin();
  if (at == labels_.end() || *at != label) {
    labels_.insert(at, label);
    label_counts_.insert(label_counts_.begin() + k, 0);
  }
  label_counts_[static_cast<size_t>(k)]++;
}

Failure RankExamples::hold(size_t k, unsigned parsers, ExampleStore &store) const {
  const std::string &path = plan.files[k];
  std::string error;
  // Opened as the streamed reads open it, for the same message when it
  // cannot be.
  std::unique_ptr<ExampleStream> in = open_examples(path, libsvm, error, LabelReading::as_written);
  if (!in) return Failure(exit_status::no_input, error);
  if (names_sorvex_form(path)) {
    // The chunks parsed on the threads, this rank's share kept in file order.
    in.reset();
    EveryNth take;
    if (plan.split) {
      take.first = static_cast<uint64_t>(plan.rank);
      take.every = static_cast<uint64_t>(plan.ranks);
    }
    LoadOutcome o =
        append_sorvex_form(path, data_form(path) == DataForm::bin, parsers, take, store, error);
    if (o == LoadOutcome::loaded) return Failure();
    return Failure(o == LoadOutcome::cannot_open ? exit_status::no_input : exit_status::bad_data,
                   error);
  }
  // Each example's pairs go straight from the parser to the store.
  double y;
  const SVector::Pair *p;
  size_t n;
  // i advances over examples left to other ranks too, since takes() goes by the index in the file.
  // The loop ends alike at the end of the file and at a bad line, hence the error test after it.
  for (long long i = 0; in->next_pairs(y, p, n); i++)
    if (plan.takes(i)) store.add(y, p, n);
  if (!in->error().empty()) return Failure(exit_status::bad_data, in->error());
  return Failure();
}

Failure RankExamples::load(std::string &failed) {
  count = 0;
  dim_ = 0;
  labels_.clear();
  label_counts_.clear();
  file_counts_.assign(plan.files.size(), 0);
  store_.clear();
  if (streamed) {
    // Must be reset before read(), which opens the files only while counted is false and otherwise
    // checks them against an earlier pass.
    counted = false;
    files_held = std::vector<HeldFile>(plan.files.size());
    Failure f = read(
        [&](size_t file, double label, const SVector &v) {
          count_example(file, label, v.size());
          return true;
        },
        failed);
    // Set only after a full success, so that later passes are never held to half-finished counts.
    counted = !f;
    first_dim = dim_;
    return f;
  }
  // The files side by side, each on its share of the threads (a file's
  // inflating is one thread's work), then put one after the other in order.
  struct File {
    ExampleStore store;
    Failure failure;
  };
  const size_t files = plan.files.size();
  const unsigned side = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, files)));
  // With 8 threads and 3 files, 3 files are read side by side on 2 parsers each; with 2 threads
  // and 5 files, 2 at a time on 1 each.
  const unsigned parsers = std::max(1u, threads / side);
  std::vector<File> parts = run_jobs<File>(files, side, [&](size_t k, File &file) {
    file.failure = hold(k, parsers, file.store);
  });
  // Going through the parts in order makes the reported failure that of the first bad file,
  // whichever job finished first.
  for (size_t k = 0; k < files; k++) {
    if (parts[k].failure) {
      failed = plan.files[k];
      return parts[k].failure;
    }
    const size_t before = store_.size();
    if (k == 0)
      store_ = std::move(parts[k].store);
    else
      store_.add(parts[k].store);
    parts[k].store = ExampleStore();
    for (size_t i = before; i < store_.size(); i++)
      count_example(k, store_.label(i), store_.example_size(i));
  }
  store_.shrink();
  return Failure();
}

void RankExamples::keep_first(const std::vector<long long> &limit) {
  plan.limit = limit;
  count = 0;
  std::vector<long long> kept(limit.size());
  for (size_t k = 0; k < limit.size(); k++) {
    // The limit may exceed the file, hence the minimum. For rank 1 of 3 sharing one file, a limit
    // of 8 keeps indices 1, 4 and 7: (8 - 1 + 2) / 3 = 3.
    kept[k] = std::min(plan.taken_below(limit[k]), file_counts_[k]);
    count += kept[k];
  }
  if (streamed) return;
  // The kept examples copied into a store of their own, in order, which
  // then takes the place of the whole one.
  ExampleStore first;
  size_t from = 0;
  for (size_t k = 0; k < limit.size(); k++) {
    for (long long j = 0; j < kept[k]; j++) {
      size_t i = from + static_cast<size_t>(j);
      first.add(store_.label(i), store_.pairs(i), static_cast<size_t>(store_.npairs(i)));
    }
    from += static_cast<size_t>(file_counts_[k]);
  }
  first.shrink();
  store_ = std::move(first);
}

// maxima is indexed by feature without a bounds check, so it must be at least dim() long.
void RankExamples::add_maxima(std::vector<float> &maxima) const {
  for (size_t i = 0; i < store_.size(); i++) {
    const SVector::Pair *p = store_.pairs(i);
    for (int k = 0, n = store_.npairs(i); k < n; k++) {
      float a = std::fabs(p[k].v);
      float &m = maxima[static_cast<size_t>(p[k].i)];
      if (a > m) m = a;
    }
  }
}

void RankExamples::add_norms(RowNorms &norms) const {
  for (size_t i = 0; i < store_.size(); i++)
    norms.add(store_.pairs(i), static_cast<size_t>(store_.npairs(i)));
}

void RankExamples::place_of(size_t i, size_t &file, long long &index) const {
  file = 0;
  long long j = static_cast<long long>(i);
  while (file + 1 < file_counts_.size() && j >= file_counts_[file]) j -= file_counts_[file++];
  // The inverse of takes(): for rank 1 of 3, its example 2 (from 0) is index 2 * 3 + 1 = 7 of the
  // file.
  index = plan.split ? j * plan.ranks + plan.rank : j;
}

Failure RankExamples::divide(const FeatureScale &scale, std::string &failed) {
  size_t stopped = divide_store(scale, store_, dim_);
  if (stopped == store_.size()) return Failure();
  size_t file;
  long long index;
  place_of(stopped, file, index);
  failed = plan.files[file];
  return Failure(exit_status::bad_data,
                 "example " + std::to_string(index + 1) +
                     ": a value divided by its factor lies beyond the float range");
}

}  // namespace sorvex
