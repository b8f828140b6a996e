// sorvex-convert's command line: the options, the files and their forms, and
// the --help text; a malformed command line is a usage failure.
#ifndef SORVEX_CONVERT_OPTIONS_H
#define SORVEX_CONVERT_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "data_form.h"
#include "failure.h"
#include "libsvm_parser.h"

namespace sorvex {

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
  bool zero_one = false;   // --zero-one-labels: LIBSVM output labels 0 and 1 (for Spark)
  bool scale = false;      // factors measured on the training part
  bool repack = false;     // --repack: the input's bytes written again as BGZF
  std::string save_scale;  // where to write them, or empty
  std::string load_scale;  // factors to apply instead, or empty
  std::string input;
  std::vector<std::string> outputs;
  Form in_form = Form::libsvm;
  std::vector<OutForm> out_forms;
  // Where the command line stopped: at --help or --version the rest is not
  // read and not checked.
  CommandLine::Stop stop = CommandLine::end;

  // Whether an output is "-", standard output, which takes the examples once
  // they are all read (so that labels are mapped without writing twice) and
  // leaves the report to standard error.
  bool writes_standard_output() const {
    for (const std::string &name : outputs)
      if (name == "-") return true;
    return false;
  }
  // Whether the examples are held in memory until the whole input is read:
  // also when the input is "-", standard input, which cannot be read again.
  bool held() const { return shuffle || scale || writes_standard_output() || input == "-"; }
};

// The text --help prints.
extern const char *const convert_help_text;

// Reads the command line into o; returns a usage failure when it is
// malformed.
Failure parse_options(int argc, char **argv, ConvertOptions &o);

}  // namespace sorvex

#endif
