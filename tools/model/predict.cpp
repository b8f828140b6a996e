// sorvex-predict: applies a model saved by sorvex-fit to a data set (a sorvex
// form or LIBSVM text), parsed and scored in pieces, and reports
// misclassification and cost as sorvex's evaluation pass does, or, for many
// labels, the misclassification and a table per label; -o writes one
// prediction per example.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "command_line.h"
#include "data_set.h"
#include "evaluation.h"
#include "example_pieces.h"
#include "exit_status.h"
#include "failure.h"
#include "feature_scale.h"
#include "heap_policy.h"
#include "libsvm_parser.h"
#include "model_file.h"
#include "output_rule.h"
#include "prediction.h"
#include "printable.h"
#include "standard_output.h"
#include "thread_count.h"
#include "training_notes.h"
#include "version_line.h"

namespace {

// Beyond this many labels the confusion matrix is left out of the report.
constexpr size_t kMaxConfusion = 30;

// The size of the pieces the data is read in: small enough that a piece is
// still in the cache when a worker parses it, large enough that handing it
// over costs little beside the parse.
constexpr size_t kPieceBytes = size_t{1} << 19;

// main prints training_notes() after this text. The limit of 30 labels here is kMaxConfusion
// written out by hand, and the exit statuses are spelled as numbers too, so a change to either
// must be repeated in this text.
const char kHelp[] =
    "Usage: sorvex-predict [options] model data\n"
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
    "hinge loss plus lambda/2 w.w). A model of other labels prints \"Read T\n"
    "examples.\" and the misclassification over all labels: of two labels the\n"
    "larger is predicted when w.x + b > 0, and \"Cost: C.\" follows; of more, the\n"
    "label whose learner gives the largest w.x + b (ties: the smaller label), and\n"
    "a table per label (examples, errors, precision, recall) and the confusion\n"
    "matrix follow (up to 30 labels). The data's labels are then read as written\n"
    "and matched to the model's; a label the model does not know is counted as an\n"
    "error and named once, with its count, on stderr. A sorvex form's +1 and -1\n"
    "stand for the larger and the smaller of two labels.\n"
    "\n"
    "Options (any number of leading dashes names the same option):\n"
    " -o OUT        write one line per example, in input order: the predicted\n"
    "               label (+1 when w.x + b > 0, else -1, for a model of -1 and\n"
    "               +1; else the label as its shortest number), then each\n"
    "               decision value w.x + b (one per learner) after a space, in\n"
    "               the shortest text that reads back as the same double. OUT is\n"
    "               written under a temporary name beside it and renamed at the end\n"
    "               (a device or FIFO in place); it may not be model or data.\n"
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
    " -q, --quiet   print only the line \"Misclassification: X%.\"\n"
    " -h, -help     print this text and exit\n"
    " -version      print the version, and the decompression libraries', and exit\n"
    "\n"
    "Exit status: 0 success; 10 a malformed command line (also --positive for a\n"
    "model of other labels, a sorvex form for a model of more than two labels,\n"
    "OUT the model or the data file), a model or data file that cannot be\n"
    "opened; 11 a bad model file (reported as FILE:LINE: reason); 12 OUT cannot\n"
    "be written; 13 a bad data file (a record that does not read whole, a label\n"
    "other than +1/-1 in .dat.gz, a LIBSVM line sorvex-convert would refuse or,\n"
    "for a model of -1 and +1, a label other than -1/0/+1 without --positive, a\n"
    "line longer than 256 MiB, corrupt compressed data or data after it that\n"
    "starts no other member, stream or frame; reported as FILE:LINE: reason, or FILE: record N: reason\n"
    "for .bin.gz); 1 out of memory, or the report cannot be written (a full\n"
    "disk, a closed pipe: OUT is written then). On any other failure OUT is not\n"
    "created and an existing OUT stays as it was.\n";

struct PredictOptions {
  // An empty string stands for a name that was not given. The parser refuses empty arguments and
  // empty values, so the two cannot be confused, and an empty out_path means that no prediction
  // lines are written.
  std::string model_path, data_path, out_path;
  LibsvmSyntax libsvm;
  unsigned threads = default_threads();  // -threads
  // -help or -version was given: the rest is not read and not checked.
  bool help = false, version = false;
  bool quiet = false;  // -q: the misclassification line alone
};

// Pairs a message with the usage status. Failures from the command line get a hint to -help added
// by main, while those predict_file returns after seeing the model or the data go out without it.
Failure usage(const std::string &message) { return {exit_status::usage, message}; }

// Reads the command line into o; returns a usage failure when it is
// malformed.
Failure parse_command_line(int argc, char **argv, PredictOptions &o) {
  // Kept until the loop has ended, because the option may come before the data name that decides
  // whether it applies.
  std::string libsvm_option;  // the first LIBSVM-only option given
  // The header advances nothing: each branch that goes on moves i itself, by 1 for a name or a
  // flag and by 2 for an option with its value.
  for (int i = 1; i < argc;) {
    std::string arg = argv[i];
    // Must come before arg[0] is looked at, and keeps an empty name from passing later for one not
    // given.
    if (arg.empty()) return usage("an empty file name");
    if (arg[0] != '-') {
      if (o.model_path.empty())
        o.model_path = arg;
      else if (o.data_path.empty())
        o.data_path = arg;
      else
        return usage("a third file name: " + arg);
      i += 1;
      continue;
    }
    // An argument of dashes alone has no other character, and substr would throw for npos. The
    // minimum makes opt empty instead, which falls through to the unknown option message.
    std::string opt = arg.substr(std::min(arg.find_first_not_of('-'), arg.size()));
    // Ends the parse at once, so the file names need not be there. A mistake earlier on the line
    // is still reported first, and in "-o -help" the second word is taken as the value of -o and
    // never gets here.
    if (CommandLine::Stop stop = stop_option(option_name(arg))) {
      (stop == CommandLine::help ? o.help : o.version) = true;
      return {};
    }
    if (opt == "q" || opt == "quiet") {
      o.quiet = true;
      i += 1;
      continue;
    }
    if (opt == "zero-based") {
      o.libsvm.index_shift = 1;
      if (libsvm_option.empty()) libsvm_option = arg;
      i += 1;
      continue;
    }
    // The options left all take a value. Unknown ones are turned away before the value is looked
    // for, so that a misspelt last option is called unknown and not short of a value.
    if (opt != "o" && opt != "positive" && opt != "threads")
      return usage("unknown option " + printable(arg));
    if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage("option " + arg + " needs a value");
    std::string value = argv[i + 1];
    // Steps over the option and its value together; arg and value are copies, so the messages
    // below can still quote them.
    i += 2;
    if (opt == "o") {
      o.out_path = value;
      continue;
    }
    if (opt == "threads") {
      std::string error;
      if (!parse_threads(value, o.threads, error)) return usage(error);
      continue;
    }
    const char *b = value.data(), *e = b + value.size();
    const char *p = parse_libsvm_number(b, e, o.libsvm.positive);
    // The number must reach the end of the value, so "3x" is refused, and it must be finite, since
    // a NaN would compare equal to no label.
    if (p != e || !std::isfinite(o.libsvm.positive))
      return usage("bad value '" + printable(value) + "' for " + arg + ": expected a number");
    // Whether --positive suits the model is not known until its labels are loaded, so predict_file
    // makes that check from this flag.
    o.libsvm.has_positive = true;
    if (libsvm_option.empty()) libsvm_option = arg;
  }
  // The first name goes to the model and the second to the data, so an empty data_path covers both
  // cases and model_path tells which of the two is missing.
  if (o.data_path.empty()) return usage(o.model_path.empty() ? "no model file" : "no data file");
  if (!libsvm_option.empty() && names_sorvex_form(o.data_path))
    return usage(libsvm_option + " applies to LIBSVM text; " + o.data_path +
                 " is in a sorvex form");
  // Done before the model is loaded, so that an OUT that cannot be used costs no scoring pass.
  if (!o.out_path.empty()) return check_outputs({o.model_path, o.data_path}, {o.out_path});
  return {};
}

// Whether the model's labels are -1 and +1: a version 1 model, or one
// trained on sorvex's labels. Its data is read as it always was.
bool plus_minus_model(const Model &m) {
  // Exact values in ascending order. A model of the labels 0 and 1 does not pass, and LIBSVM text
  // given to it is matched to the labels as written.
  return m.labels.size() == 2 && m.labels[0] == -1 && m.labels[1] == 1;
}

// Writes the per-class table and the confusion matrix of a model of one
// learner per label.
void print_classes(const Model &m, const Prediction &p, std::ostream &report) {
  const size_t k = m.labels.size();
  std::vector<std::string> names;
  size_t width = 5;  // "Label"
  for (double l : m.labels) {
    names.push_back(label_text(l));
    width = std::max(width, names.back().size());
  }
  // Aligns to the right and never cuts a longer text. The comparison is needed because the sizes
  // are unsigned and the difference would wrap round.
  auto padded = [](const std::string &s, size_t w) {
    return std::string(w > s.size() ? w - s.size() : 0, ' ') + s;
  };
  // A label that was never predicted has no precision and one without examples has no recall; both
  // show as "-" instead of the result of 0/0. The text is built in a stream of its own, so the
  // precision of 4 does not stay set on report.
  auto percent = [](long long part, long long whole) {
    if (whole == 0) return std::string("-");
    std::ostringstream o;
    o << std::setprecision(4) << double(part) * 100 / double(whole) << "%";
    return o.str();
  };
  // The gaps in this heading match the widths 10, 10, 11 and 11 used for the rows below; change
  // them together.
  report << padded("Label", width) << "  Examples    Errors  Precision     Recall\n";
  for (size_t r = 0; r < k; r++) {
    // The row sum is the number of examples of label r and the column sum the number of times r
    // was predicted. With a row of 2, 5, 1 and a column of 1, 5, 0 around the diagonal 5, there
    // are 8 examples and 3 errors, a precision of 5/6 = 83.33% and a recall of 5/8 = 62.5%.
    long long examples = 0, predicted = 0, right = p.confusion[r * k + r];
    for (size_t c = 0; c < k; c++) {
      examples += p.confusion[r * k + c];
      predicted += p.confusion[c * k + r];
    }
    report << padded(names[r], width) << padded(std::to_string(examples), 10)
              << padded(std::to_string(examples - right), 10)
              << padded(percent(right, predicted), 11) << padded(percent(right, examples), 11)
              << "\n";
  }
  // The table above is printed for any number of labels; only the matrix, whose width grows with
  // k, is dropped.
  if (k > kMaxConfusion) {
    report << "(no confusion matrix for more than " << kMaxConfusion << " labels)\n";
    return;
  }
  report << "Confusion matrix (a row per label of the examples, a column per predicted "
               "label):\n";
  // Each column is made as wide as the longest of its heading and its counts, so that one large
  // count does not push the later columns out of line.
  std::vector<size_t> widths(k);
  for (size_t c = 0; c < k; c++) {
    widths[c] = names[c].size();
    for (size_t r = 0; r < k; r++)
      widths[c] = std::max(widths[c], std::to_string(p.confusion[r * k + c]).size());
  }
  report << std::string(width, ' ');
  for (size_t c = 0; c < k; c++) report << "  " << padded(names[c], widths[c]);
  report << "\n";
  for (size_t r = 0; r < k; r++) {
    report << padded(names[r], width);
    for (size_t c = 0; c < k; c++)
      report << "  " << padded(std::to_string(p.confusion[r * k + c]), widths[c]);
    report << "\n";
  }
}

// Says on stderr, once for each, which labels of the data the model does not
// know.
void warn_unknown(const Model &m, const Prediction &p) {
  // At most ten of the model's labels are quoted, followed by an ellipsis when there are more, to
  // keep the warning readable for a model of many labels.
  std::string known;
  for (size_t k = 0; k < m.labels.size() && k < 10; k++)
    known += (k ? ", " : "") + label_text(m.labels[k]);
  if (m.labels.size() > 10) known += ", ...";
  // Data read with the wrong labels could have a different one on every example, so the first ten
  // get a line each and the others share one. With 13 unknown labels, ten are named and the last
  // line speaks of 3 more, with the sum of their examples.
  const size_t shown = 10;
  long long rest = 0;
  for (size_t k = 0; k < p.unknown.size(); k++) {
    long long n = p.unknown[k].second;
    if (k >= shown) {
      rest += n;
      continue;
    }
    std::cerr << "sorvex-predict: warning: label " << label_text(p.unknown[k].first) << " ("
              << n << (n == 1 ? " example" : " examples")
              << ") is not among the model's labels (" << known << "): counted as errors"
              << std::endl;
  }
  // Each unknown label has been seen at least once, so rest is above 0 exactly when there are more
  // than ten of them, and the subtraction below cannot wrap round.
  if (rest)
    std::cerr << "sorvex-predict: warning: and " << p.unknown.size() - shown
              << " more labels (" << rest << " examples) not among the model's: counted as errors"
              << std::endl;
}

// Reads the model, applies it to the data, writes OUT and puts the counts in
// report.
Failure predict_file(const PredictOptions &o, std::ostream &report) {
  Model m;
  if (Failure f = load_model(o.model_path, m)) return f;
  bool plus_minus = plus_minus_model(m);
  bool sorvex_form = names_sorvex_form(o.data_path);
  if (o.libsvm.has_positive && !plus_minus)
    return usage("--positive applies to a model of the labels -1 and +1; " + o.model_path +
                 " holds " + std::to_string(m.labels.size()) +
                 " labels, matched as written");
  if (sorvex_form && m.labels.size() > 2)
    return usage(o.data_path + " is in a sorvex form, whose labels +1 and -1 cannot name the " +
                 std::to_string(m.labels.size()) + " labels of " + o.model_path +
                 ": give it as LIBSVM text with the labels as written");
  // Decides both how the parser reads the labels and how predict matches them, and the two must
  // agree. A sorvex form with a model of, say, the labels 3 and 7 takes the first way: its +1
  // counts as 7 and its -1 as 3.
  LabelMatch match = plus_minus || sorvex_form ? LabelMatch::plus_minus : LabelMatch::as_written;
  PieceSource data(o.data_path, o.libsvm,
                   match == LabelMatch::as_written ? LabelReading::as_written
                                                   : LabelReading::plus_minus,
                   kPieceBytes);
  std::string error;
  // Data that cannot be opened is a usage failure; trouble found while reading it comes back later
  // in p.failure with a status of its own.
  if (!data.open(error, o.threads)) return usage(error);
  // Declared outside the block because predict is given a pointer to it, which must stay valid for
  // the whole pass. A model without factors passes null.
  FeatureScale scale;
  if (!m.scale.empty()) {
    scale = FeatureScale::from_factors(m.scale);
    if (!o.quiet)
      report << "Scaling features by the model's " << m.scale.size() << " factors." << std::endl;
  }
  AtomicFile out(o.out_path);
  bool writes = !o.out_path.empty();
  if (writes) {
    // Set up before the temporary file exists, so that there is no moment at which a signal could
    // end the run and leave it behind.
    remove_temporaries_on_signals();
    if (!out.create()) return write_failure(out);
  }
  Prediction p = predict(data, m.scale.empty() ? nullptr : &scale, m, match,
                         writes ? &out : nullptr, o.threads);
  // Must come before the commit: a pass that stopped halfway would otherwise replace an existing
  // OUT with part of the lines.
  if (p.failure) return p.failure;
  // The rename happens before the counts are put in report, so a run whose OUT could not be
  // finished prints no result.
  if (writes && !out.commit()) return write_failure(out);

  if (o.quiet) {
    // Without examples the quotient would be 0/0, so the line is left out, here and in the full
    // report below.
    if (p.examples > 0)
      report << std::setprecision(4)
                << "Misclassification: " << double(p.errors) * 100 / double(p.examples) << "%."
                << std::endl;
    warn_unknown(m, p);
    return {};
  }
  if (plus_minus)
    report << "Read " << p.positives << "+" << p.negatives << "=" << p.examples
              << " examples." << std::endl;
  else
    report << "Read " << p.examples << " examples." << std::endl;
  if (p.examples > 0) {
    const Evaluation &e = p.evaluation;
    double misclassification = double(p.errors) * 100 / double(p.examples);
    // A single learner separates two labels and has one objective, so its cost can be given. With
    // several learners the table per label takes its place; predict fills the confusion counts
    // only when there is more than one decision value.
    if (m.learners.size() == 1) {
      print_evaluation(report, "", misclassification, e.cost(m.lambda, m.learners[0].norm2()));
    } else {
      report << std::setprecision(4) << "Misclassification: " << misclassification << "%."
                << std::endl;
      print_classes(m, p, report);
    }
  }
  warn_unknown(m, p);
  return {};
}

// Prints text, what it is for the message should it not go out whole (a full
// disk, a closed pipe).
Failure print(const std::string &text, const char *what) {
  std::string reason;
  if (write_standard_output(text, reason)) return {};
  return {exit_status::failure, std::string("cannot write ") + what + ": " + reason};
}

// Returns the status so that main can report a failure and leave in one statement.
int failed(const Failure &f) {
  std::cerr << "sorvex-predict: " << f.msg << std::endl;
  return f.status;
}

}  // namespace

int main(int argc, char **argv) {
  map_large_blocks_apart();
  // Must precede any output. A reader that has gone away then shows up as a failed write, which
  // print turns into a message and an exit status, instead of a signal that ends the process.
  fail_writes_to_closed_pipes();
  PredictOptions o;
  if (Failure f = parse_command_line(argc, argv, o))
    return failed({f.status, f.msg + "\n(see sorvex-predict -help)"});
  // Handled before predict_file, since the parse stopped early and the file names may be empty.
  if (o.help || o.version) {
    Failure f = o.help ? print(std::string(kHelp) + "\n" + training_notes(), "the help text")
                       : print(version_line("sorvex-predict") + "\n", "the version");
    return f ? failed(f) : exit_status::ok;
  }
  // The notation of a fresh std::cout, whose lines sorvex's evaluation prints.
  std::ostringstream report;
  try {
    // On failure the report gathered so far is dropped, so standard output stays empty; warnings
    // about unknown labels go straight to stderr.
    if (Failure f = predict_file(o, report)) return failed(f);
  } catch (const std::bad_alloc &) {
    return failed({exit_status::failure, "out of memory"});
  }
  // OUT has already been renamed into place here, so a failure to print the report does not undo
  // it.
  if (Failure f = print(report.str(), "the report")) return failed(f);
  return exit_status::ok;
}
