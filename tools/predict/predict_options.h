// sorvex-predict's command line: its options read into values, and the text
// -help prints.
#ifndef SORVEX_PREDICT_OPTIONS_H
#define SORVEX_PREDICT_OPTIONS_H

#include <string>

#include "sorvex/export.h"
#include "sorvex/failure.h"
#include "sorvex/problem.h"
#include "thread_count.h"

namespace sorvex {

struct PredictOptions {
  std::string model_path, data_path, out_path;
  LibsvmOptions libsvm;  // --zero-based, --positive
  unsigned threads = default_threads();  // -threads
  // -help or -version was given: the rest is not read and not checked.
  bool help = false, version = false;
  bool quiet = false;  // -q: the misclassification line alone
  bool probability = false;  // -probability: probabilities in OUT, and their log loss
  // -export FORMAT MODEL OUT: the model written for another tool at
  // export_path, no data read.
  bool exporting = false;
  ExportFormat export_format = ExportFormat::liblinear;
  std::string export_path;
  bool header = true;  // -no-header leaves out OUT's first line, the columns' names
};

// Reads the command line into o; returns a usage failure when it is
// malformed.
Failure parse_predict_command_line(int argc, char **argv, PredictOptions &o);

// The text -help prints.
extern const char kPredictHelp[];

}  // namespace sorvex

#endif
