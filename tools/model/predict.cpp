// sorvex-predict: applies a model saved by sorvex-fit to a data set (a sorvex
// form or LIBSVM text), reading it one example at a time, and reports
// misclassification and cost as sorvex's evaluation pass does; -o writes one
// prediction per example.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "atomic_file.h"
#include "evaluation.h"
#include "example_stream.h"
#include "exit_status.h"
#include "failure.h"
#include "libsvm_parser.h"
#include "model_file.h"
#include "output_rule.h"
#include "prediction.h"
#include "printable.h"
#include "standard_output.h"
#include "version_line.h"

namespace {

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
    "               written under a temporary name beside it and renamed at the end\n"
    "               (a device or FIFO in place); it may not be model or data.\n"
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
    " -version      print the version, and the gzip library's, and exit\n"
    "\n"
    "Exit status: 0 success; 10 a malformed command line (OUT the model or the\n"
    "data file included), a model or data file that cannot be opened; 11 a bad\n"
    "model file (reported as FILE:LINE: reason); 12 OUT cannot be written; 13 a\n"
    "bad data file (a record that does not read whole, a label other than +1/-1\n"
    "in .dat.gz, a LIBSVM line sorvex-convert would refuse or a label other\n"
    "than -1/0/+1 without --positive, a line longer than 256 MiB, corrupt\n"
    "compressed data or data after it that is no gzip member; reported as\n"
    "FILE:LINE: reason, or FILE: record N: reason for .bin.gz); 1 out of memory,\n"
    "or the report cannot be written (a full disk, a closed pipe: OUT is written\n"
    "then). On any other failure OUT is not created and an existing OUT stays as\n"
    "it was.\n";

struct PredictOptions {
  std::string model_path, data_path, out_path;
  LibsvmSyntax libsvm;
  // -help or -version was given: the rest is not read and not checked.
  bool help = false, version = false;
};

Failure usage(const std::string &message) { return {exit_status::usage, message}; }

// Reads the command line into o; returns a usage failure when it is
// malformed.
Failure parse_command_line(int argc, char **argv, PredictOptions &o) {
  std::string libsvm_option;  // the first LIBSVM-only option given
  for (int i = 1; i < argc;) {
    std::string arg = argv[i];
    if (arg.empty()) return usage("an empty file name");
    if (arg[0] != '-') {
      if (o.model_path.empty())
        o.model_path = arg;
      else if (o.data_path.empty())
        o.data_path = arg;
      else
        return usage("a third file name: " + arg);
      i += 1;
      continue;
    }
    std::string opt = arg.substr(std::min(arg.find_first_not_of('-'), arg.size()));
    if (opt == "help" || opt == "version") {
      (opt == "help" ? o.help : o.version) = true;
      return {};
    }
    if (opt == "zero-based") {
      o.libsvm.index_shift = 1;
      if (libsvm_option.empty()) libsvm_option = arg;
      i += 1;
      continue;
    }
    if (opt != "o" && opt != "positive") return usage("unknown option " + printable(arg));
    if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage("option " + arg + " needs a value");
    std::string value = argv[i + 1];
    i += 2;
    if (opt == "o") {
      o.out_path = value;
      continue;
    }
    const char *b = value.data(), *e = b + value.size();
    const char *p = parse_libsvm_number(b, e, o.libsvm.positive);
    if (p != e || !std::isfinite(o.libsvm.positive))
      return usage("bad value '" + printable(value) + "' for " + arg + ": expected a number");
    o.libsvm.has_positive = true;
    if (libsvm_option.empty()) libsvm_option = arg;
  }
  if (o.data_path.empty()) return usage(o.model_path.empty() ? "no model file" : "no data file");
  if (!libsvm_option.empty() && names_sorvex_form(o.data_path))
    return usage(libsvm_option + " applies to LIBSVM text; " + o.data_path +
                 " is in a sorvex form");
  if (!o.out_path.empty()) return check_outputs({o.model_path, o.data_path}, {o.out_path});
  return {};
}

// Reads the model, applies it to the data, writes OUT and puts the counts in
// report.
Failure predict_file(const PredictOptions &o, std::ostream &report) {
  Model m;
  if (Failure f = load_model(o.model_path, m)) return f;
  std::string error;
  std::unique_ptr<ExampleStream> data = open_examples(o.data_path, o.libsvm, error);
  if (!data) return usage(error);
  AtomicFile out(o.out_path);
  bool writes = !o.out_path.empty();
  if (writes) {
    remove_temporaries_on_signals();
    if (!out.create()) return write_failure(out);
  }
  Prediction p = predict(*data, m.weights, m.bias, writes ? &out : nullptr);
  if (p.failure) return p.failure;
  if (writes && !out.commit()) return write_failure(out);

  const Evaluation &e = p.evaluation;
  report << "Read " << p.positives << "+" << p.negatives << "=" << e.examples << " examples."
         << std::endl;
  if (e.examples > 0)
    print_evaluation(report, "", e.misclassification(),
                     e.cost(m.lambda, dot(m.weights, m.weights)));
  return {};
}

// Prints text, what it is for the message should it not go out whole (a full
// disk, a closed pipe).
Failure print(const std::string &text, const char *what) {
  std::cout << text;
  std::string reason;
  if (flush_standard_output(reason)) return {};
  return {exit_status::failure, std::string("cannot write ") + what + ": " + reason};
}

int failed(const Failure &f) {
  std::cerr << "sorvex-predict: " << f.msg << std::endl;
  return f.status;
}

}  // namespace

int main(int argc, char **argv) {
  fail_writes_to_closed_pipes();
  PredictOptions o;
  if (Failure f = parse_command_line(argc, argv, o))
    return failed({f.status, f.msg + "\n(see sorvex-predict -help)"});
  if (o.help || o.version) {
    Failure f = o.help ? print(kHelp, "the help text")
                       : print(version_line("sorvex-predict") + "\n", "the version");
    return f ? failed(f) : exit_status::ok;
  }
  // The notation of a fresh std::cout, whose lines sorvex's evaluation prints.
  std::ostringstream report;
  try {
    if (Failure f = predict_file(o, report)) return failed(f);
  } catch (const std::bad_alloc &) {
    return failed({exit_status::failure, "out of memory"});
  }
  if (Failure f = print(report.str(), "the report")) return failed(f);
  return exit_status::ok;
}
