/*
 * Writes a model for another tool in two stages: first the chosen format's check or in-memory
 * build, which may refuse the model, then the file itself. No file is created until the first
 * stage has passed.
 */
#include "model_export.h"

#include "atomic_file.h"
#include "exit_status.h"
#include "liblinear_export.h"
#include "onnx_export.h"

namespace sorvex {

// An unknown name leaves format as it was.
bool parse_export_format(const std::string &name, ExportFormat &format) {
  if (name == "liblinear")
    format = ExportFormat::liblinear;
  else if (name == "onnx")
    format = ExportFormat::onnx;
  else
    return false;
  return true;
}

Failure export_model(const ModelFile &m, ExportFormat format, bool zero_based,
                     const std::string &path) {
  std::string onnx;
  if (format == ExportFormat::liblinear) {
    if (Failure f = check_liblinear(m, zero_based)) return f;
  } else if (Failure f = onnx_model(m, onnx)) {
    return f;
  }
  remove_temporaries_on_signals();
  AtomicFile out(path);
  auto failed = [&] {
    return Failure(exit_status::write_failed, "cannot write " + path + ": " + out.failure());
  };
  if (!out.create()) return failed();
  // LIBLINEAR's text is streamed into the file, while the ONNX bytes are complete beforehand;
  // either way commit comes only after a successful write.
  bool written = format == ExportFormat::liblinear
                     ? out.stream() && write_liblinear(out.stream(), m, zero_based)
                     : out.write(onnx.data(), onnx.size());
  if (!written || !out.commit()) return failed();
  return {};
}

Failure export_model(const Model &model, ExportFormat format, bool zero_based,
                     const std::string &path) {
  return export_model(model.file(), format, zero_based, path);
}

}  // namespace sorvex
