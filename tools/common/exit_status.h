// The exit statuses of the companion programs, one table for all of them: a
// status names a kind of failure, the same in every program that meets it.
#ifndef SORVEX_EXIT_STATUS_H
#define SORVEX_EXIT_STATUS_H

namespace sorvex {

namespace exit_status {

constexpr int ok = 0;
// Out of memory; a training run that cannot be made (a training set of one
// label or of more than 1000).
constexpr int failure = 1;
// A malformed command line: an unknown option, a value that is malformed or
// out of range, files that do not go together, an output that is an input.
constexpr int usage = 10;
// A model file that does not read.
constexpr int bad_model = 11;
// An output that cannot be created, written or renamed, standard output and
// the report included.
constexpr int write_failed = 12;
// A data file that does not read whole: a malformed line or record, corrupt
// compressed data, an empty file where examples are needed, a bad factors
// file.
constexpr int bad_data = 13;
// An input that is missing or cannot be opened or read.
constexpr int no_input = 14;

}  // namespace exit_status

}  // namespace sorvex

#endif
