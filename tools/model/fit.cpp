// sorvex-fit: trains as sorvex does, printing the same report, and saves the
// model to a file; with a list of lambdas it picks one on a validation set.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "check.h"
#include "lambda_grid.h"
#include "model_file.h"
#include "sorvex2.h"

namespace {

const int kWriteFailStatus = 12;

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
    "                       model; testfile, if named, is evaluated with it.\n"
    "                       Needs -validation and excludes -lambda.\n"
    " -validation FILE      the validation set of -lambdas (.dat.gz or .bin.gz)\n"
    " -help                 print this text and exit\n"
    "\n"
    "Without -lambdas the output is sorvex's report for the same options and\n"
    "files, then the line \"Model saved to FILE.\"\n"
    "\n"
    "Exit status: 0 the model was saved; 10 a malformed command line, a data\n"
    "file that cannot be opened or has neither ending; 1 a failed check (an\n"
    "option out of range, a label other than +1/-1, an empty training set), an\n"
    "empty validation set, or out of memory; 12 the model cannot be written\n"
    "(its directory is missing or not writable, the disk is full, or the\n"
    "trained weights are not finite): no file is left behind and an existing\n"
    "FILE stays as it was.\n";

[[noreturn]] void usage_error(const std::string &message) {
  std::cerr << "sorvex-fit: " << message << "\n(see sorvex-fit -help)" << std::endl;
  std::exit(kUserErrorStatus);
}

struct FitOptions {
  std::string model;
  std::string lambdas;
  std::string validation;
  bool has_lambda = false;
  std::vector<const char *> sorvex_args;  // what parse() reads
};

// Takes out the options of sorvex-fit and checks the command line's shape
// by sorvex's rules, so that parse() gets the rest and never has to print
// sorvex's usage text.
FitOptions take_options(int argc, const char **argv) {
  FitOptions o;
  o.sorvex_args.push_back(argv[0]);
  std::string train, test;
  for (int i = 1; i < argc;) {
    const char *arg = argv[i];
    if (arg[0] != '-') {
      if (train.empty())
        train = arg;
      else if (test.empty())
        test = arg;
      else
        usage_error(std::string("a third file name: ") + arg);
      o.sorvex_args.push_back(arg);
      i += 1;
      continue;
    }
    const char *name = arg;
    while (*name == '-') name++;
    std::string opt = name;
    if (opt == "help") {
      std::cout << kHelp;
      std::exit(0);
    }
    bool passed = opt == "lambda" || opt == "epochs" || opt == "maxtrain";
    if (!passed && opt != "model" && opt != "lambdas" && opt != "validation")
      usage_error(std::string("unknown option ") + arg);
    if (i + 1 >= argc) usage_error(std::string("option ") + arg + " needs a value");
    const char *value = argv[i + 1];
    if (passed) {
      o.sorvex_args.push_back(arg);
      o.sorvex_args.push_back(value);
      if (opt == "lambda") o.has_lambda = true;
    } else if (opt == "model") {
      o.model = value;
    } else if (opt == "lambdas") {
      o.lambdas = value;
    } else {
      o.validation = value;
    }
    i += 2;
  }
  if (train.empty()) usage_error("no training file");
  if (o.model.empty()) usage_error("no -model FILE");
  if (!o.lambdas.empty() && o.validation.empty()) usage_error("-lambdas needs -validation");
  if (o.lambdas.empty() && !o.validation.empty()) usage_error("-validation needs -lambdas");
  if (!o.lambdas.empty() && o.has_lambda) usage_error("-lambda and -lambdas exclude each other");
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  const char **args = const_cast<const char **>(argv);
  FitOptions o = take_options(argc, args);
  std::vector<double> grid;
  std::string error;
  if (!o.lambdas.empty() && !parse_lambdas(o.lambdas, grid, error)) usage_error(error);
  parse(static_cast<int>(o.sorvex_args.size()), o.sorvex_args.data());

  // Made before the training, so that an unwritable place fails at once.
  remove_temporaries_on_signals();
  AtomicFile out(o.model);
  if (!out.create()) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model << ": " << out.failure()
              << std::endl;
    return kWriteFailStatus;
  }
  Model m;
  try {
    if (!grid.empty()) {
      m = run_grid(grid, o.validation);
    } else {
      int examples;
      Sorvex s = train_and_report(examples);
      m.lambda = lambda;
      m.epochs = epochs;
      m.examples = examples;
      m.bias = s.bias_term();
      m.weights = s.weights();
    }
  } catch (const std::bad_alloc &) {
    std::cerr << "ERROR: out of memory." << std::endl;
    return sorvex::kCheckFailStatus;
  }
  if (!is_finite(m)) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model
              << ": the trained weights or bias are not finite (the data holds an infinity or"
                 " a NaN)"
              << std::endl;
    return kWriteFailStatus;
  }
  std::FILE *f = out.stream();
  if (!f || !write_model(f, m) || !out.commit()) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model << ": " << out.failure()
              << std::endl;
    return kWriteFailStatus;
  }
  std::cout << "Model saved to " << o.model << "." << std::endl;
  return report_written() ? 0 : sorvex::kCheckFailStatus;
}
