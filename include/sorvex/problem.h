// The examples a model is trained or scored on, with their labels as written
// and the classes they make: made from arrays or from a data file.
#ifndef SORVEX_PUBLIC_PROBLEM_H
#define SORVEX_PUBLIC_PROBLEM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sorvex/failure.h"

namespace sorvex {

struct DataSet;
struct LibsvmSyntax;

// One (index, value) pair of an example; an index of -1 ends a row that is
// viewed in place.
struct Feature {
  int index;
  float value;
};

// How a data file of LIBSVM text is read: its indices less 1 when
// zero_based; with has_positive, the label positive +1 and every other -1.
struct LibsvmOptions {
  bool zero_based = false;
  bool has_positive = false;
  double positive = 0;
};

class Problem {
 public:
  Problem();
  ~Problem();
  Problem(Problem &&) noexcept;
  Problem &operator=(Problem &&) noexcept;

  // Rows 0..rows-1 in compressed sparse rows: row k's indices and values at
  // [row_offsets[k], row_offsets[k + 1]), indices increasing and >= 0, and
  // its label labels[k] as written. The pairs are copied, zeros left out as
  // the file readers leave them. A bad row fails as "row K: reason".
  [[nodiscard]] static Failure from_csr(size_t rows, const uint64_t *row_offsets,
                                        const int *indices, const float *values,
                                        const double *labels, Problem &problem);
  // The same rows viewed where they are, without a copy: row k's pairs are
  // at [row_offsets[k], row_offsets[k + 1]), the last of them of index -1,
  // each value as given (zeros too). The arrays must outlive the problem;
  // they are never written (scaling divides a copy of its own).
  [[nodiscard]] static Failure view(size_t rows, const uint64_t *row_offsets, const Feature *pairs,
                                    const double *labels, Problem &problem);
  // Compressed sparse rows as numpy and scipy hold them, trained on where
  // they are: row k's indices and values at [row_offsets[k], row_offsets[k +
  // 1]), indices increasing and >= 0, each value rounded to float as it is
  // read (the precision of the file readers), its label labels[k]. The
  // arrays must outlive the problem and are never written. A row that holds
  // a value rounding to zero makes the problem a copy of the rows without
  // those pairs, as from_csr() leaves them out. A bad row fails as "row K:
  // reason". The checks run on up to `threads` threads.
  [[nodiscard]] static Failure csr_view(size_t rows, const int32_t *row_offsets, const int *indices,
                                        const float *values, const double *labels,
                                        Problem &problem, unsigned threads = 1);
  [[nodiscard]] static Failure csr_view(size_t rows, const int64_t *row_offsets, const int *indices,
                                        const float *values, const double *labels,
                                        Problem &problem, unsigned threads = 1);
  [[nodiscard]] static Failure csr_view(size_t rows, const int32_t *row_offsets, const int *indices,
                                        const double *values, const double *labels,
                                        Problem &problem, unsigned threads = 1);
  [[nodiscard]] static Failure csr_view(size_t rows, const int64_t *row_offsets, const int *indices,
                                        const double *values, const double *labels,
                                        Problem &problem, unsigned threads = 1);
  // The data file at path, read in the form its name calls for (a sorvex
  // form for .dat.gz and .bin.gz, LIBSVM text otherwise, its indices less 1
  // when zero_based) when a function first needs it, or by load().
  static Problem file(std::string path, bool zero_based = false);
  // The same, read with the LIBSVM options text (set_positive() when it
  // has a positive label).
  static Problem file(std::string path, const LibsvmOptions &text);

  // LIBSVM text only: the label positive is +1 and every other -1, as
  // sorvex-convert --positive maps them, for a model of the labels -1 and +1.
  void set_positive(double positive);
  bool positive_given() const;

  // Reads a file's problem now, on up to `threads` threads (the same
  // examples for any number); does nothing when it is read already. Fails
  // as "cannot open PATH: reason" (no input) or "FILE:LINE: reason" (bad data).
  [[nodiscard]] Failure load(unsigned threads = 1);
  bool loaded() const;

  size_t size() const;                         // the examples
  const std::vector<double> &labels() const;   // the distinct labels, ascending
  int dimension() const;                       // one past the largest index
  const std::string &source() const;           // the file, or "" for arrays

  // The examples held, and a file's path and syntax, for the library's own
  // functions.
  DataSet &data();
  const DataSet &data() const;
  const std::string &path() const;
  bool zero_based() const;
  const LibsvmSyntax &syntax() const;

 private:
  struct Held;
  std::unique_ptr<Held> held;
};

// The shortest text that reads back as the label.
std::string label_text(double label);

}  // namespace sorvex

#endif
