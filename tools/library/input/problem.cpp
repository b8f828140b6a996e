#include "sorvex/problem.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "data_set.h"
#include "exit_status.h"
#include "output.h"

namespace sorvex {

static_assert(sizeof(Feature) == sizeof(SVector::Pair) && offsetof(Feature, value) ==
                                                           offsetof(SVector::Pair, v),
              "a row of pairs is viewed as the store holds it");

struct Problem::Held {
  DataSet data;
  std::string path;  // a file's, until it is read
  LibsvmSyntax syntax;
  bool loaded = true;
};

namespace {

Failure bad_row(size_t k, const std::string &why) {
  return Failure(exit_status::bad_data, "row " + std::to_string(k) + ": " + why);
}

// The labels, classes, counts and dimension of the examples held in d.
void derive(DataSet &d) {
  size_t n = d.x.size();
  for (size_t k = 0; k < n; k++) {
    (d.y[k] > 0 ? d.positives : d.negatives)++;
    d.dim = std::max(d.dim, d.x.example_size(k));
  }
  d.labels = d.y;
  std::sort(d.labels.begin(), d.labels.end());
  d.labels.erase(std::unique(d.labels.begin(), d.labels.end()), d.labels.end());
  d.classes.resize(n);
  for (size_t k = 0; k < n; k++)
    d.classes[k] = static_cast<int>(std::lower_bound(d.labels.begin(), d.labels.end(), d.y[k]) -
                                    d.labels.begin());
}

// A row's label and its n pairs, index and value of pair j given by at(j):
// indices increasing from 0, every number finite.
template <class At>
Failure check_row(size_t k, double label, uint64_t n, At at) {
  if (!std::isfinite(label)) return bad_row(k, "its label is not a finite number");
  for (uint64_t j = 0; j < n; j++) {
    auto [index, value] = at(j);
    if (index < 0 || (j && index <= at(j - 1).first))
      return bad_row(k, "its indices do not increase from 0");
    if (!std::isfinite(value)) return bad_row(k, "a value is not a finite number");
  }
  return Failure();
}

}  // namespace

Problem::Problem() : held(std::make_unique<Held>()) {}
Problem::~Problem() = default;
Problem::Problem(Problem &&) noexcept = default;
Problem &Problem::operator=(Problem &&) noexcept = default;

Failure Problem::from_csr(size_t rows, const uint64_t *row_offsets, const int *indices,
                          const float *values, const double *labels, Problem &problem) {
  problem = Problem();
  DataSet &d = problem.held->data;
  ExampleStore &store = d.x.own();
  store.reserve_more(rows, row_offsets[rows] - row_offsets[0]);
  std::vector<SVector::Pair> row;
  for (size_t k = 0; k < rows; k++) {
    uint64_t from = row_offsets[k], n = row_offsets[k + 1] - from;
    if (row_offsets[k + 1] < from) return bad_row(k, "its offsets decrease");
    auto at = [&](uint64_t j) {
      return std::pair<int, float>(indices[from + j], values[from + j]);
    };
    if (Failure f = check_row(k, labels[k], n, at)) return f;
    // Zero values are left out, as the readers of data files leave them.
    row.clear();
    for (uint64_t j = from; j < from + n; j++)
      if (values[j] != 0) row.push_back(SVector::Pair{indices[j], values[j]});
    store.add(labels[k], row.data(), row.size());
    d.y.push_back(labels[k]);
  }
  derive(d);
  return Failure();
}

Failure Problem::view(size_t rows, const uint64_t *row_offsets, const Feature *pairs,
                      const double *labels, Problem &problem) {
  problem = Problem();
  for (size_t k = 0; k < rows; k++) {
    uint64_t from = row_offsets[k], end = row_offsets[k + 1];
    if (end <= from || pairs[end - 1].index != -1)
      return bad_row(k, "its pairs do not end with an index of -1");
    auto at = [&](uint64_t j) {
      return std::pair<int, float>(pairs[from + j].index, pairs[from + j].value);
    };
    if (Failure f = check_row(k, labels[k], end - from - 1, at)) return f;
  }
  DataSet &d = problem.held->data;
  d.x.own().borrow(rows, row_offsets, reinterpret_cast<const SVector::Pair *>(pairs),
                   rows ? row_offsets[rows] : 0, labels);
  d.y.assign(labels, labels + rows);
  derive(d);
  return Failure();
}

Problem Problem::file(std::string path, bool zero_based) {
  Problem p;
  p.held->path = std::move(path);
  p.held->data.source = p.held->path;
  p.held->syntax.index_shift = zero_based ? 1 : 0;
  p.held->loaded = false;
  return p;
}

Problem Problem::file(std::string path, const LibsvmOptions &text) {
  Problem p = file(std::move(path), text.zero_based);
  if (text.has_positive) p.set_positive(text.positive);
  return p;
}

Failure Problem::load(unsigned threads) {
  if (held->loaded) return Failure();
  Failure f = load_data_set(held->path, held->syntax, output::notes(), held->data, threads);
  if (f.status == exit_status::no_input) f.parameter = "file";
  // The passes over examples held count them in an int: more are refused.
  if (!f && held->data.y.size() > static_cast<size_t>(INT_MAX))
    f = Failure(exit_status::failure,
                held->path + " holds " + std::to_string(held->data.y.size()) +
                    " examples, more than the " + std::to_string(INT_MAX) +
                    " a run in memory takes: train with train_streamed");
  held->loaded = !f;
  return f;
}

bool Problem::loaded() const { return held->loaded; }
size_t Problem::size() const { return held->data.y.size(); }
const std::vector<double> &Problem::labels() const { return held->data.labels; }
int Problem::dimension() const { return held->data.dim; }
const std::string &Problem::source() const { return held->data.source; }
DataSet &Problem::data() { return held->data; }
const DataSet &Problem::data() const { return held->data; }
const std::string &Problem::path() const { return held->path; }
bool Problem::zero_based() const { return held->syntax.index_shift == 1; }
const LibsvmSyntax &Problem::syntax() const { return held->syntax; }

void Problem::set_positive(double positive) {
  held->syntax.has_positive = true;
  held->syntax.positive = positive;
}

bool Problem::positive_given() const { return held->syntax.has_positive; }

}  // namespace sorvex
