// sorvex-fit-mpi's command line: sorvex-fit's learner options, -model, -test
// and any number of training files (shards), read into options as values,
// and the text -help prints.
#ifndef SORVEX_MPI_OPTIONS_H
#define SORVEX_MPI_OPTIONS_H

#include <string>
#include <vector>

#include "failure.h"
#include "libsvm_parser.h"

struct MpiOptions {
  std::vector<std::string> train;  // one file split by index, or shards
  std::string test;                // empty: none
  std::string model;
  double lambda = 1e-4;
  int epochs = 5;
  LibsvmSyntax libsvm;  // --zero-based: index_shift 1
  bool stream = false;  // -stream: each pass reads the rank's files again
  std::string announced;  // "Using lambda=..." and "Going for N epochs." as sorvex-fit says them
};

struct MpiCommandLine {
  enum Action { fit, help, version } action = fit;
  MpiOptions options;
  std::string announced;  // the lines up to a value out of range
  Failure failure;
};

// Reads the command line (any number of leading dashes names an option);
// the failures are worded as the program prints them.
MpiCommandLine read_mpi_command_line(int argc, const char *const *argv);

extern const char kMpiHelp[];

#endif
