// sorvex-fit: trains as sorvex does, printing the same report, and saves the
// model to a file; with a list of lambdas it picks one on a validation set.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "data_set.h"
#include "exit_status.h"
#include "failure.h"
#include "lambda_grid.h"
#include "learner.h"
#include "model_file.h"
#include "output_rule.h"
#include "standard_output.h"
#include "version_line.h"

namespace {

const char kHelp[] =
    "Usage: sorvex-fit [options] -model FILE trainfile [testfile]\n"
    "Trains a linear SVM exactly as sorvex does, prints sorvex's report, and\n"
    "saves the trained model to FILE for sorvex-predict.\n"
    "\n"
    "Options (each takes the next argument as its value; any number of leading\n"
    "dashes names the same option):\n"
    " -model FILE           where the model goes (required); written under a\n"
    "                       temporary name beside it and renamed at the end\n"
    " -lambda <lambda>      regularisation constant, 0 < lambda < 10000 (default 0.0001)\n"
    " -epochs <epochs>      number of training passes, 0 < epochs < 1000000 (default 5)\n"
    " -maxtrain <n>         train on the first n examples only (default: all)\n"
    " -lambdas L1,L2,...    lambda grid: train the whole schedule once per lambda on\n"
    "                       the data loaded once, print one line per lambda, choose\n"
    "                       the lowest validation misclassification (ties: lower\n"
    "                       validation cost, then the larger lambda) and save that\n"
    "                       model; testfile, if named, is evaluated with it. A\n"
    "                       lambda whose trained weights or bias are not finite\n"
    "                       (training diverged) is left out, with a line saying\n"
    "                       so; a validation margin that is not a number counts\n"
    "                       as an error. Needs -validation and excludes -lambda.\n"
    " -validation FILE      the validation set of -lambdas (.dat.gz or .bin.gz)\n"
    " -help                 print this text and exit\n"
    " -version              print the version and exit\n"
    "\n"
    "Without -lambdas the output is sorvex's report for the same options and\n"
    "files, then the line \"Model saved to FILE.\"\n"
    "\n"
    "Exit status: 0 the model was saved; 10 a malformed command line, a data\n"
    "file that cannot be opened or has neither ending, a model FILE that is\n"
    "one of the data files (under any name or link); 1 an option out of range\n"
    "(as sorvex checks it), an empty training or validation set, or out of\n"
    "memory; 12 the model cannot be written (its directory is missing or not\n"
    "writable, the disk is full, a file size limit, or the trained weights are\n"
    "not finite, for no lambda of -lambdas); 13 a bad data file (a record that\n"
    "does not read whole, a text line without its line end or longer than 256\n"
    "MiB, a label other than +1/-1 in .dat.gz, corrupt compressed data or data\n"
    "after it that is no gzip member; reported as FILE:LINE: reason, or FILE:\n"
    "record N: reason for .bin.gz). On these failures no file is left behind\n"
    "and an existing FILE stays as it was. When the report alone cannot be\n"
    "written (a full disk, a closed pipe), the model is saved and the status\n"
    "is 1.\n";

struct FitOptions {
  std::string train;
  std::string test;  // empty: none
  std::string model;
  std::vector<double> lambdas;  // the grid; empty without -lambdas
  std::string validation;
  LearnerSettings settings;
};

// What the command line asks for. Failures are worded as sorvex-fit prints
// them on stderr. announced holds the lines that sorvex prints as it reads
// -lambda and -epochs, up to a value out of range.
struct CommandLine {
  enum Action { fit, help, version } action = fit;
  FitOptions options;
  std::string announced;
  Failure failure;
};

Failure usage_error(const std::string &message) {
  return Failure(exit_status::usage, "sorvex-fit: " + message + "\n(see sorvex-fit -help)");
}

// A value out of range, worded as sorvex's check of it.
Failure check_failed(const char *condition) {
  return Failure(exit_status::failure, std::string("sorvex-fit: check failed: ") + condition);
}

// atoi's reading (leading integer part, 0 without digits), with values past
// the range of int clamped, as sorvex reads -epochs and -maxtrain.
int to_int(const char *s) {
  long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Checks the command line's shape by sorvex's rules first, so that a
// malformed one fails before anything is printed; then reads -lambda,
// -epochs and -maxtrain in their order as sorvex does, each value announced
// and checked as it comes.
CommandLine read_command_line(int argc, const char *const *argv) {
  CommandLine c;
  FitOptions &o = c.options;
  auto refused = [&c](Failure f) {
    c.failure = std::move(f);
    return c;
  };
  std::vector<std::pair<std::string, const char *>> settings;
  std::string lambdas;
  bool has_lambda = false, has_lambdas = false;
  for (int i = 1; i < argc;) {
    const char *arg = argv[i];
    if (arg[0] != '-') {
      if (o.train.empty())
        o.train = arg;
      else if (o.test.empty())
        o.test = arg;
      else
        return refused(usage_error(std::string("a third file name: ") + arg));
      i += 1;
      continue;
    }
    const char *name = arg;
    while (*name == '-') name++;
    std::string opt = name;
    if (opt == "help" || opt == "version") {
      c.action = opt == "help" ? CommandLine::help : CommandLine::version;
      return c;
    }
    bool setting = opt == "lambda" || opt == "epochs" || opt == "maxtrain";
    if (!setting && opt != "model" && opt != "lambdas" && opt != "validation")
      return refused(usage_error(std::string("unknown option ") + arg));
    if (i + 1 >= argc)
      return refused(usage_error(std::string("option ") + arg + " needs a value"));
    const char *value = argv[i + 1];
    if (setting) {
      settings.emplace_back(opt, value);
      if (opt == "lambda") has_lambda = true;
    } else if (opt == "model") {
      o.model = value;
    } else if (opt == "lambdas") {
      lambdas = value;
      has_lambdas = true;
    } else {
      o.validation = value;
    }
    i += 2;
  }
  if (o.train.empty()) return refused(usage_error("no training file"));
  if (o.model.empty()) return refused(usage_error("no -model FILE"));
  if (has_lambdas && o.validation.empty())
    return refused(usage_error("-lambdas needs -validation"));
  if (!has_lambdas && !o.validation.empty())
    return refused(usage_error("-validation needs -lambdas"));
  if (has_lambdas && has_lambda)
    return refused(usage_error("-lambda and -lambdas exclude each other"));
  std::string error;
  if (has_lambdas && !parse_lambdas(lambdas, o.lambdas, error))
    return refused(usage_error(error));
  // The model must not replace a file the run reads.
  std::vector<std::string> inputs = {o.train};
  if (!o.test.empty()) inputs.push_back(o.test);
  if (!o.validation.empty()) inputs.push_back(o.validation);
  if (Failure f = check_outputs(inputs, {o.model})) return refused(usage_error(f.msg));

  std::ostringstream said;  // the notation of a fresh std::cout
  LearnerSettings &s = o.settings;
  for (const auto &[opt, value] : settings) {
    if (opt == "lambda") {
      s.lambda = std::atof(value);
      said << "Using lambda=" << s.lambda << ".\n";
      if (!(s.lambda > 0 && s.lambda < 1e4)) {
        c.failure = check_failed("lambda>0 && lambda<1e4");
        break;
      }
    } else if (opt == "epochs") {
      s.epochs = to_int(value);
      said << "Going for " << s.epochs << " epochs.\n";
      if (!(s.epochs > 0 && s.epochs < 1e6)) {
        c.failure = check_failed("epochs>0 && epochs<1e6");
        break;
      }
    } else {
      s.maxtrain = to_int(value);
      if (!(s.maxtrain > 0)) {
        c.failure = check_failed("maxtrain > 0");
        break;
      }
    }
  }
  c.announced = said.str();
  return c;
}

// Loads a data file for the run. A file that cannot be opened or is
// misnamed is worded as sorvex's loader words it, but for the validation
// file, which sorvex does not have: its misnamed file is named. Damaged data
// is worded as sorvex-predict words it.
Failure load(const std::string &path, DataSet &data, bool validation = false) {
  Failure f = load_data_set(path, std::cout, data);
  if (f.status == exit_status::usage && validation && f.msg.find(path) == std::string::npos)
    f.msg = "ERROR: the validation file " + path + ": " + f.msg;
  else if (f.status == exit_status::usage)
    f.msg = "ERROR: " + f.msg;
  else if (f)
    f.msg = "sorvex-fit: " + f.msg;
  return f;
}

// Loads the files in sorvex's order (training, validation, test) and trains
// on them, the report on std::cout; sets m to the model to save.
Failure train(const FitOptions &o, Model &m) {
  DataSet train, validation, test;
  if (Failure f = load(o.train, train)) return f;
  std::cout << "Number of features " << train.dim << "." << std::endl;
  if (!o.lambdas.empty())
    if (Failure f = load(o.validation, validation, true)) return f;
  if (!o.test.empty())
    if (Failure f = load(o.test, test)) return f;
  Failure f;
  if (!o.lambdas.empty()) {
    f = run_grid(o.lambdas, o.settings, train, validation, test, std::cout, m);
  } else {
    Learned l;
    f = learn(o.settings, train, test, &std::cout, l);
    m.lambda = o.settings.lambda;
    m.epochs = o.settings.epochs;
    m.examples = l.examples;
    m.bias = l.bias;
    m.weights = l.weights;
  }
  if (f) f.msg = "sorvex-fit: " + f.msg;
  return f;
}

// Returns whether the report reached standard output; says so on stderr when not.
bool report_written() {
  // Each line was flushed; a full disk or a closed pipe shows in the state.
  if (std::cout) return true;
  std::cerr << "ERROR: cannot write the report." << std::endl;
  return false;
}

int fail(const Failure &f) {
  std::cerr << f.msg << std::endl;
  return f.status;
}

}  // namespace

int main(int argc, char **argv) {
  fail_writes_to_closed_pipes();
  CommandLine c = read_command_line(argc, argv);
  if (c.action != CommandLine::fit) {
    bool help = c.action == CommandLine::help;
    std::cout << (help ? kHelp : version_line("sorvex-fit") + "\n");
    std::string reason;
    if (flush_standard_output(reason)) return exit_status::ok;
    return fail({exit_status::failure, std::string("sorvex-fit: cannot write the ") +
                                           (help ? "help text: " : "version: ") + reason});
  }
  std::cout << c.announced << std::flush;
  if (c.failure) return fail(c.failure);
  const FitOptions &o = c.options;

  // Made before the training, so that an unwritable place fails at once.
  remove_temporaries_on_signals();
  AtomicFile out(o.model);
  if (!out.create()) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model << ": " << out.failure()
              << std::endl;
    return exit_status::write_failed;
  }
  Model m;
  try {
    if (Failure f = train(o, m)) return fail(f);
  } catch (const std::bad_alloc &) {
    std::cerr << "ERROR: out of memory." << std::endl;
    return exit_status::failure;
  }
  if (!is_finite(m)) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model
              << ": the trained weights or bias are not finite (training diverged: the data"
                 " holds an infinity or a NaN, or lambda is too small for it)"
              << std::endl;
    return exit_status::write_failed;
  }
  std::FILE *f = out.stream();
  if (!f || !write_model(f, m) || !out.commit()) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model << ": " << out.failure()
              << std::endl;
    return exit_status::write_failed;
  }
  std::cout << "Model saved to " << o.model << "." << std::endl;
  return report_written() ? exit_status::ok : exit_status::failure;
}
