// What sorvex-fit and sorvex-fit-mpi share around the library: their command
// line as Parameters, the library's failures in their words, the report's
// lines handed to the program's writers, the model to resume and written.
#ifndef SORVEX_FIT_PROGRAM_H
#define SORVEX_FIT_PROGRAM_H

#include <functional>
#include <string>

#include "atomic_file.h"
#include "fit_options.h"
#include "sorvex/sorvex.h"

namespace sorvex {

// The parameters o gives the library.
sorvex::Parameters parameters_of(const FitOptions &o);

// A library failure as the program prints it: "ERROR: reason" for a data
// file that cannot be opened, else "PROGRAM: " and the reason after the
// option it concerns, with a pointer to the help where it is a usage slip.
std::string worded(const std::string &program, const Failure &f);

// Where a program's lines go, the writers its main owns: report takes text
// for standard output (false once it could not go out whole), message a line
// for standard error, its newline left to the writer.
struct ProgramOutput {
  std::function<bool(const std::string &)> report;
  std::function<void(const std::string &)> message;
};

// The library's lines as the program writes them: notes and the report to
// out.report (notes left out when quiet), warnings to out.message after
// "PROGRAM: ".
sorvex::PrintFunction program_print_function(const std::string &program, bool quiet,
                                             const ProgramOutput &out);

// The library's text with the options the programs give its parameters by
// named where it names the parameters ("raise epochs" as "raise -epochs").
std::string with_option_names(std::string text);

// -c C: loads train, sets o's lambda to 1 / (C n), n the examples the
// passes run over, and says so in said; the failure in the program's words
// (a lambda out of range as the check of -lambda fails).
[[nodiscard]] Failure lambda_of_cost(const std::string &program, FitOptions &o,
                                     sorvex::Problem &train, std::string &said);

// Reads the model of -resume into prior, its lambda and loss lent to o unless
// -lambda or -loss is given, and its scaling unless a scaling option is; the
// failure in the program's words.
[[nodiscard]] Failure load_prior(const std::string &program, FitOptions &o, sorvex::Model &prior);

// Writes m into out (made before the training); the failure in the program's
// words, a model that is not finite told with diverged after its reason.
[[nodiscard]] Failure write_model(const std::string &program, AtomicFile &out,
                                  const sorvex::Model &m, const std::string &diverged);

// Says "Model saved to FILE." and returns the exit status: 0 when the whole
// report went out, else 12 (a write failure) after saying so as a message.
int say_saved(const std::string &path, const ProgramOutput &out);

// Says f as a message and returns its status.
int fail(const Failure &f, const ProgramOutput &out);

}  // namespace sorvex

#endif
