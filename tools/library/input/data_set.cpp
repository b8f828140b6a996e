/*
 * Loads a data file into memory and numbers its labels as classes. Loading fills the store, the
 * labels and the counts, then sorts the distinct labels and gives each example its place among
 * them. match_classes can later renumber the classes against another label list, and
 * unknown_labels counts the examples left at -1. The store, y and classes run in parallel by
 * example, so the shuffle reorders all three together.
 */
#include "data_set.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "data_form.h"
#include "example_stream.h"
#include "exit_status.h"
#include "pair.h"
#include "seeded_draws.h"
#include "sorvex_form_loader.h"

namespace sorvex {

namespace {

// "cannot open PATH: reason", as the reader says it.
Failure cannot_open(const std::string &error) { return Failure(exit_status::no_input, error); }

// Returns the place of y among the ascending labels, or -1.
int place(const std::vector<double> &labels, double y) {
  // lower_bound stops at the first label not below y, so equality must still be tested: among -1,
  // 1, 3, a y of 2 stops at 3 and gives -1.
  auto it = std::lower_bound(labels.begin(), labels.end(), y);
  return it != labels.end() && *it == y ? static_cast<int>(it - labels.begin()) : -1;
}

}  // namespace

Failure load_data_set(const std::string &path, std::ostream &report, DataSet &data) {
  return load_data_set(path, LibsvmSyntax(), report, data);
}

Failure load_data_set(const std::string &path, const LibsvmSyntax &syntax, std::ostream &report,
                      DataSet &data, unsigned threads) {
  report << "Loading " << path << "." << std::endl;
  data = DataSet();
  data.source = path;
  data.sorvex_form = names_sorvex_form(path);
  std::string error;
  // LIBSVM text is parsed on threads beside the reading, its examples handed
  // out in file order: on 8 threads the load of the benchmark set's BGZF
  // text takes 0.7 of its time on 4, which the parse then bounds.
  std::unique_ptr<ExampleStream> in = open_examples(path, syntax, error, LabelReading::as_written,
                                                    data.sorvex_form ? 1 : threads);
  // The stream is opened for a sorvex form too, so a failure to open is returned here; the loader
  // below is then given the path itself.
  if (!in) return cannot_open(error);
  bool plus_minus = true;
  if (data.sorvex_form) {
    // The chunks parsed on the threads (here, for one) into the store; its
    // runs are the vectors the stream would have made.
    in.reset();
    LoadOutcome o =
        load_sorvex_form(path, data_form(path) == DataForm::bin, threads, data.x.own(), error);
    if (o == LoadOutcome::cannot_open) return cannot_open(error);
    if (o == LoadOutcome::bad_data) return Failure(exit_status::bad_data, error);
    size_t n = data.x.size();
    const double *labels = data.x.whole()->labels();
    data.y.assign(labels, labels + n);
    for (size_t k = 0; k < n; k++) {
      if (data.y[k] > 0)
        data.positives += 1;
      else
        data.negatives += 1;
      data.dim = std::max(data.dim, data.x.example_size(k));
    }
  } else {
    // Each example's pairs go straight from the parser to the store.
    double y;
    const Pair *p;
    size_t n;
    while (in->next_pairs(y, p, n)) {
      data.x.add(y, p, n);
      data.y.push_back(y);
      if (y > 0)
        data.positives += 1;
      else
        data.negatives += 1;
      // One other label, such as 2, clears the flag for good, and the report then gives only the
      // total.
      plus_minus = plus_minus && (y == 1 || y == -1);
      data.dim = std::max(data.dim, data.x.example_size(data.x.size() - 1));
    }
    data.x.own().shrink();
    data.y.shrink_to_fit();
  }
  // A false from next_pairs means the end or a failure, and only the error text tells which. A
  // sorvex form has no stream left by now, hence the null test.
  if (in && !in->error().empty()) return Failure(exit_status::bad_data, in->error());
  data.labels = data.y;
  std::sort(data.labels.begin(), data.labels.end());
  // unique drops only neighbouring repeats, so the sort must come first. Labels 3, -1, 3 become
  // -1, 3 and the classes 1, 0, 1.
  data.labels.erase(std::unique(data.labels.begin(), data.labels.end()), data.labels.end());
  data.labels.shrink_to_fit();
  data.classes.resize(data.y.size());
  for (size_t i = 0; i < data.y.size(); i++) data.classes[i] = place(data.labels, data.y[i]);
  if (plus_minus)
    report << "Read " << data.positives << "+" << data.negatives << "="
           << data.positives + data.negatives << " examples." << std::endl;
  else
    report << "Read " << data.y.size() << " examples." << std::endl;
  return Failure();
}

Failure match_classes(const std::vector<double> &labels, DataSet &data) {
  bool plus_minus = labels.size() == 2 && labels[0] == -1 && labels[1] == 1;
  if (data.sorvex_form && !plus_minus && labels.size() > 2 && !data.y.empty())
    return Failure(exit_status::usage,
                   data.source + " is in a sorvex form, whose labels +1 and -1 cannot name " +
                       std::to_string(labels.size()) +
                       " classes: give it as LIBSVM text with the labels as written");
  data.classes.resize(data.y.size());
  for (size_t i = 0; i < data.y.size(); i++) {
    double y = data.y[i];
    // With training labels 3 and 7, +1 becomes class 1 (the 7) and -1 class 0; a search for the
    // value itself would find neither.
    if (data.sorvex_form && labels.size() == 2)
      data.classes[i] = y > 0 ? 1 : 0;
    else
      data.classes[i] = place(labels, y);
  }
  return Failure();
}

std::vector<std::pair<double, long long>> unknown_labels(const DataSet &data) {
  std::map<double, long long> unknown;
  for (size_t i = 0; i < data.y.size(); i++)
    if (data.classes[i] < 0) unknown[data.y[i]]++;
  return std::vector<std::pair<double, long long>>(unknown.begin(), unknown.end());
}

std::vector<long long> class_counts(const DataSet &data) {
  // Needs classes that are places in data.labels, as loading leaves them; match_classes may have
  // set places in a different list.
  std::vector<long long> counts(data.labels.size());
  for (int c : data.classes)
    if (c >= 0) counts[static_cast<size_t>(c)]++;
  return counts;
}

void shuffle_examples(DataSet &data, uint64_t seed) {
  std::vector<uint64_t> order = shuffled_order(data.x.size(), shuffle_seed(seed, 0));
  std::vector<uint32_t> places(order.size());
  std::vector<double> y(order.size());
  std::vector<int> classes(order.size());
  for (size_t j = 0; j < order.size(); j++) {
    // order[j] is the old place of the example that moves to j: with order 2, 0, 1, labels 5, 6, 7
    // become 7, 5, 6.
    size_t k = order[j];
    places[j] = static_cast<uint32_t>(k);
    y[j] = data.y[k];
    classes[j] = data.classes[k];
  }
  data.x = data.x.chosen(places);
  data.y.swap(y);
  data.classes.swap(classes);
}

std::string label_text(double label) {
  char b[32];
  // to_chars writes no terminating null, so its end pointer bounds the string.
  return std::string(b, std::to_chars(b, b + sizeof b, label).ptr);
}

}  // namespace sorvex
