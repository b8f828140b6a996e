// Compressed sparse rows of numpy arrays as the library's problem, read
// where they are, and the decision values of such rows.
#ifndef SORVEX_PYTHON_CSR_ROWS_H
#define SORVEX_PYTHON_CSR_ROWS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvex/model.h"
#include "sorvex/problem.h"

namespace sorvex_python {

// A CSR matrix as numpy holds it: row offsets and indices of 32 or 64 bits,
// values of float32 or float64 (the others are converted before).
struct CsrArrays {
  size_t rows = 0;
  const void *indptr = nullptr;
  bool indptr64 = false;
  const void *indices = nullptr;
  bool indices64 = false;
  const void *data = nullptr;
  bool data64 = false;
};

// The indices of m as ints: m's own when they are int32, else copied into
// narrow; returns "" or why not (an index beyond an int).
std::string int_indices(const CsrArrays &m, std::vector<int> &narrow, const int *&indices);

// The library's problem of m's rows, indices (int_indices()) and labels,
// read where they are (Problem::csr_view), checked on up to `threads` threads.
sorvex::Failure csr_view(const CsrArrays &m, const int *indices, const double *labels,
                         unsigned threads, sorvex::Problem &problem);

// Writes the decision values of every row of m, learners() per row, to out,
// reusing one buffer for the pairs of a row.
std::string decision_values(const sorvex::Model &model, const CsrArrays &m, double *out);

}  // namespace sorvex_python

#endif
