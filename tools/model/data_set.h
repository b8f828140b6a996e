// A data set held in memory for the learner: its examples, labels and
// dimension, read from a sorvex-form file through the example stream, with
// the lines sorvex's loader prints.
#ifndef SORVEX_DATA_SET_H
#define SORVEX_DATA_SET_H

#include <string>
#include <vector>

#include "failure.h"
#include "vectors.h"

struct DataSet {
  std::string source;     // the file it was read from, for messages
  std::vector<SVector> x;
  std::vector<double> y;  // +1 or -1
  int dim = 0;            // one past the largest index of any example
  long long positives = 0;
  long long negatives = 0;
};

// Reads the file at path, which must be named as a sorvex form (.dat.gz or
// .bin.gz), into data, writing "Loading PATH." before and "Read P+N=T
// examples." after on report. Fails with exit_status::usage when the file
// cannot be opened ("cannot open PATH.") or has neither name ("filename
// should end with .bin.gz or .dat.gz"), checked in that order, and with
// exit_status::bad_data and the stream's "file:line: reason" when a record
// does not read whole.
Failure load_data_set(const std::string &path, std::ostream &report, DataSet &data);

#endif
