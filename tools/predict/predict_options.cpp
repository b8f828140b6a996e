/*
 * Turns sorvex-predict's argument list into a PredictOptions and holds the text that help prints.
 * One loop walks the arguments, filing bare words as the model and then the second file name, and
 * storing each option's value as it comes. Checks that depend on several arguments wait until the
 * loop ends, because options and file names may come in any order. An export run then branches to
 * its own check, which reinterprets the second name as the output. The first problem found ends
 * the parse as a usage failure.
 */
#include "predict_options.h"

#include <cmath>

#include "command_line.h"
#include "data_form.h"
#include "exit_status.h"
#include "libsvm_parser.h"
#include "output_rule.h"
#include "printable.h"

namespace sorvex {

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// would otherwise be local to this file. The adjacent literals join into one string, so each line
// carries its own \n. The text states option names, defaults and exit codes by hand, so a change
// to the parser below has to be made here too.
const char kPredictHelp[] =
    "Usage: sorvex-predict [options] model data\n"
    "       sorvex-predict -export liblinear|onnx [--zero-based] model out\n"
    "       (data \"-\": standard input, read once, as LIBSVM text)\n"
    "Applies a model saved by sorvex-fit to the examples of data, reading one\n"
    "example at a time. A data name ending in .dat.gz or .bin.gz is read in that\n"
    "sorvex form; any other name is LIBSVM/svmlight text; either plain or\n"
    "compressed by gzip, bzip2, xz or zstd (told by its content), read as\n"
    "sorvex-convert reads it. Features beyond the model's\n"
    "dimension contribute nothing, as in sorvex.\n"
    "\n"
    "A model of the labels -1 and +1 (any version 1 model, and sorvex-fit's on\n"
    "+1/-1 data) prints \"Read P+N=T examples.\", then, when there is an example,\n"
    "\"Misclassification: X%.\" and \"Cost: C.\" exactly as sorvex's evaluation\n"
    "lines (4 and 12 significant digits; the cost is the model's objective: mean\n"
    "loss, of the loss the model records, plus lambda/2 w.w). A model of other\n"
    "labels prints \"Read T examples.\" and the misclassification over all\n"
    "labels: of two labels the larger is predicted when w.x + b > 0, and\n"
    "\"Cost: C.\" follows; of more, the label whose learner gives the largest\n"
    "w.x + b (ties: the smaller label), and a table per label (examples, errors,\n"
    "precision, recall) and the confusion matrix follow (up to 30 labels). The\n"
    "data's labels are then read as written and matched to the model's; a label\n"
    "the model does not know is counted as an error and named once, with its\n"
    "count, on stderr. A sorvex form's +1 and -1 stand for the larger and the\n"
    "smaller of two labels.\n"
    "\n"
    "Options (any number of leading dashes names the same option):\n"
    " -o OUT        write a header line naming the columns (\"label\", then each\n"
    "               learner's class: \"label +1\" for a model of -1 and +1, the\n"
    "               larger label of two others, every label of more), then one\n"
    "               line per example, in input order: the predicted label (+1\n"
    "               when w.x + b > 0, else -1, for a model of -1 and +1; else the\n"
    "               label as its shortest number), then each decision value\n"
    "               w.x + b (one per learner) after a space, in the shortest text\n"
    "               that reads back as the same double. OUT is written under a\n"
    "               temporary name beside it and renamed at the end (a device or\n"
    "               FIFO in place); it may not be model or data. -o - writes the\n"
    "               lines on standard output as they come, and the report goes\n"
    "               to standard error.\n"
    " -no-header    leave out OUT's header line: the lines alone, as before\n"
    " -threads N    decompress, parse and score on N threads (default: the cores\n"
    "               available); the report and the lines are the same for any N\n"
    " --zero-based  LIBSVM text only: subtract 1 from every index, as\n"
    "               sorvex-convert --zero-based does. Indices are otherwise taken\n"
    "               as written; give it exactly when the training data was\n"
    "               converted with it, so that the indices agree with the model's.\n"
    " --positive L  LIBSVM text and a model of -1 and +1 only: class L is +1 and\n"
    "               every other label -1, as in sorvex-convert. Without it the\n"
    "               labels for such a model must be -1, 0 or +1 (0 and -1 become\n"
    "               -1): the examples are read one at a time, so the labels\n"
    "               cannot all be looked at first, and any other label is an\n"
    "               error.\n"
    " -export F     write the model for another tool to the file named where the\n"
    "               data would be, and read no data: F liblinear, LIBLINEAR's\n"
    "               text model (liblinear-predict gives the same labels; index j\n"
    "               is its feature j, or j + 1 with --zero-based; bias 1, the\n"
    "               bias's weight last; C = 1/(lambda n) noted after the\n"
    "               weights); F onnx, an ONNX ai.onnx.ml LinearClassifier over a\n"
    "               dense float input of the model's dimension (column j is\n"
    "               feature j; outputs label and one score per label). The\n"
    "               scale factors are folded into the weights.\n"
    " -q, --quiet   print only the line \"Misclassification: X%.\" (with -export:\n"
    "               nothing)\n"
    " -h, -help     print this text and exit\n"
    " -version      print the version, and the decompression libraries', and exit\n"
    "\n"
    "Exit status, as in every companion: 0 success; 10 a malformed command line\n"
    "(an unknown option, a bad value, --positive for a model of other labels, a\n"
    "sorvex form for a model of more than two labels, OUT the model or the data\n"
    "file, a model the -export format cannot hold); 11 a bad model file (reported\n"
    "as FILE:LINE: reason); 12 OUT, -export's file or the report cannot be\n"
    "written (a full disk, a closed pipe: when the report fails, OUT is\n"
    "written); 13 a bad data file (an empty one, a record that does not\n"
    "read whole, a label other than +1/-1 in .dat.gz, a LIBSVM line\n"
    "sorvex-convert would refuse or, for a model of -1 and +1, a label other than\n"
    "-1/0/+1 without --positive, a line longer than 256 MiB, corrupt compressed\n"
    "data or data after it that starts no other member, stream or frame; reported\n"
    "as FILE:LINE: reason, or FILE: record N: reason for .bin.gz); 14 a model or\n"
    "data file that is missing or cannot be opened (with the system's reason); 1\n"
    "out of memory. On a failure before the report, OUT is not created and an\n"
    "existing OUT stays as it was.\n";

namespace {

// Gives every command-line error the same exit status, so callers supply only the message.
Failure usage(const std::string &message) { return {exit_status::usage, message}; }

// The command line of -export: MODEL and OUT, named where data and -o would
// be; of the LIBSVM options only --zero-based, for LIBLINEAR.
Failure check_export(const std::string &export_option, const std::string &libsvm_option,
                     PredictOptions &o) {
  // An empty data_path means fewer than two names were given: "-export onnx" alone reports no
  // model file, while "-export onnx m" has its model and reports that "-export onnx" needs a file
  // to write.
  if (o.data_path.empty())
    return usage(o.model_path.empty() ? "no model file" : export_option + " needs a file to write");
  if (!o.out_path.empty()) return usage("-o does not go with " + export_option);
  if (o.libsvm.has_positive) return usage("--positive does not go with " + export_option);
  // The --positive case has already returned, so libsvm_option can only hold the user's spelling
  // of --zero-based here, and the message quotes it as typed.
  if (o.libsvm.zero_based && o.export_format != ExportFormat::liblinear)
    return usage(libsvm_option + " does not go with " + export_option);
  // The loop filed the second name as data before it could know that -export was given. Moving it
  // and clearing data_path leaves an export run with no data file named.
  o.export_path = o.data_path;
  o.data_path.clear();
  // The model is the only input of an export, so it is the only file the output is checked
  // against.
  return check_outputs({o.model_path}, {o.export_path});
}

}  // namespace

// Fills o as it goes, so after a failure o holds whatever was read before the error. A repeated
// option overwrites its earlier value; a repeated file name does not, since a third name is an
// error.
Failure parse_predict_command_line(int argc, char **argv, PredictOptions &o) {
  std::string libsvm_option;  // the first LIBSVM-only option given
  std::string export_option;  // -export as given
  for (int i = 1; i < argc;) {
    std::string arg = argv[i];
    if (arg.empty()) return usage("an empty file name");
    // A lone "-" counts as a file name, not an option, so that standard input can be given as
    // data.
    if (arg[0] != '-' || arg == "-") {
      if (o.model_path.empty())
        o.model_path = arg;
      else if (o.data_path.empty())
        o.data_path = arg;
      else
        return usage("a third file name: " + arg);
      i += 1;
      continue;
    }
    // Strips all leading dashes, so -quiet and --quiet compare alike. For an argument of dashes
    // only, find_first_not_of returns npos, which min brings down to the size; substr then yields
    // an empty name instead of throwing.
    std::string opt = arg.substr(std::min(arg.find_first_not_of('-'), arg.size()));
    // Help and version end the parse at once with success, so nothing after them is read and none
    // of the closing checks run. An error earlier on the line still wins: three file names before
    // -help fail on the third.
    if (CommandLine::Stop stop = stop_option(option_name(arg))) {
      (stop == CommandLine::help ? o.help : o.version) = true;
      return {};
    }
    if (opt == "q" || opt == "quiet") {
      o.quiet = true;
      i += 1;
      continue;
    }
    if (opt == "no-header") {
      o.header = false;
      i += 1;
      continue;
    }
    if (opt == "zero-based") {
      o.libsvm.zero_based = true;
      if (libsvm_option.empty()) libsvm_option = arg;
      i += 1;
      continue;
    }
    // Every option left takes a value. Testing the name before looking for the value makes a
    // misspelt last option report as unknown rather than as lacking a value.
    if (opt != "o" && opt != "positive" && opt != "threads" && opt != "export")
      return usage("unknown option " + printable(arg));
    // The bounds test comes first, so argv[i + 1] is read only when it exists. The value is taken
    // even when it starts with a dash, which is what lets "-o -" and "--positive -1" work.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage("option " + arg + " needs a value");
    std::string value = argv[i + 1];
    i += 2;
    if (opt == "o") {
      o.out_path = value;
      continue;
    }
    if (opt == "export") {
      if (!parse_export_format(value, o.export_format))
        return usage("bad value '" + printable(value) + "' for " + arg +
                     ": expected liblinear or onnx");
      o.exporting = true;
      // Keeps the option with its format, such as "-export onnx", for the messages of
      // check_export.
      export_option = arg + " " + value;
      continue;
    }
    if (opt == "threads") {
      std::string error;
      if (!parse_threads(value, o.threads, error)) return usage(error);
      continue;
    }
    const char *b = value.data(), *e = b + value.size();
    const char *p = parse_libsvm_number(b, e, o.libsvm.positive);
    // The number must use up the whole value, so "1x" is refused, and infinities and NaN are
    // refused as class labels.
    if (p != e || !std::isfinite(o.libsvm.positive))
      return usage("bad value '" + printable(value) + "' for " + arg + ": expected a number");
    o.libsvm.has_positive = true;
    // Only the first LIBSVM option is kept, as it serves just to name one in a message; being
    // non-empty also records that one was given.
    if (libsvm_option.empty()) libsvm_option = arg;
  }
  // Must come before the data checks: here the second name is an output, so the rules for data
  // files do not apply to it.
  if (o.exporting) return check_export(export_option, libsvm_option, o);
  if (o.data_path.empty()) return usage(o.model_path.empty() ? "no model file" : "no data file");
  if (o.model_path == "-")
    return usage("the model is a file: '-' (standard input) names the data only");
  // Waits until the loop is done because the option may stand before or after the data name. For
  // example, "--zero-based m x.dat.gz" is refused here, once both are known.
  if (!libsvm_option.empty() && names_sorvex_form(o.data_path))
    return usage(libsvm_option + " applies to LIBSVM text; " + o.data_path +
                 " is in a sorvex form");
  // Both inputs are passed, so that OUT is checked against the model as well as the data.
  if (!o.out_path.empty()) return check_outputs({o.model_path, o.data_path}, {o.out_path});
  return {};
}

}  // namespace sorvex
