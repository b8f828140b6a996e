#include "csr_rows.h"

#include <algorithm>
#include <climits>
#include <system_error>
#include <thread>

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

std::string ended_rows(const CsrArrays &m, unsigned threads, EndedRows &rows) {
  return dispatch(m, [&](auto p, auto i, auto v) {
    using P = decltype(p);
    using I = decltype(i);
    using V = decltype(v);
    const P *indptr = static_cast<const P *>(m.indptr);
    const I *indices = static_cast<const I *>(m.indices);
    const V *data = static_cast<const V *>(m.data);
    for (size_t k = 0; k < m.rows; k++)
      if (indptr[k + 1] < indptr[k]) return "row " + std::to_string(k) + ": its offsets decrease";
    // Row ranges of about equal nonzeros, one per thread.
    const size_t parts = std::max<size_t>(1, std::min<size_t>(threads, m.rows / 1024 + 1));
    std::vector<size_t> first(parts + 1, m.rows);
    const uint64_t nnz = m.rows ? static_cast<uint64_t>(indptr[m.rows]) : 0;
    for (size_t t = 0, k = 0; t < parts; t++) {
      const uint64_t from = nnz / parts * t;
      while (k < m.rows && static_cast<uint64_t>(indptr[k]) < from) k++;
      first[t] = k;
    }
    // First each range's pairs kept (and its bad index), then each fills its
    // place in the arrays.
    std::vector<uint64_t> kept(parts + 1, 0);
    std::vector<std::string> bad(parts);
    // Parts 1.. on threads of their own, part 0 here, and here too any part
    // whose thread cannot start.
    auto in_parts = [&](auto &&work) {
      std::vector<std::thread> pool;
      size_t t = 1;
      try {
        for (; t < parts; t++) pool.emplace_back(work, t);
      } catch (const std::system_error &) {
        for (; t < parts; t++) work(t);
      }
      work(size_t(0));
      for (std::thread &th : pool) th.join();
    };
    in_parts([&](size_t t) {
      uint64_t n = 0;
      for (size_t k = first[t]; k < first[t + 1]; k++) {
        for (uint64_t j = static_cast<uint64_t>(indptr[k]); j < static_cast<uint64_t>(indptr[k + 1]); j++) {
          if (indices[j] < 0 || static_cast<long long>(indices[j]) > INT_MAX) {
            if (bad[t].empty()) bad[t] = "row " + std::to_string(k) + ": an index is out of the range of an int";
          }
          const float x = static_cast<float>(data[j]);
          n += x != 0 || x != x;  // NaN is kept, for the library to refuse by its row
        }
        n++;  // the end of the row
      }
      kept[t + 1] = n;
    });
    for (const std::string &b : bad)
      if (!b.empty()) return b;
    for (size_t t = 0; t < parts; t++) kept[t + 1] += kept[t];
    rows.pairs.reset(new sorvex::Feature[kept[parts]]);
    rows.offsets.reset(new uint64_t[m.rows + 1]);
    rows.offsets[0] = 0;
    in_parts([&](size_t t) {
      sorvex::Feature *out = rows.pairs.get() + kept[t];
      const sorvex::Feature *base = rows.pairs.get();
      for (size_t k = first[t]; k < first[t + 1]; k++) {
        for (uint64_t j = static_cast<uint64_t>(indptr[k]); j < static_cast<uint64_t>(indptr[k + 1]); j++) {
          const float x = static_cast<float>(data[j]);
          if (x != 0 || x != x) *out++ = sorvex::Feature{static_cast<int>(indices[j]), x};
        }
        *out++ = sorvex::Feature{-1, 0};
        rows.offsets[k + 1] = static_cast<uint64_t>(out - base);
      }
    });
    return std::string();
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
