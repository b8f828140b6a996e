// sorvex-predict: applies a model saved by sorvex-fit to a data set, reading
// it one example at a time, and reports misclassification and cost as
// sorvex's evaluation pass does; -o writes one prediction per example.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "atomic_file.h"
#include "check.h"
#include "example_stream.h"
#include "model_file.h"
#include "prediction.h"
#include "sorvex2.h"

namespace {

// kHelp lists these numbers for the user, so a change here must be made there too.
const int kBadModelStatus = 11;
const int kWriteFailStatus = 12;
const int kBadDataStatus = 13;

const char kHelp[] =
    "Usage: sorvex-predict [options] model data\n"
    "Applies a model saved by sorvex-fit to the examples of data (.dat.gz or\n"
    ".bin.gz, the form told by the name's ending), reading one example at a\n"
    "time. Prints \"Read P+N=T examples.\" (labels +1 and -1), then, when there\n"
    "is an example, \"Misclassification: X%.\" and \"Cost: C.\" exactly as\n"
    "sorvex's evaluation lines (4 and 12 significant digits; the cost is the\n"
    "model's objective: mean hinge loss plus lambda/2 w.w). Features beyond the\n"
    "model's dimension contribute nothing, as in sorvex.\n"
    "\n"
    "Options (any number of leading dashes names the same option):\n"
    " -o OUT     write one line per example, in input order: the predicted\n"
    "            label (+1 when w.x + b > 0, else -1), a space, and w.x + b in\n"
    "            the shortest text that reads back as the same double. OUT is\n"
    "            written under a temporary name beside it and renamed at the end.\n"
    " -help      print this text and exit\n"
    "\n"
    "Exit status: 0 success; 10 a malformed command line, a model or data file\n"
    "that cannot be opened, a data name with neither ending; 11 a bad model\n"
    "file (reported as FILE:LINE: reason); 12 OUT cannot be written; 13 a bad\n"
    "data file (a record that does not read whole, a label other than +1/-1,\n"
    "corrupt compressed data; reported as FILE:LINE: reason, or FILE: record\n"
    "N: reason for .bin.gz); 1 out of memory. On any failure OUT is not\n"
    "created and an existing OUT stays as it was.\n";

// std::exit does not unwind the stack, so main's locals are not destroyed on this path. As the
// call does not return, callers need no code after it.
[[noreturn]] void fail(int status, const std::string &message) {
  std::cerr << "sorvex-predict: " << message << std::endl;
  std::exit(status);
}

[[noreturn]] void usage_error(const std::string &message) {
  fail(kUserErrorStatus, message + "\n(see sorvex-predict -help)");
}

}  // namespace

int main(int argc, char **argv) {
  std::string model_path, data_path, out_path;
  for (int i = 1; i < argc;) {
    std::string arg = argv[i];
    // An empty string marks a path as not given yet, so an empty argument must not be stored as
    // one.
    if (arg.empty()) usage_error("an empty file name");
    // The first plain name is the model and the second the data; options may stand before, between
    // or after them.
    if (arg[0] != '-') {
      if (model_path.empty())
        model_path = arg;
      else if (data_path.empty())
        data_path = arg;
      else
        usage_error("a third file name: " + arg);
      i += 1;
      continue;
    }
    // For an argument of dashes alone find_first_not_of gives npos; min turns that into the size,
    // so substr yields an empty option, refused below as unknown, instead of throwing. For "--o"
    // the index is 2 and opt is "o".
    std::string opt = arg.substr(std::min(arg.find_first_not_of('-'), arg.size()));
    // Help acts as soon as it is met: mistakes after it go unseen, while one before it has already
    // ended the run.
    if (opt == "help") {
      std::cout << kHelp;
      return 0;
    }
    if (opt != "o") usage_error("unknown option " + arg);
    // The value may begin with a dash, but not be empty, since an empty out_path means that no -o
    // was given. When -o is repeated the last value wins.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') usage_error("option " + arg + " needs a value");
    out_path = argv[i + 1];
    i += 2;
  }
  // Names fill model_path first, so an empty data_path covers both missing names.
  if (data_path.empty()) usage_error(model_path.empty() ? "no model file" : "no data file");

  try {
    Model m;
    std::string error;
    // The failing cases need no break because fail does not return.
    switch (load_model(model_path, m, error)) {
      case ModelLoad::ok:
        break;
      case ModelLoad::cannot_open:
        fail(kUserErrorStatus, error);
      case ModelLoad::bad:
        fail(kBadModelStatus, error);
    }
    std::unique_ptr<ExampleStream> data = open_examples(data_path, error);
    if (!data) fail(kUserErrorStatus, error);
    AtomicFile out(out_path);
    std::FILE *lines = nullptr;
    // The output is created only after the model and the data have opened, so a failure of either
    // comes before any output exists. Without -o, lines stays null, which also skips the commit
    // below.
    if (!out_path.empty()) {
      remove_temporaries_on_signals();
      if (!out.create() || !(lines = out.stream()))
        fail(kWriteFailStatus, "cannot write " + out_path + ": " + out.failure());
    }
    Prediction p = predict(*data, m.weights, m.bias, lines);
    // Bad data ends the run before commit() is reached, so the predictions made so far do not
    // replace OUT.
    if (p.stop == Prediction::bad_data) fail(kBadDataStatus, data->error());
    if (p.stop == Prediction::write_failed) out.close();  // takes over the stream's error
    // The short circuit keeps commit() from running after a failed write. The summary is printed
    // only once this has passed.
    if (p.stop == Prediction::write_failed || (lines && !out.commit()))
      fail(kWriteFailStatus, "cannot write " + out_path + ": " + out.failure());

    const Evaluation &e = p.evaluation;
    std::cout << "Read " << p.positives << "+" << p.negatives << "=" << e.examples << " examples."
              << std::endl;
    // Both figures divide by the number of examples, so an empty data set gets only the count
    // line.
    if (e.examples > 0)
      print_evaluation(std::cout, "", e.misclassification(),
                       e.cost(m.lambda, dot(m.weights, m.weights)));
  } catch (const std::bad_alloc &) {
    fail(sorvex::kCheckFailStatus, "out of memory");
  }
  return 0;
}
