// sorvex: trains a linear SVM by stochastic gradient descent and reports the
// training and test error after every epoch.
#include "sorvex2.h"

int main(int argc, char **argv) { return run(argc, const_cast<const char **>(argv)); }
