/*
 * Reads one data file pass after pass without keeping its examples in memory. count() has to come
 * first: it opens the file, runs every example through count_stream() and, given a cache path,
 * reads or rebuilds the cache under a key made from the file and the reading options. The labels
 * and dimension it stores then bound each pass that open() hands out. Such a pass comes from cache
 * records in shuffled order, from the cache front to back, or from the file itself; shuffle() sets
 * the first kind and needs the cache that count() left.
 */
#include "example_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "counted_examples.h"
#include "data_form.h"
#include "exit_status.h"
#include "file_identity.h"
#include "scaled_examples.h"

namespace sorvex {

namespace {

// The reading options that shape the examples, for the cache's key.
std::string options_text(const std::string &path, const LibsvmSyntax &s, LabelReading labels) {
  std::string form = data_form(path) == DataForm::libsvm ? "libsvm"
                     : data_form(path) == DataForm::bin  ? "bin"
                                                         : "dat";
  // For LIBSVM text with no shift, no positive label set and labels as written this gives "libsvm
  // shift=0 labels=as-written". An option that changes the examples must show up here, or a cache
  // made under the old value would still match.
  return form + " shift=" + std::to_string(s.index_shift) +
         (s.has_positive ? " positive=" + std::to_string(s.positive) : "") +
         (labels == LabelReading::as_written ? " labels=as-written" : " labels=plus-minus");
}

}  // namespace

ExampleSource::ExampleSource(std::string path, LibsvmSyntax libsvm, LabelReading labels,
                             std::string cache)
    : path_(std::move(path)), libsvm(libsvm), labels(labels), cache(std::move(cache)) {}

Failure ExampleSource::pass_failed(const ExampleStream &s) {
  return Failure(exit_status::bad_data, s.error());
}

Failure ExampleSource::open_file(std::unique_ptr<ExampleStream> &s) {
  std::string error;
  s = open_examples(path_, libsvm, error, labels, threads, held.fd());
  if (!s) return Failure(exit_status::no_input, error);
  return Failure();
}

Failure ExampleSource::count_stream(ExampleStream &s, SourceCounts &c, CacheWriter *w,
                                    const FirstPassExtras &extras) {
  c = SourceCounts();
  // Each label by its place as it first came, with its count; made places in
  // the sorted labels at the end, so that many distinct labels cost no more
  // than a lookup each. -0 and 0 are one label.
  std::vector<double> arrived;
  std::vector<long long> counts;
  std::unordered_map<double, int> arrival;
  if (extras.classes) extras.classes->clear();
  double y;
  SVector x;
  while (s.next(y, x)) {
    // Adding 0.0 turns -0 into 0. emplace() leaves an existing entry alone, so at.first->second is
    // the label's place of first arrival whether or not it was new.
    auto at = arrival.emplace(y + 0.0, static_cast<int>(arrived.size()));
    if (at.second) {
      arrived.push_back(y);
      counts.push_back(0);
    }
    counts[static_cast<size_t>(at.first->second)]++;
    // Only the arrival place is known until all labels are seen; the loop at the end turns it into
    // the sorted place.
    if (extras.classes) extras.classes->push_back(at.first->second);
    if (extras.scale)
      extras.scale->add(static_cast<const Pair *>(x), static_cast<size_t>(x.npairs()));
    if (extras.norms)
      extras.norms->add(static_cast<const Pair *>(x), static_cast<size_t>(x.npairs()));
    c.examples++;
    // A label of 0 counts as negative, so the two counts add up to examples.
    if (y > 0)
      c.positives++;
    else
      c.negatives++;
    c.dim = std::max(c.dim, x.size());
    c.plus_minus = c.plus_minus && (y == 1 || y == -1);
    if (w)
      if (Failure f = w->add(y, x)) return f;
  }
  // next() returns false at a clean end and on an error alike; only the error text tells them
  // apart.
  if (!s.error().empty()) return pass_failed(s);
  // Labels arriving as 3, 1, 2 give order {1, 2, 0} and place {2, 0, 1}: an example stored as
  // class 0 (label 3) becomes class 2, the last of the sorted labels.
  std::vector<size_t> order(arrived.size());
  for (size_t k = 0; k < order.size(); k++) order[k] = k;
  std::sort(order.begin(), order.end(),
            [&arrived](size_t a, size_t b) { return arrived[a] < arrived[b]; });
  std::vector<int> place(arrived.size());
  for (size_t k = 0; k < order.size(); k++) {
    c.labels.push_back(arrived[order[k]]);
    c.label_counts.push_back(counts[order[k]]);
    place[order[k]] = static_cast<int>(k);
  }
  if (extras.classes)
    for (int &k : *extras.classes) k = place[static_cast<size_t>(k)];
  return Failure();
}

Failure ExampleSource::count(SourceCounts &c, std::string &note, const FirstPassExtras &extras) {
  note.clear();
  // Both flags drop before anything can fail, so after a failed count open() and shuffle() refuse
  // to run.
  cache_ready = false;
  counted = false;
  std::string error;
  // Held open from here on: every pass reads this file, whatever the name
  // comes to stand for.
  if (!held.open(path_, error))
    return Failure(exit_status::no_input, "cannot open " + path_ + ": " + error);
  Failure f = first_pass(c, note, extras);
  if (f) return f;
  counted_labels = c.labels;
  counted_dim = c.dim;
  counted = true;
  return f;
}

Failure ExampleSource::first_pass(SourceCounts &c, std::string &note,
                                  const FirstPassExtras &extras) {
  std::unique_ptr<ExampleStream> s;
  if (cache.empty()) {
    if (Failure f = open_file(s)) return f;
    return count_stream(*s, c, nullptr, extras);
  }
  // A cache is a regular file: a FIFO or a device would block or be lost.
  struct stat st;
  if (stat(cache.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return Failure(exit_status::usage, "the cache " + cache +
                                           " is not a regular file: a cache must be one");
  if (Failure f = source_key(held, path_, options_text(path_, libsvm, labels), key)) return f;
  if (same_file(identify(cache), identify(path_)))
    return Failure(exit_status::usage,
                   "the cache " + cache + " is the training file " + path_ + " itself");
  std::string reason;
  // Opening checks the header, trailer and size only. A damaged body shows up as a failure of
  // count_stream(), whose message then becomes the reason for making the cache anew.
  if ((s = open_cache(cache, key, reason))) {
    Failure f = count_stream(*s, c, nullptr, extras);
    if (!f) {
      cache_ready = true;
      return f;
    }
    // A missing cache is the normal first run and leaves the note empty; the test below compares
    // the exact text that the opening gives.
    reason = f.msg;
  } else if (reason == "there is no cache") {
    reason.clear();
  }
  if (!reason.empty()) note = "the cache " + cache + " is not used (" + reason + "): made anew";
  // Replacing s also closes a cache stream that failed above, before the writer starts on the same
  // path.
  if (Failure f = open_file(s)) return f;
  CacheWriter w(cache);
  if (Failure f = w.begin(key)) return f;
  if (Failure f = count_stream(*s, c, &w, extras)) return f;
  if (Failure f = w.finish()) return f;
  // Set only after finish() succeeds, so later passes do not turn to a cache that was left half
  // written.
  cache_ready = true;
  return Failure();
}

Failure ExampleSource::changed() const {
  if (held.unchanged()) return Failure();
  return Failure(exit_status::bad_data, path_ + ": the file changed since its first pass (its " +
                                            "size or its change time is not what it was)");
}

Failure ExampleSource::open(std::unique_ptr<ExampleStream> &s) {
  if (!counted)
    return Failure(exit_status::bad_data, path_ + ": a pass over it before its first pass");
  if (Failure f = changed()) return f;
  if (Failure f = open_unscaled(s)) return f;
  // The bounds were counted on unscaled examples, so the check wraps the raw stream and the
  // scaling goes outside it.
  s = within_counts(std::move(s), counted_labels, counted_dim, path_);
  if (scale) s = std::make_unique<ScaledExamples>(std::move(s), *scale, path_);
  return Failure();
}

// Each order[j] must be below the number of examples; only the length is checked here. A shuffled
// stream refers to offsets rather than copying it, so this must not be called while one is open.
Failure ExampleSource::shuffle(const std::vector<uint64_t> &order) {
  if (!cache_ready)
    return Failure(exit_status::usage, "a shuffle of " + path_ + " read pass by pass needs a cache",
                   "cache", "");
  std::vector<uint64_t> at;
  if (Failure f = cache_offsets(cache, key, at)) return f;
  if (at.size() != order.size())
    return Failure(exit_status::bad_data,
                   cache + ": the cache holds other examples than " + path_ + " did");
  offsets.resize(order.size());
  // Records at 100, 120 and 148 with order 2, 0, 1 give offsets 148, 100, 120.
  for (size_t j = 0; j < order.size(); j++) offsets[j] = at[order[j]];
  return Failure();
}

Failure ExampleSource::open_unscaled(std::unique_ptr<ExampleStream> &s) {
  // The file is as its first pass found it (open() checks): the cache made
  // or read then holds its examples.
  std::string reason;
  if (!offsets.empty()) {
    // No file to fall back on: the order is the cache's records'.
    if ((s = open_cache_at(cache, key, offsets, reason))) return Failure();
    return Failure(exit_status::bad_data, cache + ": the cache cannot be read: " + reason);
  }
  // A cache that no longer opens is no failure here: the pass falls back to the file, which gives
  // the same examples in the same order.
  if (cache_ready && (s = open_cache(cache, key, reason, threads > 1))) return Failure();
  return open_file(s);
}

}  // namespace sorvex
