// A model written for another tool: LIBLINEAR's text model or an ONNX
// ai.onnx.ml LinearClassifier, whole or not at all.
#ifndef SORVEX_PUBLIC_EXPORT_H
#define SORVEX_PUBLIC_EXPORT_H

#include <string>

#include "sorvex/failure.h"
#include "sorvex/model.h"

namespace sorvex {

enum class ExportFormat { liblinear, onnx };

// Reads a format's name ("liblinear", "onnx"); false for any other.
bool parse_export_format(const std::string &name, ExportFormat &format);

// Writes model in format at path, its scale factors folded into the
// weights. zero_based (LIBLINEAR only): the model's index j is LIBLINEAR's
// feature j + 1. A model the format cannot hold is a usage failure, before
// anything is written; a file that cannot be written, a write failure
// ("cannot write PATH: reason").
[[nodiscard]] Failure export_model(const Model &model, ExportFormat format, bool zero_based,
                                   const std::string &path);

}  // namespace sorvex

#endif
