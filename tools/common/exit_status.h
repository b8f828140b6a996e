// The exit statuses of the companion programs, one table for all four. A
// status names a kind of failure; each program's --help says which it uses.
#ifndef SORVEX_EXIT_STATUS_H
#define SORVEX_EXIT_STATUS_H

namespace sorvex {

namespace exit_status {

constexpr int ok = 0;
// Out of memory, a failed check of the learner (as in sorvex); sorvex-gendata:
// an output that cannot be written.
constexpr int failure = 1;
// sorvex-convert: an input that cannot be read or holds a malformed line.
constexpr int convert_input = 3;
// sorvex-convert: an output that cannot be created, written or renamed.
constexpr int convert_output = 4;
// A malformed command line (all four programs, as sorvex's usage text);
// sorvex-fit and sorvex-predict: also a data or model file that cannot be
// opened.
constexpr int usage = 10;
// sorvex-predict: a model file that does not read.
constexpr int bad_model = 11;
// sorvex-fit and sorvex-predict: an output that cannot be written.
constexpr int write_failed = 12;
// sorvex-predict: a data file that does not read whole.
constexpr int bad_data = 13;

}  // namespace exit_status

}  // namespace sorvex

#endif
