#include "csr_rows.h"

#include <climits>

#include "sorvex/model.h"

namespace sorvex_python {
namespace {

template <class P, class I, class V, class Row>
std::string each_row(const CsrArrays &m, Row &&row) {
  const P *indptr = static_cast<const P *>(m.indptr);
  const I *indices = static_cast<const I *>(m.indices);
  const V *data = static_cast<const V *>(m.data);
  for (size_t k = 0; k < m.rows; k++) {
    const uint64_t from = static_cast<uint64_t>(indptr[k]), end = static_cast<uint64_t>(indptr[k + 1]);
    if (end < from) return "row " + std::to_string(k) + ": its offsets decrease";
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
  if (m.indptr64) {
    if (m.indices64) return m.data64 ? visit(int64_t(), int64_t(), double()) : visit(int64_t(), int64_t(), float());
    return m.data64 ? visit(int64_t(), int32_t(), double()) : visit(int64_t(), int32_t(), float());
  }
  if (m.indices64) return m.data64 ? visit(int32_t(), int64_t(), double()) : visit(int32_t(), int64_t(), float());
  return m.data64 ? visit(int32_t(), int32_t(), double()) : visit(int32_t(), int32_t(), float());
}

}  // namespace

std::string ended_rows(const CsrArrays &m, EndedRows &rows) {
  return dispatch(m, [&](auto p, auto i, auto v) {
    using P = decltype(p);
    using I = decltype(i);
    using V = decltype(v);
    const P *indptr = static_cast<const P *>(m.indptr);
    const V *data = static_cast<const V *>(m.data);
    uint64_t kept = 0;
    const uint64_t nnz = m.rows ? static_cast<uint64_t>(indptr[m.rows]) : 0;
    for (uint64_t j = 0; j < nnz; j++) kept += static_cast<float>(data[j]) != 0;
    rows.pairs.clear();
    rows.pairs.reserve(kept + m.rows);
    rows.offsets.assign(1, 0);
    rows.offsets.reserve(m.rows + 1);
    return each_row<P, I, V>(m, [&](size_t, const I *idx, const V *val, uint64_t n) {
      for (uint64_t j = 0; j < n; j++) {
        const float x = static_cast<float>(val[j]);
        // NaN is kept, for the library to refuse by its row.
        if (x != 0 || x != x) rows.pairs.push_back(sorvex::Feature{static_cast<int>(idx[j]), x});
      }
      rows.pairs.push_back(sorvex::Feature{-1, 0});
      rows.offsets.push_back(rows.pairs.size());
    });
  });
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
        if (x != 0 && static_cast<long long>(idx[j]) < dimension) row.push_back(sorvex::Feature{static_cast<int>(idx[j]), x});
      }
      model.decision_values(row.data(), row.size(), out + k * learners);
    });
  });
}

}  // namespace sorvex_python
