// sorvex: trains a linear SVM by stochastic gradient descent and reports the
// training and test error after every epoch.
#include <csignal>

#include "sorvex2.h"

int main(int argc, char **argv) {
  // A closed pipe then fails the report's writes, which the run reports,
  // instead of SIGPIPE ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return run(argc, const_cast<const char **>(argv));
}
