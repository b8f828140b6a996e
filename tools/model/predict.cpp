// sorvex-predict: applies a model saved by sorvex-fit to a data set (a sorvex
// form or LIBSVM text), reading it one example at a time, and reports
// misclassification and cost as sorvex's evaluation pass does; -o writes one
// prediction per example.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "atomic_file.h"
#include "check.h"
#include "example_stream.h"
#include "libsvm_parser.h"
#include "model_file.h"
#include "prediction.h"
#include "sorvex2.h"

namespace {

const int kBadModelStatus = 11;
const int kWriteFailStatus = 12;
const int kBadDataStatus = 13;

const char kHelp[] =
    "Usage: sorvex-predict [options] model data\n"
    "Applies a model saved by sorvex-fit to the examples of data, reading one\n"
    "example at a time. A data name ending in .dat.gz or .bin.gz is read in that\n"
    "sorvex form; any other name is LIBSVM/svmlight text, plain or gzip (told by\n"
    "its content), read as sorvex-convert reads it. Prints \"Read P+N=T\n"
    "examples.\" (labels +1 and -1), then, when there is an example,\n"
    "\"Misclassification: X%.\" and \"Cost: C.\" exactly as sorvex's evaluation\n"
    "lines (4 and 12 significant digits; the cost is the model's objective: mean\n"
    "hinge loss plus lambda/2 w.w). Features beyond the model's dimension\n"
    "contribute nothing, as in sorvex.\n"
    "\n"
    "Options (any number of leading dashes names the same option):\n"
    " -o OUT        write one line per example, in input order: the predicted\n"
    "               label (+1 when w.x + b > 0, else -1), a space, and w.x + b in\n"
    "               the shortest text that reads back as the same double. OUT is\n"
    "               written under a temporary name beside it and renamed at the end.\n"
    " --zero-based  LIBSVM text only: subtract 1 from every index, as\n"
    "               sorvex-convert --zero-based does. Indices are otherwise taken\n"
    "               as written; give it exactly when the training data was\n"
    "               converted with it, so that the indices agree with the model's.\n"
    " --positive L  LIBSVM text only: class L is +1 and every other label -1, as\n"
    "               in sorvex-convert. Without it the labels must be -1, 0 or +1\n"
    "               (0 and -1 become -1): the examples are read one at a time, so\n"
    "               the labels cannot all be looked at first, and any other label\n"
    "               is an error.\n"
    " -help         print this text and exit\n"
    "\n"
    "Exit status: 0 success; 10 a malformed command line, a model or data file\n"
    "that cannot be opened; 11 a bad model file (reported as FILE:LINE: reason);\n"
    "12 OUT cannot be written; 13 a bad data file (a record that does not read\n"
    "whole, a label other than +1/-1 in .dat.gz, a LIBSVM line sorvex-convert\n"
    "would refuse or a label other than -1/0/+1 without --positive, corrupt\n"
    "compressed data; reported as FILE:LINE: reason, or FILE: record N: reason\n"
    "for .bin.gz); 1 out of memory. On any failure OUT is not created and an\n"
    "existing OUT stays as it was.\n";

[[noreturn]] void fail(int status, const std::string &message) {
  std::cerr << "sorvex-predict: " << message << std::endl;
  std::exit(status);
}

[[noreturn]] void usage_error(const std::string &message) {
  fail(kUserErrorStatus, message + "\n(see sorvex-predict -help)");
}

}  // namespace

int main(int argc, char **argv) {
  std::string model_path, data_path, out_path;
  LibsvmSyntax libsvm;
  std::string libsvm_option;  // the first LIBSVM-only option given
  for (int i = 1; i < argc;) {
    std::string arg = argv[i];
    if (arg.empty()) usage_error("an empty file name");
    if (arg[0] != '-') {
      if (model_path.empty())
        model_path = arg;
      else if (data_path.empty())
        data_path = arg;
      else
        usage_error("a third file name: " + arg);
      i += 1;
      continue;
    }
    std::string opt = arg.substr(std::min(arg.find_first_not_of('-'), arg.size()));
    if (opt == "help") {
      std::cout << kHelp;
      return 0;
    }
    if (opt == "zero-based") {
      libsvm.index_shift = 1;
      if (libsvm_option.empty()) libsvm_option = arg;
      i += 1;
      continue;
    }
    if (opt != "o" && opt != "positive") usage_error("unknown option " + arg);
    if (i + 1 >= argc || argv[i + 1][0] == '\0') usage_error("option " + arg + " needs a value");
    std::string value = argv[i + 1];
    i += 2;
    if (opt == "o") {
      out_path = value;
      continue;
    }
    const char *b = value.data(), *e = b + value.size();
    const char *p = parse_libsvm_number(b, e, libsvm.positive);
    if (p != e || !std::isfinite(libsvm.positive))
      usage_error("bad value '" + value + "' for " + arg + ": expected a number");
    libsvm.has_positive = true;
    if (libsvm_option.empty()) libsvm_option = arg;
  }
  if (data_path.empty()) usage_error(model_path.empty() ? "no model file" : "no data file");
  if (!libsvm_option.empty() && names_sorvex_form(data_path))
    usage_error(libsvm_option + " applies to LIBSVM text; " + data_path + " is in a sorvex form");

  try {
    Model m;
    std::string error;
    switch (load_model(model_path, m, error)) {
      case ModelLoad::ok:
        break;
      case ModelLoad::cannot_open:
        fail(kUserErrorStatus, error);
      case ModelLoad::bad:
        fail(kBadModelStatus, error);
    }
    std::unique_ptr<ExampleStream> data = open_examples(data_path, libsvm, error);
    if (!data) fail(kUserErrorStatus, error);
    AtomicFile out(out_path);
    std::FILE *lines = nullptr;
    if (!out_path.empty()) {
      remove_temporaries_on_signals();
      if (!out.create() || !(lines = out.stream()))
        fail(kWriteFailStatus, "cannot write " + out_path + ": " + out.failure());
    }
    Prediction p = predict(*data, m.weights, m.bias, lines);
    if (p.stop == Prediction::bad_data) fail(kBadDataStatus, data->error());
    if (p.stop == Prediction::write_failed) out.close();  // takes over the stream's error
    if (p.stop == Prediction::write_failed || (lines && !out.commit()))
      fail(kWriteFailStatus, "cannot write " + out_path + ": " + out.failure());

    const Evaluation &e = p.evaluation;
    std::cout << "Read " << p.positives << "+" << p.negatives << "=" << e.examples << " examples."
              << std::endl;
    if (e.examples > 0)
      print_evaluation(std::cout, "", e.misclassification(),
                       e.cost(m.lambda, dot(m.weights, m.weights)));
  } catch (const std::bad_alloc &) {
    fail(sorvex::kCheckFailStatus, "out of memory");
  }
  return 0;
}
