/*
 * Reads a whole sorvex-form file into memory in one pass of the example stream, keeping every
 * example with its label while the sign counts and the dimension grow. A stream that ends and one
 * that fails both stop the loop, so the stream's error is what tells them apart afterwards.
 */
#include "data_set.h"

#include <memory>
#include <ostream>

#include "example_stream.h"
#include "exit_status.h"
#include "gzstream.h"
#include "libsvm_parser.h"

namespace {

// Whether sorvex's loader would open path: its own gzip stream decides.
bool opens(const std::string &path) {
  igzstream f;
  f.open(path.c_str(), std::ios::in);
  return f.good();
}

Failure cannot_open(const std::string &path) {
  return Failure(exit_status::usage, "cannot open " + path + ".");
}

}  // namespace

Failure load_data_set(const std::string &path, std::ostream &report, DataSet &data) {
  report << "Loading " << path << "." << std::endl;
  data = DataSet();
  data.source = path;
  if (!names_sorvex_form(path)) {
    if (!opens(path)) return cannot_open(path);
    return Failure(exit_status::usage, "filename should end with .bin.gz or .dat.gz");
  }
  std::string error;
  std::unique_ptr<ExampleStream> in = open_examples(path, LibsvmSyntax(), error);
  if (!in) return cannot_open(path);
  for (;;) {
    // A vector of its own for each example: the data set keeps it.
    SVector x;
    double y;
    if (!in->next(y, x)) break;
    data.x.push_back(x);
    data.y.push_back(y);
    // Whatever is not above 0 counts as negative, a label of 0 included.
    if (y > 0)
      data.positives += 1;
    else
      data.negatives += 1;
    if (x.size() > data.dim) data.dim = x.size();
  }
  // On this failure data still holds the examples read before the bad record.
  if (!in->error().empty()) return Failure(exit_status::bad_data, in->error());
  report << "Read " << data.positives << "+" << data.negatives << "="
         << data.positives + data.negatives << " examples." << std::endl;
  return Failure();
}
