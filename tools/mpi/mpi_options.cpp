/*
 * Turns the arguments of the parallel trainer into a FitCommandLine and holds the help text that
 * describes them. The parsing is left to the learner's common reader: a form filled in here gives
 * it the program's name, the options to refuse, the default solver and leave to take several
 * training files. Its result then goes through one more check, on scaling combined with -stream,
 * which concerns only a run that would train. The outcome, be it a fit, another action or a
 * failure, goes back to the caller in one value, and this code itself prints nothing.
 */
#include "mpi_options.h"

#include "exit_status.h"

namespace sorvex {

// A const array at namespace scope is local to its file unless it was first declared extern, so
// the header's declaration must stay included for other files to link to this text. The literals
// join into one string, and one that lacks its newline runs into the next. Option names, defaults,
// bounds and exit numbers are written out by hand: a change to them elsewhere has to be repeated
// here. To illustrate the dealing rule, with -np 3 and seven shards rank 0 reads shards 0, 3 and
// 6, and rank 1 reads shards 1 and 4.
const char kMpiHelp[] =
    "Usage: mpirun -np P sorvex-fit-mpi [options] -model FILE TRAIN... [-test FILE]\n"
    "Trains sorvex-fit's linear SVM over P processes by iterative parameter\n"
    "mixing: each rank trains one pass on its own examples, then the ranks\n"
    "average weights and bias and start the next pass from the average.\n"
    "\n"
    "Several training files are shards: rank r reads shards r, r+P, ... One\n"
    "training file is read by every rank, which keeps the examples whose index i\n"
    "(from 0) has i mod P == r. All training files must be of one form. The\n"
    "training set is the concatenation of the shards in the order given.\n"
    "\n"
    "Options (any number of leading dashes names the same option; they read and\n"
    "check as sorvex-fit's do):\n"
    " -model FILE         where rank 0 writes the model (required)\n"
    " -test FILE          evaluated after each epoch, split over the ranks by index\n"
    " -lambda <lambda>    regularisation constant, 0 < lambda < 10000 (default 0.0001)\n"
    " -epochs <epochs>    number of passes, 0 < epochs < 1000000 (default 5)\n"
    " -tol T              a learner stops after the epoch that changed its\n"
    "                     training cost (over all ranks) by less than T relative\n"
    "                     to the one before (T > 0): it trains and mixes no more;\n"
    "                     the run ends when all have stopped (-epochs the most)\n"
    " -solver sorvex      the learner: sorvex's, the only one over ranks (the\n"
    "                     default; sorvex-fit's asgd is refused here)\n"
    " -maxtrain <n>       train on the first n examples of the training set only:\n"
    "                     of the shards' concatenation, before they are dealt to\n"
    "                     the ranks (so n may leave later shards out; a rank left\n"
    "                     without examples fails the job)\n"
    " -loss NAME          hinge (default), logistic or squared-hinge, as sorvex-fit's\n"
    " -w LABEL:WEIGHT     scale the loss's step of every example of LABEL by WEIGHT\n"
    "                     (repeatable; other labels weigh 1), in every learner\n"
    " -balanced           weigh each label n / (K n_label), counted over all\n"
    "                     ranks' examples (before -maxtrain, as sorvex-fit counts)\n"
    " -scale              divide each feature by its largest absolute value over\n"
    "                     all ranks' training examples; the factors go in the model\n"
    " -load-scale FILE    the same with FILE's factors (every rank reads FILE)\n"
    " -scaled-with FILE   the data was divided by FILE's factors: stored only\n"
    "                     (none of these: the training set decides as in\n"
    "                     sorvex-fit, in one line; with -stream it is left as it is)\n"
    " -no-scale           never scale the features\n"
    " -resume MODEL       go on training MODEL's learners (the averaged state) for\n"
    "                     -epochs more, numbered on; lambda, class weights and the\n"
    "                     loss are MODEL's unless given; the data and options must\n"
    "                     match MODEL's as for sorvex-fit, else status 10 (every\n"
    "                     rank reads MODEL)\n"
    " -force              with -resume: go on despite such differences (not of\n"
    "                     the labels or the loss)\n"
    " --zero-based        LIBSVM text only: subtract 1 from every index\n"
    " -stream             hold no examples: each pass reads the rank's files again\n"
    "                     (the same model as without; no scaling)\n"
    " -h, -help, --help   print this text and exit\n"
    " -version            print the version and exit\n"
    "Not taken (a usage error names them): -lambdas, -v, -validation, -refit,\n"
    "-shuffle, -seed, -threads, -cache, -q, -quiet, -c, -progress,\n"
    "-probability.\n"
    "\n"
    "Held in memory (no -stream), a rank reads its files side by side and parses\n"
    "a sorvex form on threads, and scores its examples on threads: the machine's\n"
    "cores over the ranks on it (OMPI_COMM_WORLD_LOCAL_SIZE; else 1). Open MPI\n"
    "binds each of 1 or 2 ranks to one core: mpirun --bind-to none lets their\n"
    "threads run on the others.\n"
    "\n"
    "The report (rank 0) gives per epoch the misclassification and cost over all\n"
    "ranks' examples. With P = 1 the model is sorvex-fit's on the concatenation\n"
    "of the shards, bit for bit, for every option above; with more ranks the same\n"
    "command gives the same model on every run, and 5 epochs then 5 resumed give\n"
    "the model of 10 (not so with -tol).\n"
    "\n"
    "Exit status, as in every companion: 0 the model was saved; 10 a malformed\n"
    "command line (a value malformed or out of range, named with its option; also\n"
    "a model FILE that is one of the files read, under any name or link; an\n"
    "option it does not take; \"-\" as a shard; a -w label no example has; a\n"
    "-resume model that does not match), shards of different forms; 11 a -resume\n"
    "model that does not read; 12 the model or the report cannot be written (a\n"
    "full disk, a closed pipe: the model is saved when only the report failed);\n"
    "13 a bad data or factors file; 14 a shard, factors or -resume file that is\n"
    "missing or cannot be opened; 1 a rank without examples,\n"
    "out of memory. A failing rank names itself and its shard; no model is\n"
    "written then.\n";

FitCommandLine read_mpi_command_line(int argc, const char *const *argv) {
  // The form has to be complete before the reader is called, since the reader is given nothing
  // else that sets this program apart from sorvex-fit.
  OptionForm form;
  form.program = "sorvex-fit-mpi";
  // The names stand without dashes. The help text lists the same ones in its "Not taken"
  // paragraph, so an option that is added or dropped here must be added or dropped there as well.
  form.not_taken = {"lambdas", "v", "validation", "refit", "shuffle", "seed",
                    "threads", "cache", "q", "quiet", "c", "progress",
                    "probability"};
  form.shards = true;
  form.default_solver = Solver::sorvex;  // the ranks train sorvex's learner
  FitCommandLine c = read_learner_command_line(argc, argv, form);
  // A reference into c, not a copy. The check that follows runs only for a fit without a failure
  // so far: another action, such as printing the help, goes through whatever else the line holds,
  // and a failure the reader has found keeps its own message. For example, -stream with
  // -load-scale FILE is refused here, while -stream alone passes.
  const FitOptions &o = c.options;
  // A rank's streamed reads are not divided by factors: refused as a malformed
  // command line, before anything is printed.
  if (c.action == FitCommandLine::fit && !c.failure && o.stream &&
      (o.scale || !o.load_scale.empty() || !o.scaled_with.empty())) {
    // Whatever the reader gathered in announced is dropped, so that the refusal goes back without
    // it.
    c.announced.clear();
    // The message brings its own program prefix and the pointer to -help, because the header
    // promises failures worded as they are printed; a caller that added either would show it
    // twice.
    c.failure = Failure(exit_status::usage,
                        "sorvex-fit-mpi: -stream takes no scaling (-scale, -load-scale, "
                        "-scaled-with): scale the files with sorvex-convert --scale\n"
                        "(see sorvex-fit-mpi -help)");
  }
  return c;
}

}  // namespace sorvex
