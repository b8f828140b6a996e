// A data set held in memory for the learner: its examples, their labels as
// written, the sorted distinct labels and each example's class, read once from
// any form the tools read, with the lines sorvex's loader prints.
#ifndef SORVEX_DATA_SET_H
#define SORVEX_DATA_SET_H

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "held_examples.h"
#include "libsvm_parser.h"
#include "vectors.h"

namespace sorvex {

struct DataSet {
  std::string source;  // the file it was read from, for messages
  // The examples, in one contiguous store of pairs or chosen from one that
  // other data sets share; its labels are those of y.
  HeldExamples x;
  std::vector<double> y;       // the labels as written; +1 or -1 in a sorvex form
  std::vector<double> labels;  // the distinct labels of y, ascending
  // Example i's label as a place in the training set's labels (its own, as
  // loaded), -1 when it is not among them.
  std::vector<int> classes;
  int dim = 0;  // one past the largest index of any example
  long long positives = 0;  // examples labelled above 0
  long long negatives = 0;
  bool sorvex_form = false;  // read from .dat.gz or .bin.gz, whose labels are +1 and -1
};

// Reads the file at path into data in the form its name calls for: a sorvex
// form (.dat.gz, .bin.gz) as sorvex's loader reads it, any other name as
// LIBSVM text read with syntax (its index shift; the labels are taken as
// written). Writes "Loading PATH." before and after it "Read P+N=T
// examples." when every label is +1 or -1, else "Read T examples.", on
// report. Fails with exit_status::no_input when the file cannot be opened
// ("cannot open PATH: reason"), and with exit_status::bad_data and the stream's
// "file:line: reason" when a record does not read whole.
// A sorvex form is parsed on up to `threads` threads, with the same vectors,
// lines and messages for any number.
Failure load_data_set(const std::string &path, const LibsvmSyntax &syntax, std::ostream &report,
                      DataSet &data, unsigned threads = 1);
// The same with LIBSVM indices as written.
Failure load_data_set(const std::string &path, std::ostream &report, DataSet &data);

// Sets data.classes by the training set's labels: a label's place among
// them, -1 for a label not there. The +1 and -1 of a sorvex form stand for
// the larger and the smaller of two labels, as sorvex-convert maps them; with
// more than two labels such a file is a usage failure, since +1 and -1 cannot
// tell the classes apart.
Failure match_classes(const std::vector<double> &labels, DataSet &data);

// The labels of data not among the training set's labels after
// match_classes, each with its count of examples, ascending.
std::vector<std::pair<double, long long>> unknown_labels(const DataSet &data);

// The examples of each class, by place in data.labels.
std::vector<long long> class_counts(const DataSet &data);

// Puts the examples in the order in which sorvex-convert --shuffle --seed
// seed writes them (the order of its output file). The examples stay where
// they are, taken in the new order.
void shuffle_examples(DataSet &data, uint64_t seed);

// The shortest text that reads back as the label.
std::string label_text(double label);

}  // namespace sorvex

#endif
