#include "sorvex/problem.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "data_set.h"
#include "example_row.h"
#include "exit_status.h"
#include "job_runner.h"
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

// The distinct labels of y, ascending: kept in a short sorted list while
// they are few (a label mostly repeats the one before), y sorted whole when
// they are many.
std::vector<double> distinct_labels(const std::vector<double> &y) {
  std::vector<double> labels;
  for (size_t k = 0; k < y.size(); k++) {
    if (k && y[k] == y[k - 1]) continue;
    auto at = std::lower_bound(labels.begin(), labels.end(), y[k]);
    if (at != labels.end() && *at == y[k]) continue;
    if (labels.size() == 256) {
      labels = y;
      std::sort(labels.begin(), labels.end());
      labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
      return labels;
    }
    labels.insert(at, y[k]);
  }
  return labels;
}

// The labels, classes, counts and dimension of the examples held in d; the
// dimension as given when it is known (0 or more).
void derive(DataSet &d, int dim = -1) {
  size_t n = d.x.size();
  long long positives = 0;
  for (size_t k = 0; k < n; k++) positives += d.y[k] > 0;
  d.positives += positives;
  d.negatives += static_cast<long long>(n) - positives;
  if (dim >= 0)
    d.dim = dim;
  else
    for (size_t k = 0; k < n; k++) d.dim = std::max(d.dim, d.x.example_size(k));
  d.labels = distinct_labels(d.y);
  d.classes.resize(n);
  if (d.labels.size() == 2) {
    // Without a branch: the class of the larger label is 1.
    for (size_t k = 0; k < n; k++) d.classes[k] = d.y[k] == d.labels[1];
    return;
  }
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

// What a check of some rows of a CSR matrix found: the first bad row's
// failure, and whether a value rounds to zero.
struct RowsChecked {
  Failure failure;
  bool zeros = false;
  int dim = 0;  // one past the largest index
};

// Whether the n pairs at idx and val are good (indices increasing from 0,
// each value finite as a float), and whether a value rounds to zero: one
// read of the row, with no branch per pair.
template <class Value>
bool good_pairs(const int *idx, const Value *val, uint64_t n, bool &zeros) {
  if (n == 0) return true;
  unsigned bad = idx[0] < 0, zero = 0;
  for (uint64_t j = 1; j < n; j++) bad |= idx[j] <= idx[j - 1];
  for (uint64_t j = 0; j < n; j++) {
    const float v = static_cast<float>(val[j]);
    bad |= !(std::fabs(v) <= FLT_MAX);  // inf and NaN
    zero |= v == 0;
  }
  zeros = zeros || zero;
  return !bad;
}

// Checks the rows of m as from_csr() checks them, each value as float, in
// blocks of rows on up to `threads` threads; the first bad row fails, as one
// thread finds it.
template <class Offset, class Value>
RowsChecked check_csr(size_t rows, const Offset *offsets, const int *indices, const Value *values,
                      const double *labels, unsigned threads) {
  // The offsets first: once they start at 0 or above and never decrease,
  // the last bounds every row.
  if (rows && offsets[0] < 0) return RowsChecked{bad_row(0, "its offsets are negative"), false};
  for (size_t k = 0; k < rows; k++)
    if (offsets[k + 1] < offsets[k]) return RowsChecked{bad_row(k, "its offsets decrease"), false};
  const size_t block = 16384;
  const size_t blocks = (rows + block - 1) / block;
  std::vector<RowsChecked> parts = run_jobs<RowsChecked>(blocks, threads, [&](size_t b, RowsChecked &r) {
    for (size_t k = b * block; k < std::min(rows, (b + 1) * block); k++) {
      const uint64_t from = static_cast<uint64_t>(offsets[k]);
      const uint64_t n = static_cast<uint64_t>(offsets[k + 1]) - from;
      if (good_pairs(indices + from, values + from, n, r.zeros) && std::isfinite(labels[k])) {
        if (n) r.dim = std::max(r.dim, indices[from + n - 1] + 1);
        continue;
      }
      auto at = [&](uint64_t j) {
        return std::pair<int, float>(indices[from + j], static_cast<float>(values[from + j]));
      };
      r.failure = check_row(k, labels[k], n, at);
      return;
    }
  });
  RowsChecked all;
  for (RowsChecked &r : parts) {
    if (r.failure) return r;
    all.zeros = all.zeros || r.zeros;
    all.dim = std::max(all.dim, r.dim);
  }
  return all;
}

// csr_view() of the arrays.
template <class Offset, class Value>
Failure view_csr(size_t rows, const Offset *offsets, const int *indices, const Value *values,
                 const double *labels, Problem &problem, unsigned threads) {
  problem = Problem();
  // The passes over examples held count them in an int.
  if (rows > static_cast<size_t>(INT_MAX))
    return Failure(exit_status::failure, std::to_string(rows) + " rows, more than the " +
                                             std::to_string(INT_MAX) + " a run in memory takes");
  RowsChecked checked = check_csr(rows, offsets, indices, values, labels, threads);
  if (checked.failure) return checked.failure;
  CsrMatrix m;
  m.rows = rows;
  if constexpr (sizeof(Offset) == 8)
    m.offsets64 = offsets;
  else
    m.offsets32 = offsets;
  m.indices = indices;
  if constexpr (sizeof(Value) == 8)
    m.values64 = values;
  else
    m.values32 = values;
  m.labels = labels;
  DataSet &d = problem.data();
  if (checked.zeros) {
    // Zero values are left out, as the readers of data files leave them.
    ExampleStore &store = d.x.own();
    store.reserve_more(m.rows, m.nonzeros());
    std::vector<SVector::Pair> row;
    for (size_t k = 0; k < m.rows; k++) {
      row.clear();
      for (uint64_t j = m.begin(k); j < m.end(k); j++)
        if (m.value(j) != 0) row.push_back(SVector::Pair{m.indices[j], m.value(j)});
      store.add(m.labels[k], row.data(), row.size());
    }
  } else {
    d.x.view(m);
  }
  d.y.assign(m.labels, m.labels + m.rows);
  // With zeros left out the rows are others, and so may be their dimension.
  derive(d, checked.zeros ? -1 : checked.dim);
  return Failure();
}

}  // namespace

Failure Problem::csr_view(size_t rows, const int32_t *row_offsets, const int *indices,
                          const float *values, const double *labels, Problem &problem,
                          unsigned threads) {
  return view_csr(rows, row_offsets, indices, values, labels, problem, threads);
}

Failure Problem::csr_view(size_t rows, const int64_t *row_offsets, const int *indices,
                          const float *values, const double *labels, Problem &problem,
                          unsigned threads) {
  return view_csr(rows, row_offsets, indices, values, labels, problem, threads);
}

Failure Problem::csr_view(size_t rows, const int32_t *row_offsets, const int *indices,
                          const double *values, const double *labels, Problem &problem,
                          unsigned threads) {
  return view_csr(rows, row_offsets, indices, values, labels, problem, threads);
}

Failure Problem::csr_view(size_t rows, const int64_t *row_offsets, const int *indices,
                          const double *values, const double *labels, Problem &problem,
                          unsigned threads) {
  return view_csr(rows, row_offsets, indices, values, labels, problem, threads);
}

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
