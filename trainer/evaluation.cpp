/*
 * Prints the two result lines of an evaluation, each flushed and each setting its own precision.
 */
#include "evaluation.h"

#include <iomanip>

void print_evaluation(std::ostream &o, const char *prefix, double misclassification, double cost) {
  o << prefix << std::setprecision(4) << "Misclassification: " << misclassification << "%."
    << std::endl;
  o << prefix << std::setprecision(12) << "Cost: " << cost << "." << std::endl;
}
