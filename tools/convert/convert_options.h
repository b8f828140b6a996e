// sorvex-convert's command line: the options, the files and their forms, the
// --help text and the exit statuses. parse_options() ends the process on a
// malformed command line and on --help.
#ifndef SORVEX_CONVERT_OPTIONS_H
#define SORVEX_CONVERT_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "data_form.h"
#include "libsvm_parser.h"

const int exit_usage = 2, exit_input = 3, exit_output = 4, exit_memory = 1;

using Form = DataForm;

struct OutForm {
  Form form;
  bool gz;
};

struct ConvertOptions {
  LibsvmSyntax syntax;  // --positive, and --zero-based as index_shift 1
  uint64_t max = UINT64_MAX;
  bool has_split = false, has_seed = false;
  double split = 0;
  uint64_t seed = 1;
  bool shuffle = false;
  bool scale = false;      // factors measured on the training part
  std::string save_scale;  // where to write them, or empty
  std::string load_scale;  // factors to apply instead, or empty
  std::string input;
  std::vector<std::string> outputs;
  Form in_form = Form::libsvm;
  std::vector<OutForm> out_forms;

  // Whether the examples are held in memory until the whole input is read.
  bool held() const { return shuffle || scale; }
};

[[noreturn]] void usage_error(const std::string &msg);
ConvertOptions parse_options(int argc, char **argv);

#endif
