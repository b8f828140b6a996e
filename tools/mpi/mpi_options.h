// sorvex-fit-mpi's command line: sorvex-fit's option table (fit_options.h)
// with -test FILE and any number of training files (shards), the options it
// does not take refused by name, and the text -help prints.
#ifndef SORVEX_MPI_OPTIONS_H
#define SORVEX_MPI_OPTIONS_H

#include "fit_options.h"

namespace sorvex {

// Reads the command line into FitOptions (shards: the training files in
// order); the failures are worded as the program prints them.
FitCommandLine read_mpi_command_line(int argc, const char *const *argv);

extern const char kMpiHelp[];

}  // namespace sorvex

#endif
