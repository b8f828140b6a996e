// How far a run of the training functions is: a function told as its
// learners end epochs and as each part of the run (a lambda, a fold, a class)
// is done; by default told nothing.
#ifndef SORVEX_PUBLIC_PROGRESS_H
#define SORVEX_PUBLIC_PROGRESS_H

#include <cstddef>
#include <functional>
#include <string>

namespace sorvex {

struct Progress {
  const char *stage = "";   // "cross-validation", "grid" or "training"
  size_t done = 0;          // the parts of the stage done
  size_t parts = 0;         // and all of them
  std::string part;         // the part just done ("lambda 0.001, fold 2 of 5"), else ""
  int epoch = 0;            // the epoch a learner has just ended, of
  int epochs = 0;           // the epochs it trains
  double seconds = 0;       // since the stage began, on the wall clock
};

// Called from one thread at a time, from the threads the run trains on.
using ProgressFunction = std::function<void(const Progress &)>;

// Sets the function every later run tells; an empty function: none.
void set_progress_function(ProgressFunction progress);

}  // namespace sorvex

#endif
