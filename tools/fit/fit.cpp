// sorvex-fit: trains as sorvex does, printing the same report, and saves the
// model to a file; with more than two labels it trains one learner per label
// against the rest, and with a list of lambdas it picks one on a validation
// set.
#include <unistd.h>

#include <iostream>
#include <new>
#include <string>

#include "atomic_file.h"
#include "exit_status.h"
#include "fit_options.h"
#include "fit_program.h"
#include "fit_progress.h"
#include "heap_policy.h"
#include "sorvex/sorvex.h"
#include "standard_output.h"
#include "standard_streams.h"
#include "training_notes.h"
#include "version_line.h"

namespace sorvex {

namespace {

const char kProgram[] = "sorvex-fit";

FitProgress progress(kProgram);
// The report and messages, written around the progress line.
const ProgramOutput kStandardStreams = with_progress(standard_streams(), progress);

int fail(const Failure &f) { return sorvex::fail(f, kStandardStreams); }

// The run the options ask for: in memory or streamed, a grid or one lambda,
// from scratch or resumed; sets m to the model to save.
Failure train(FitOptions o, const sorvex::Model *prior, sorvex::Model &m) {
  sorvex::Problem train = sorvex::Problem::file(o.train, o.libsvm);
  if (o.cost > 0) {
    std::string said;
    Failure f = lambda_of_cost(kProgram, o, train, said);
    if (!o.quiet) kStandardStreams.report(said);
    if (f) return f;
  }
  sorvex::Parameters p = parameters_of(o);
  sorvex::Problem test = sorvex::Problem::file(o.test, o.libsvm);
  sorvex::Problem validation = sorvex::Problem::file(o.validation, o.libsvm);
  sorvex::Evaluated others;
  if (!o.test.empty()) others.test = &test;
  if (!o.validation.empty()) others.validation = &validation;
  Failure f;
  if (o.stream)
    f = sorvex::train_streamed(train, p, m, others, prior, o.force);
  else if (prior)
    f = sorvex::resume(*prior, train, p, m, others, o.force);
  else if (!p.lambdas.empty() || p.auto_lambdas)
    f = sorvex::cross_validate(train, p, m, others);
  else
    f = sorvex::train(train, p, m, others);
  if (f) f.msg = worded(kProgram, f);
  return f;
}

}  // namespace

}  // namespace sorvex

using namespace sorvex;

int main(int argc, char **argv) {
  map_large_blocks_apart();
  fail_writes_to_closed_pipes();
  FitCommandLine c = read_fit_command_line(argc, argv);
  if (c.action != FitCommandLine::fit) {
    bool help = c.action == FitCommandLine::help;
    std::string reason;
    if (write_standard_output(help ? std::string(kFitHelp) + "\n" + training_notes()
                                   : version_line(kProgram) + "\n",
                              reason))
      return exit_status::ok;
    return fail({exit_status::write_failed, std::string("sorvex-fit: cannot write the ") +
                                                (help ? "help text: " : "version: ") + reason});
  }
  if (!c.options.quiet) std::cout << c.announced << std::flush;
  if (c.failure) return fail(c.failure);
  FitOptions o = c.options;
  sorvex::set_print_function(program_print_function(kProgram, o.quiet, kStandardStreams));
  ProgressMode shown = progress_mode(o.quiet, o.progress, isatty(2) != 0);
  if (shown != ProgressMode::off) {
    progress.start(shown);
    sorvex::set_progress_function([](const sorvex::Progress &p) { progress.tell(p); });
  }

  // Made before the training, so that an unwritable place fails at once.
  remove_temporaries_on_signals();
  AtomicFile out(o.model);
  if (!out.create()) {
    std::cerr << "sorvex-fit: cannot write the model " << o.model << ": " << out.failure()
              << std::endl;
    return exit_status::write_failed;
  }
  sorvex::Model m, prior;
  if (!o.resume.empty())
    if (Failure f = load_prior(kProgram, o, prior)) return fail(f);
  try {
    if (Failure f = train(o, o.resume.empty() ? nullptr : &prior, m)) return fail(f);
  } catch (const std::bad_alloc &) {
    return fail({exit_status::failure, "ERROR: out of memory."});
  }
  if (Failure f = write_model(kProgram, out, m,
                              " (training diverged: the data holds an infinity or a NaN, or "
                              "lambda is too small for it)"))
    return fail(f);
  return say_saved(o.model, kStandardStreams);
}
