// A model in LIBLINEAR's text model format, which liblinear-predict and
// LIBLINEAR's load_model read: the same predicted labels on the same data,
// with the scale factors folded into the weights.
#ifndef SORVEX_LIBLINEAR_EXPORT_H
#define SORVEX_LIBLINEAR_EXPORT_H

#include <cstdio>

#include "failure.h"
#include "model_file.h"

namespace sorvex {

// Whether m can be written in the format: its labels whole numbers within an
// int (LIBLINEAR's labels), a solver of LIBLINEAR for its loss, and, unless
// zero_based, no weight at index 0, which LIBLINEAR's 1-based features
// cannot hold. A usage failure says why not.
Failure check_liblinear(const ModelFile &m, bool zero_based);

// Writes m, which check_liblinear passed: index j is LIBLINEAR's feature j
// (j + 1 when zero_based, as sorvex-predict --zero-based reads LIBSVM text);
// bias 1 with the bias's weight in the last row, as sorvex's bias is always
// on. After the weights, which end what LIBLINEAR reads, a line notes C =
// 1/(lambda n). Returns false when f reports an error.
bool write_liblinear(std::FILE *f, const ModelFile &m, bool zero_based);

}  // namespace sorvex

#endif
