// What sorvex-fit and sorvex-fit-mpi share around the library: their command
// line as Parameters, the library's failures in their words, the report on
// the standard streams, the model to resume and the model written at the end.
#ifndef SORVEX_FIT_PROGRAM_H
#define SORVEX_FIT_PROGRAM_H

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

// The library's lines on standard output (notes left out when quiet) and its
// warnings on standard error after "PROGRAM: ".
void print_on_standard_streams(const std::string &program, bool quiet);

// Reads the model of -resume into prior, its lambda lent to o unless -lambda
// is given; the failure in the program's words.
[[nodiscard]] Failure load_prior(const std::string &program, FitOptions &o, sorvex::Model &prior);

// Writes m into out (made before the training); the failure in the program's
// words, a model that is not finite told with diverged after its reason.
[[nodiscard]] Failure write_model(const std::string &program, AtomicFile &out,
                                  const sorvex::Model &m, const std::string &diverged);

// Says "Model saved to FILE." and returns the exit status: 0 when the whole
// report reached standard output, else 1 after saying so on stderr.
int say_saved(const std::string &path);

// Says f on stderr and returns its status.
int fail(const Failure &f);

}  // namespace sorvex

#endif
