#include "mpi_options.h"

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

FitCommandLine read_mpi_command_line(int argc, const char *const *argv) {
  OptionForm form;
  form.program = "sorvex-fit-mpi";
  form.not_taken = {"lambdas", "v", "validation", "refit", "shuffle", "seed",
                    "threads", "cache", "q", "quiet", "tol"};
  form.shards = true;
  return read_learner_command_line(argc, argv, form);
}
