#include "mpi_options.h"

#include <climits>
#include <cstdlib>
#include <sstream>

#include "clamped_int.h"
#include "exit_status.h"
#include "output_rule.h"

const char kMpiHelp[] =
    "Usage: mpirun -np P sorvex-fit-mpi [options] -model FILE TRAIN... [-test FILE]\n"
    "Trains sorvex-fit's linear SVM over P processes by iterative parameter\n"
    "mixing: each rank trains one pass on its own examples, then the ranks\n"
    "average weights and bias and start the next pass from the average.\n"
    "\n"
    "Several training files are shards: rank r reads shards r, r+P, ... One\n"
    "training file is read by every rank, which keeps the examples whose index i\n"
    "(from 0) has i mod P == r. All training files must be of one form.\n"
    "\n"
    "Options (any number of leading dashes names the same option):\n"
    " -model FILE       where rank 0 writes the model (required)\n"
    " -test FILE        evaluated after each epoch, split over the ranks by index\n"
    " -lambda <lambda>  regularisation constant, 0 < lambda < 10000 (default 0.0001)\n"
    " -epochs <epochs>  number of passes, 0 < epochs < 1000000 (default 5)\n"
    " --zero-based      LIBSVM text only: subtract 1 from every index\n"
    " -stream           hold no examples: each pass reads the rank's files again\n"
    "                   (the same model as without)\n"
    " -help             print this text and exit\n"
    " -version          print the version and exit\n"
    "\n"
    "The report (rank 0) gives per epoch the misclassification and cost over all\n"
    "ranks' examples. With P = 1 the model is sorvex-fit's, bit for bit.\n"
    "\n"
    "Exit status: 0 the model was saved; 10 a malformed command line (also a\n"
    "model FILE that is one of the files read, under any name or link), shards\n"
    "of different forms, a shard that cannot be opened; 1 an option out of\n"
    "range, a rank without examples, out of memory, a report that cannot be\n"
    "written (a full disk, a closed pipe: the model is saved then); 12 the model\n"
    "cannot be written; 13 a bad data file. A failing rank names itself and its\n"
    "shard; no model is written then.\n";

namespace {

Failure usage_error(const std::string &message) {
  return Failure(exit_status::usage,
                 "sorvex-fit-mpi: " + message + "\n(see sorvex-fit-mpi -help)");
}

Failure check_failed(const char *condition) {
  return Failure(exit_status::failure, std::string("sorvex-fit-mpi: check failed: ") + condition);
}

}  // namespace

MpiCommandLine read_mpi_command_line(int argc, const char *const *argv) {
  MpiCommandLine c;
  MpiOptions &o = c.options;
  std::ostringstream said;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (arg[0] != '-') {
      o.train.push_back(arg);
      continue;
    }
    const char *name = arg;
    while (*name == '-') name++;
    std::string opt = name;
    if (opt == "help") {
      c.action = MpiCommandLine::help;
      return c;
    }
    if (opt == "version") {
      c.action = MpiCommandLine::version;
      return c;
    }
    if (opt == "zero-based") {
      o.libsvm.index_shift = 1;
      continue;
    }
    if (opt == "stream") {
      o.stream = true;
      continue;
    }
    if (opt != "model" && opt != "test" && opt != "lambda" && opt != "epochs") {
      c.failure = usage_error(std::string("unknown option ") + arg);
      return c;
    }
    if (i + 1 >= argc) {
      c.failure = usage_error(std::string("option ") + arg + " needs a value");
      return c;
    }
    const char *value = argv[++i];
    if (opt == "model") {
      o.model = value;
    } else if (opt == "test") {
      o.test = value;
    } else if (opt == "lambda") {
      o.lambda = std::atof(value);
      said << "Using lambda=" << o.lambda << ".\n";
      if (!(o.lambda > 0 && o.lambda < 1e4)) {
        c.failure = check_failed("lambda>0 && lambda<1e4");
        break;
      }
    } else {
      o.epochs = clamped_int(value);
      said << "Going for " << o.epochs << " epochs.\n";
      if (!(o.epochs > 0 && o.epochs < 1e6)) {
        c.failure = check_failed("epochs>0 && epochs<1e6");
        break;
      }
    }
  }
  c.announced = said.str();
  if (c.failure) return c;
  if (o.train.empty()) c.failure = usage_error("no training file");
  else if (o.model.empty()) c.failure = usage_error("no -model FILE");
  // The model must not replace a file the job reads.
  std::vector<std::string> inputs = o.train;
  if (!o.test.empty()) inputs.push_back(o.test);
  if (!c.failure)
    if (Failure f = check_outputs(inputs, {o.model})) c.failure = usage_error(f.msg);
  o.announced = c.announced;
  return c;
}
