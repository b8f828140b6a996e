// Compressed sparse rows of numpy arrays made into the library's rows of
// Features, each ended by index -1: the one copy a fit makes of its matrix.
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

// Rows of pairs in one run, row k at [offsets[k], offsets[k + 1]), its last
// pair of index -1. Zero values are left out, as the file readers leave them.
// The arrays are left uninitialised until filled: each is written once.
struct EndedRows {
  std::unique_ptr<uint64_t[]> offsets;
  std::unique_ptr<sorvex::Feature[]> pairs;
};

// Fills rows from m, the rows in ranges on up to `threads` threads (the same
// arrays for any number); returns "" or why it cannot (an index beyond an
// int, offsets that decrease).
std::string ended_rows(const CsrArrays &m, unsigned threads, EndedRows &rows);

// Writes the decision values of every row of m, learners() per row, to out,
// reusing one buffer for the pairs of a row.
std::string decision_values(const sorvex::Model &model, const CsrArrays &m, double *out);

}  // namespace sorvex_python

#endif
