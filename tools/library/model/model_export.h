// A model written for another tool: LIBLINEAR's text model or an ONNX graph,
// whole or not at all.
#ifndef SORVEX_MODEL_EXPORT_H
#define SORVEX_MODEL_EXPORT_H

#include <string>

#include "failure.h"
#include "model_file.h"
#include "sorvex/export.h"

namespace sorvex {

// Writes m in format at path, whole or not at all. zero_based (LIBLINEAR
// only): the model's index j is LIBLINEAR's feature j + 1. A model the format
// cannot hold is a usage failure, before anything is written; a file that
// cannot be written, a write failure ("cannot write PATH: reason").
Failure export_model(const ModelFile &m, ExportFormat format, bool zero_based,
                     const std::string &path);

}  // namespace sorvex

#endif
