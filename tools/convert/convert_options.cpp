/*
 * Turns argv into a ConvertOptions or a usage failure that says what is wrong. parse_options
 * resets the struct and has scan_command_line pass each option to take_option, which stores it and
 * refuses values that are bad on their own. Once the scan is over and the file names are known,
 * the forms are derived from the names and check looks for options that do not go together.
 * --repack branches off to check_repack instead, and --help or --version ends the work before file
 * names are looked at. The help text is kept here too, joined with the shared training notes.
 */
#include "convert_options.h"

#include <charconv>
#include <cmath>
#include <string>

#include "command_line.h"
#include "exit_status.h"
#include "printable.h"
#include "training_notes.h"

namespace sorvex {

namespace {

// The text restates rules that code applies, such as the accepted name endings, the 0 to 1 range
// of --split and the default seed of 1, so a change to one of those has to be made here as well.
// The pieces join into one literal, so each line needs its own \n; the empty line at the end sets
// off the notes appended to it.
const char kHelpText[] =
    "Usage: sorvex-convert [options] input output [test-output]\n"
    "       sorvex-convert --repack input output.gz\n"
    "Converts a data set between LIBSVM/svmlight text and the sorvex forms.\n"
    "\n"
    "input: a name ending in .dat.gz or .bin.gz is read in that sorvex form; any\n"
    "  other name is LIBSVM/svmlight text, plain or compressed by gzip, bzip2, xz\n"
    "  or zstd (told by its content, not its name): <label> <index>:<value> ...\n"
    "  with increasing indices, optional qid:N tokens and # comments; blank\n"
    "  lines, tabs, trailing blanks and CRLF are accepted. Compressed input may\n"
    "  be several members, streams or frames one after the other; bytes after\n"
    "  the last that start no other (text appended to a .gz file) are an error,\n"
    "  as is a line longer than 268435456 bytes (256 MiB). \"-\" is standard\n"
    "  input, LIBSVM text read once (its examples held until the end).\n"
    "output, test-output: the form follows the name's ending: .dat.gz (sorvex\n"
    "  text), .bin.gz (sorvex binary), or .svm, .libsvm, .txt (LIBSVM text, with\n"
    "  labels +1/-1, or more than two labels as written), gzip-compressed when .gz\n"
    "  is appended to one of these. \"-\" is standard output, LIBSVM text written\n"
    "  once every example is read; the report then goes to standard error.\n"
    "\n"
    "Options (a value may also be given as --option=value; any number of\n"
    "leading dashes names the same option, -shuffle as --shuffle):\n"
    "  --positive L   class L becomes +1 and every other label -1 (one versus\n"
    "                 rest). Without it, LIBSVM input may hold two labels: the\n"
    "                 larger becomes +1 and the other -1, and the mapping is\n"
    "                 printed (unless the labels are +1 and -1); more than two\n"
    "                 are kept as written when every output is LIBSVM text (a\n"
    "                 run that holds no example reads the input twice, so it\n"
    "                 must be a file), else they are an error that names them;\n"
    "                 one label alone becomes +1 if above 0, else -1, with a\n"
    "                 warning. LIBSVM input only: sorvex forms already hold\n"
    "                 +1/-1.\n"
    "  --zero-one-labels\n"
    "                 LIBSVM text output only: write the labels 0 (for -1) and 1\n"
    "                 (for +1), as Spark's LinearSVC takes them, and print the\n"
    "                 number of features to give Spark's LIBSVM reader as\n"
    "                 numFeatures. Labels kept as written (more than two) stay.\n"
    "  --zero-based   LIBSVM indices count from 1, sorvex ones from 0: subtract 1\n"
    "                 when reading LIBSVM text, add 1 when writing it. Without it\n"
    "                 indices are kept as written (a 1-based file then has an\n"
    "                 unused feature 0, which is harmless).\n"
    "  --max N        convert only the first N examples and read no further.\n"
    "  --split F      send each example to test-output with probability F (0..1),\n"
    "                 the others to output; needs test-output. With more than\n"
    "                 two labels kept as written the split goes by label: a\n"
    "                 label of n examples sends n F of them, rounded, to\n"
    "                 test-output, and at least one to each part when n >= 2\n"
    "                 and 0 < F < 1; the examples are then held in memory as\n"
    "                 with --shuffle.\n"
    "  --shuffle      write the examples in a seeded random order; with --split\n"
    "                 each output is shuffled on its own. The examples are held\n"
    "                 in memory until the input ends: about 8 bytes per nonzero\n"
    "                 and 24 per example (32 with --split too).\n"
    "  --seed S       seed of --split and --shuffle (default 1), drawn from\n"
    "                 splitmix64 so that the same seed gives the same files\n"
    "                 everywhere. --split: example k (from 0) goes to\n"
    "                 test-output when output k of splitmix64 seeded with S, its\n"
    "                 top 53 bits taken as a fraction, is below F (so --max N\n"
    "                 splits the first N examples as a run without it does); by\n"
    "                 label, example k of a label with r examples from it on, s\n"
    "                 of them still to go, goes when that fraction times r is\n"
    "                 below s.\n"
    "                 --shuffle: output (test-output) takes the order of a\n"
    "                 Fisher-Yates shuffle from splitmix64 seeded with S xor\n"
    "                 0xd1b54a32d192ed03 (0xabc98388fb8fac03): for i from n-1\n"
    "                 down to 1, positions i and r mod (i+1) swap, r the next\n"
    "                 output below 2^64 - (2^64 mod (i+1)).\n"
    "  --scale        divide each feature's values by their largest absolute\n"
    "                 value among output's examples (the training part), so that\n"
    "                 they lie in [-1, 1]; zeros stay zeros and are not stored.\n"
    "                 Test-output is divided by the same factors; a feature that\n"
    "                 never occurs in the training part keeps its values. The\n"
    "                 examples are held in memory as with --shuffle.\n"
    "  --save-scale FILE\n"
    "                 with --scale, write the factors to FILE: a line\n"
    "                 'sorvex-scale 1', then per feature 'index factor', the\n"
    "                 index as the sorvex forms count it and the factor with 9\n"
    "                 significant digits, which read back as the same float.\n"
    "  --load-scale FILE\n"
    "                 divide by the factors saved in FILE instead, as for a test\n"
    "                 set scaled like its training set; features FILE does not\n"
    "                 list keep their values. Nothing is held in memory.\n"
    "  --repack       write the bytes the input holds (gzip or plain, of any\n"
    "                 form) to output, whose name must end in .gz, as they stand,\n"
    "                 in BGZF members, which the tools inflate on several\n"
    "                 threads; takes no other option. It pays for a file of one\n"
    "                 gzip member (as gzip writes them) that is read more than\n"
    "                 once on several threads.\n"
    "  -h, -help, --help\n"
    "                 print this text and exit.\n"
    "  -version, --version\n"
    "                 print the version, and the decompression libraries', and\n"
    "                 exit.\n"
    "\n"
    "Values are stored as 32-bit floats. A value that is 0 (or rounds to 0) is\n"
    "not stored, as sorvex keeps no zeros; their number is printed. The .dat.gz\n"
    "text is what the sorvex library writes (8 significant digits); LIBSVM\n"
    "output writes the shortest text that reads back as the same float. Gzip\n"
    "outputs are BGZF: members of at most 65280 bytes of data, each giving its\n"
    "length, then an empty member; gzip readers decompress them as one stream,\n"
    "and bgzip -@N on N threads.\n"
    "\n"
    "Each output is written as a temporary file beside it, with no name until\n"
    "it is renamed at the end where the file system allows (else named\n"
    "<name>.tmp.<pid>), so that a failed or killed run leaves no partial file\n"
    "and an existing file stays as it was. A device or FIFO is written in\n"
    "place; a link, at the file it ends at. With two outputs (or a factors\n"
    "file), the renames come one after the other with SIGINT, SIGTERM, SIGHUP\n"
    "and SIGQUIT held back until the last: should a later one fail, the\n"
    "earlier ones stay done, and the message names what was written and what\n"
    "was not. An output that is the input, or another output, under any name\n"
    "or link, is refused before anything is written. The counts are printed at\n"
    "the end; features is the largest index + 1 as sorvex reports it. A\n"
    "progress line goes to stderr when it is a terminal.\n"
    "\n"
    "Exit status, as in every companion: 0 success; 10 a malformed command line\n"
    "(also an output that is the input or another output, labels that a pipe\n"
    "would have to be read twice for); 13 bad data (an empty input, corrupt\n"
    "compressed data or data after it, a line too long, a malformed line reported\n"
    "as FILE:LINE: reason, more than two labels without --positive for a sorvex\n"
    "form, a bad factors file; no example is skipped); 14 an input or factors\n"
    "file that is missing or cannot be opened; 12 an output that cannot be\n"
    "created, written or renamed (a full disk, a file size limit, standard output\n"
    "that cannot be written, a closed pipe included); 1 out of memory.\n"
    "\n";

// The help and the note on lambda and epochs that every companion's ends with.
const std::string &help_with_notes() {
  // Built on the first call and kept until the program ends, which keeps pointers into it valid.
  // That call comes from a global's initializer below, so training_notes() runs before main and
  // must not depend on globals of other source files, whose initialization order is not fixed.
  static const std::string text = std::string(kHelpText) + training_notes();
  return text;
}

}  // namespace

// help_with_notes returns a reference to a static string, not a temporary, so this pointer does
// not dangle. It is set at run time: an initializer in another source file could still find it
// null, but code run from main on finds it set.
const char *const convert_help_text = help_with_notes().c_str();

namespace {

Failure usage(const std::string &msg) { return {exit_status::usage, msg}; }

// expected completes the sentence, as in "bad value '12k' for --max: expected a whole number". The
// value is the user's own text, so it goes through printable before it enters the message.
Failure bad_value(const std::string &name, const std::string &text, const char *expected) {
  return usage("bad value '" + printable(text) + "' for " + name + ": expected " + expected);
}

Failure parse_number_option(const std::string &name, const std::string &text, double &x) {
  const char *b = text.data(), *e = b + text.size();
  const char *p = parse_libsvm_number(b, e, x);
  // The number must take up the whole text: for "0.5x" parsing stops at the x, p differs from e
  // and the value is refused. Infinities and NaN are refused too, so callers can compare x without
  // special cases.
  if (!p || p != e || !std::isfinite(x)) return bad_value(name, text, "a number");
  return {};
}

Failure parse_count_option(const std::string &name, const std::string &text, uint64_t &v) {
  const char *b = text.data(), *e = b + text.size();
  auto r = std::from_chars(b, e, v);
  // from_chars reads no sign or leading blank into an unsigned type, so "-1", "+5" and " 5" all
  // fail. "12k" stops before e, and 18446744073709551616, one above the largest uint64_t, gives an
  // out-of-range error. On such errors v keeps its default.
  if (text.empty() || r.ptr != e || r.ec != std::errc())
    return bad_value(name, text, "a whole number");
  return {};
}

// Judges combinations, which take_option cannot do because the other option or the file names may
// come later on the command line. It needs outputs, in_form and out_forms filled in, and reports
// only the first rule broken.
Failure check(const ConvertOptions &o) {
  if (o.outputs.size() == 2 && !o.has_split) return usage("test-output needs --split");
  // Past this test and the one above, has_split is true exactly when there are two outputs, so an
  // example drawn for the split has a second output to go to.
  if (o.has_split && o.outputs.size() != 2) return usage("--split needs a test-output file");
  // has_seed is kept apart from seed because an explicit --seed 1 looks the same as the default.
  if (o.has_seed && !o.has_split && !o.shuffle) return usage("--seed needs --split or --shuffle");
  // Compares the names as spelled, which also refuses "-" given twice; "a.svm" and "./a.svm" count
  // as different here.
  if (o.outputs.size() == 2 && o.outputs[0] == o.outputs[1])
    return usage("output and test-output are the same file");
  if (o.syntax.has_positive && o.in_form != Form::libsvm)
    return usage("--positive applies to LIBSVM input; '" + printable(o.input) +
                 "' holds +1/-1 labels");
  if (!o.save_scale.empty() && !o.scale) return usage("--save-scale needs --scale");
  // One output of another form is enough to refuse the option: a .svm output with a .dat.gz
  // test-output fails. "-" passes, as it has the LIBSVM form.
  if (o.zero_one)
    for (const OutForm &f : o.out_forms)
      if (f.form != Form::libsvm)
        return usage("--zero-one-labels applies to LIBSVM text output (.svm, .libsvm, .txt)");
  // This also settles --save-scale with --load-scale: without --scale the pair fails at the
  // --save-scale test above, and with --scale it fails here.
  if (!o.load_scale.empty() && o.scale)
    return usage("--load-scale applies saved factors; it excludes --scale");
  if (o.load_scale == "-" || o.save_scale == "-")
    return usage("the factors are a file: '-' (a standard stream) names the data only");
  return {};
}

// --repack: one input, one output of a gzip name, and no other option.
Failure check_repack(const std::vector<std::string> &files, bool others, ConvertOptions &o) {
  if (others) return usage("--repack takes no other option");
  if (files.size() != 2) return usage("--repack takes an input and an output file");
  // Only the names are filled in. in_form and out_forms keep their defaults and check is not run,
  // since repacking copies bytes and does not look at examples.
  o.input = files[0];
  o.outputs = {files[1]};
  const std::string &out = files[1];
  // The length is tested first because size() - 3 would wrap around for a shorter name and compare
  // would then throw. The match is case-sensitive, so "x.GZ" is refused, and so is "-".
  if (out.size() < 3 || out.compare(out.size() - 3, 3, ".gz") != 0)
    return usage("'" + printable(out) + "' should end with .gz: --repack writes gzip");
  return {};
}

// Takes one option of the command line into o.
Failure take_option(const CommandLine::Option &opt, ConvertOptions &o) {
  // Names are matched in the two-dash spelling that parse_options lists. The last branch takes
  // whatever is left as a file option, so a new option needs its own branch before it, or its
  // value would end up in load_scale.
  const std::string &name = opt.name, &value = opt.value;
  if (name == "--zero-based") {
    o.syntax.index_shift = 1;
  } else if (name == "--shuffle") {
    o.shuffle = true;
  } else if (name == "--zero-one-labels") {
    o.zero_one = true;
  } else if (name == "--scale") {
    o.scale = true;
  } else if (name == "--repack") {
    o.repack = true;
  } else if (name == "--positive") {
    // A flag of its own is needed because any finite number can be the positive class, 0 included,
    // so no value could stand for "not given".
    o.syntax.has_positive = true;
    return parse_number_option(name, value, o.syntax.positive);
  } else if (name == "--max") {
    return parse_count_option(name, value, o.max);
  } else if (name == "--split") {
    o.has_split = true;
    if (Failure f = parse_number_option(name, value, o.split)) return f;
    // Both ends are allowed. An example goes to test-output when its fraction, which is at least 0
    // and below 1, is below F, so 0 sends none there and 1 sends all.
    if (!(o.split >= 0 && o.split <= 1)) return usage("--split must be from 0 to 1");
  } else if (name == "--seed") {
    o.has_seed = true;
    return parse_count_option(name, value, o.seed);
  } else {
    // An empty name has to be refused here: elsewhere an empty save_scale or load_scale means the
    // option was not given, so "--save-scale=" would be ignored without a word.
    if (value.empty()) return usage("option " + name + " needs a file name");
    (name == "--save-scale" ? o.save_scale : o.load_scale) = value;
  }
  return {};
}

}  // namespace

Failure parse_options(int argc, char **argv, ConvertOptions &o) {
  // Starts from the defaults whatever o held before; out_forms in particular is appended to below
  // and must begin empty.
  o = ConvertOptions();
  CommandLine cl;
  const std::vector<std::string> flags = {"--zero-based", "--shuffle", "--scale",
                                          "--zero-one-labels", "--repack"};
  const std::vector<std::string> valued = {"--positive", "--max",        "--split",
                                           "--seed",     "--save-scale", "--load-scale"};
  bool others = false;  // options besides --repack
  auto take = [&o, &others](const CommandLine::Option &opt) {
    // Sticky, so the order of options does not matter: --repack --shuffle and --shuffle --repack
    // are both refused, while --repack given twice is not.
    others = others || opt.name != "--repack";
    return take_option(opt, o);
  };
  Failure f = scan_command_line(argc, argv, flags, valued, take, cl);
  // Stored before the return below, so that the caller can see the stop even though nothing after
  // it was read.
  o.stop = cl.stop;
  // At --help or --version this returns with no failure, so "sorvex-convert --help" is not blamed
  // for its missing file names.
  if (f || o.stop != CommandLine::end) return f;
  const std::vector<std::string> &files = cl.files;
  // Comes before the counts and name endings below, which are for conversions; check_repack has
  // its own rules for both.
  if (o.repack) return check_repack(files, others, o);
  if (files.size() < 2) return usage("expected an input and an output file");
  if (files.size() > 3) return usage("too many file names");
  o.input = files[0];
  // One or two names from here on. Their positions are the slots, 0 for output and 1 for
  // test-output, by which the workers index outputs and out_forms.
  o.outputs.assign(files.begin() + 1, files.end());
  o.in_form = data_form(o.input);
  for (const std::string &name : o.outputs) {
    OutForm of{Form::libsvm, false};  // "-": LIBSVM text, as it stands
    if (name != "-" && !output_form(name, of.form, of.gz))
      return usage("'" + printable(name) +
                   "' should end with .dat.gz, .bin.gz, .svm, .libsvm or .txt (each "
                   "LIBSVM ending optionally followed by .gz)");
    // Pushed once per name in the same order, which keeps out_forms[s] the form of outputs[s].
    o.out_forms.push_back(of);
  }
  return check(o);
}

}  // namespace sorvex
