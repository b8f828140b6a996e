/*
 * Works on compressed sparse rows in whichever widths numpy holds them. decision_values() goes
 * through dispatch(), which turns the three width flags into types, and each_row(), which checks a
 * row and hands it to the callback that scores it. Training takes another path: int_indices() has
 * to run first, since csr_view() accepts indices only as int. Bad arrays are reported as text,
 * empty on success, so no Python call is needed here and the callers can release the GIL.
 */
#include "csr_rows.h"

#include <algorithm>
#include <climits>

#include "sorvex/model.h"

namespace sorvex_python {

namespace {

// Calls row(k, indices, values, count) for the rows in order and returns the message of the first
// bad one. The rows before it have been handed over by then, so the caller's output may be partly
// written.
template <class P, class I, class V, class Row>
std::string each_row(const CsrArrays &m, Row &&row) {
  const P *indptr = static_cast<const P *>(m.indptr);
  const I *indices = static_cast<const I *>(m.indices);
  const V *data = static_cast<const V *>(m.data);
  for (size_t k = 0; k < m.rows; k++) {
    const uint64_t from = static_cast<uint64_t>(indptr[k]), end = static_cast<uint64_t>(indptr[k + 1]);
    if (end < from) return "row " + std::to_string(k) + ": its offsets decrease";
    // The indices of the row are all checked before the callback runs, which lets it narrow them
    // to int.
    for (uint64_t j = from; j < end; j++)
      if (indices[j] < 0 || static_cast<long long>(indices[j]) > INT_MAX)
        return "row " + std::to_string(k) + ": an index is out of the range of an int";
    row(k, indices + from, data + from, end - from);
  }
  return std::string();
}

// Calls visit.template operator()<P, I, V>() for the arrays' types.
template <class Visit>
std::string dispatch(const CsrArrays &m, Visit &&visit) {
  // The zeros are passed only for their types, which the visitor recovers with decltype.
  if (m.indptr64) {
    if (m.indices64) return m.data64 ? visit(int64_t(), int64_t(), double()) : visit(int64_t(), int64_t(), float());
    return m.data64 ? visit(int64_t(), int32_t(), double()) : visit(int64_t(), int32_t(), float());
  }
  if (m.indices64) return m.data64 ? visit(int32_t(), int64_t(), double()) : visit(int32_t(), int64_t(), float());
  return m.data64 ? visit(int32_t(), int32_t(), double()) : visit(int32_t(), int32_t(), float());
}

}  // namespace

std::string int_indices(const CsrArrays &m, std::vector<int> &narrow, const int *&indices) {
  if (!m.indices64) {
    indices = static_cast<const int *>(m.indices);
    return std::string();
  }
  const uint64_t nnz = m.indptr64 ? static_cast<uint64_t>(static_cast<const int64_t *>(m.indptr)[m.rows])
                                  : static_cast<uint64_t>(static_cast<const int32_t *>(m.indptr)[m.rows]);
  const int64_t *wide = static_cast<const int64_t *>(m.indices);
  narrow.resize(nnz);
  for (uint64_t j = 0; j < nnz; j++) {
    if (wide[j] < 0 || wide[j] > INT_MAX) {
      // The row of the first index out of range.
      size_t k = 0;
      // Skips the rows that end at or before j, empty ones included: with offsets 0, 2, 2, 5 and j
      // = 2 it passes rows 0 and 1 and names row 2.
      while (k < m.rows && (m.indptr64 ? static_cast<const int64_t *>(m.indptr)[k + 1]
                                       : static_cast<const int32_t *>(m.indptr)[k + 1]) <=
                               static_cast<int64_t>(j))
        k++;
      return "row " + std::to_string(k) + ": an index is out of the range of an int";
    }
    narrow[j] = static_cast<int>(wide[j]);
  }
  // The result points into narrow, which must stay alive and unresized as long as indices is used.
  indices = narrow.data();
  return std::string();
}

sorvex::Failure csr_view(const CsrArrays &m, const int *indices, const double *labels,
                         unsigned threads, sorvex::Problem &problem) {
  using sorvex::Problem;
  if (m.indptr64) {
    const int64_t *p = static_cast<const int64_t *>(m.indptr);
    return m.data64 ? Problem::csr_view(m.rows, p, indices, static_cast<const double *>(m.data), labels, problem, threads)
                    : Problem::csr_view(m.rows, p, indices, static_cast<const float *>(m.data), labels, problem, threads);
  }
  const int32_t *p = static_cast<const int32_t *>(m.indptr);
  return m.data64 ? Problem::csr_view(m.rows, p, indices, static_cast<const double *>(m.data), labels, problem, threads)
                  : Problem::csr_view(m.rows, p, indices, static_cast<const float *>(m.data), labels, problem, threads);
}

std::string decision_values(const sorvex::Model &model, const CsrArrays &m, double *out) {
  const size_t learners = model.learners();
  // Features past the model's dimension have no weight.
  const long long dimension = model.dimension();
  std::vector<sorvex::Feature> row;
  return dispatch(m, [&](auto p, auto i, auto v) {
    using P = decltype(p);
    using I = decltype(i);
    using V = decltype(v);
    return each_row<P, I, V>(m, [&](size_t k, const I *idx, const V *val, uint64_t n) {
      row.clear();
      for (uint64_t j = 0; j < n; j++) {
        const float x = static_cast<float>(val[j]);
        // Zero is tested after the rounding to float, so a double such as 1e-50 is dropped too.
        // The index is compared as long long, before it is narrowed.
        if (x != 0 && static_cast<long long>(idx[j]) < dimension) row.push_back(sorvex::Feature{static_cast<int>(idx[j]), x});
      }
      model.decision_values(row.data(), row.size(), out + k * learners);
    });
  });
}

}  // namespace sorvex_python
