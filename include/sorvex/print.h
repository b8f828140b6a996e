// Where the library's lines go: a function given each line (or the pieces of
// one) as it is made, in place of an output stream; by default nowhere.
#ifndef SORVEX_PUBLIC_PRINT_H
#define SORVEX_PUBLIC_PRINT_H

#include <functional>
#include <string>

namespace sorvex {

enum class Channel {
  note,     // what a run announces (data read, labels, weights, scaling)
  report,   // the training report and its evaluations
  warning,  // what the caller should know of the data or the schedule
};

// Returns false when the text could not be taken (a closed pipe): a run then
// stops after the epoch it was reporting. Called from one thread at a time.
using PrintFunction = std::function<bool(Channel, const std::string &text)>;

// Sets where the lines go for every later call; an empty function: nowhere.
void set_print_function(PrintFunction print);

}  // namespace sorvex

#endif
