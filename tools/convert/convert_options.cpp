#include "convert_options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const usage_text =
    "Usage: sorvex-convert [options] input output [test-output]\n"
    "Converts a data set between LIBSVM/svmlight text and the sorvex forms.\n"
    "\n"
    "input: a name ending in .dat.gz or .bin.gz is read in that sorvex form; any\n"
    "  other name is LIBSVM/svmlight text, plain or gzip (told by its content):\n"
    "  <label> <index>:<value> ... with increasing indices, optional qid:N tokens\n"
    "  and # comments; blank lines, tabs, trailing blanks and CRLF are accepted.\n"
    "output, test-output: the form follows the name's ending: .dat.gz (sorvex\n"
    "  text), .bin.gz (sorvex binary), or .svm, .libsvm, .txt (LIBSVM text, with\n"
    "  labels +1/-1), gzip-compressed when .gz is appended to one of these.\n"
    "\n"
    "Options (a value may also be given as --option=value):\n"
    "  --positive L   class L becomes +1 and every other label -1 (one versus\n"
    "                 rest). Without it, LIBSVM input may hold two labels: the\n"
    "                 larger becomes +1 and the other -1, and the mapping is\n"
    "                 printed (unless the labels are +1 and -1); more than two\n"
    "                 is an error that names them; one label alone becomes +1\n"
    "                 if above 0, else -1, with a warning. LIBSVM input only:\n"
    "                 sorvex forms already hold +1/-1.\n"
    "  --zero-based   LIBSVM indices count from 1, sorvex ones from 0: subtract 1\n"
    "                 when reading LIBSVM text, add 1 when writing it. Without it\n"
    "                 indices are kept as written (a 1-based file then has an\n"
    "                 unused feature 0, which is harmless).\n"
    "  --max N        convert only the first N examples and read no further.\n"
    "  --split F      send each example to test-output with probability F (0..1),\n"
    "                 the others to output; needs test-output.\n"
    "  --shuffle      write the examples in a seeded random order; with --split\n"
    "                 each output is shuffled on its own. The examples are held\n"
    "                 in memory until the input ends: about 8 bytes per nonzero\n"
    "                 and 24 per example.\n"
    "  --seed S       seed of --split and --shuffle (default 1), drawn from\n"
    "                 splitmix64 so that the same seed gives the same files\n"
    "                 everywhere. --split: example k (from 0) goes to\n"
    "                 test-output when output k of splitmix64 seeded with S, its\n"
    "                 top 53 bits taken as a fraction, is below F (so --max N\n"
    "                 splits the first N examples as a run without it does).\n"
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
    "  --help         print this text and exit.\n"
    "\n"
    "Values are stored as 32-bit floats. A value that is 0 (or rounds to 0) is\n"
    "not stored, as sorvex keeps no zeros; their number is printed. The .dat.gz\n"
    "text is what the sorvex library writes (8 significant digits); LIBSVM\n"
    "output writes the shortest text that reads back as the same float. Gzip\n"
    "outputs are a series of gzip members, which gzip readers decompress as one\n"
    "stream.\n"
    "\n"
    "Each output is written under <name>.tmp.<pid> beside it and renamed at the\n"
    "end, so that a failed run leaves no partial file and an existing file stays\n"
    "as it was. With two outputs (or a factors file), the renames come one after\n"
    "the other: should a later one fail, the earlier ones stay done, and the\n"
    "message names what was written and what was not. An output that is the\n"
    "input, or another output, is refused before anything is written. The counts\n"
    "are printed at the end; features is the largest index + 1 as sorvex reports\n"
    "it. A progress line goes to stderr when it is a terminal.\n"
    "\n"
    "Exit status: 0 success; 2 usage error (also an output that is the input or\n"
    "another output); 3 input error (unreadable input, a malformed line reported\n"
    "as FILE:LINE: reason, more than two labels without --positive, a bad factors\n"
    "file; no example is skipped); 4 output error (cannot create, write or\n"
    "rename, disk full, file size limit); 1 out of memory.\n";

double parse_number_option(const std::string &name, const std::string &text) {
  double x = 0;
  const char *b = text.data(), *e = b + text.size();
  const char *p = parse_libsvm_number(b, e, x);
  if (!p || p != e || !std::isfinite(x))
    usage_error("bad value '" + text + "' for " + name + ": expected a number");
  return x;
}

uint64_t parse_count_option(const std::string &name, const std::string &text) {
  uint64_t v = 0;
  const char *b = text.data(), *e = b + text.size();
  auto r = std::from_chars(b, e, v);
  if (text.empty() || r.ptr != e || r.ec != std::errc())
    usage_error("bad value '" + text + "' for " + name + ": expected a whole number");
  return v;
}

void check(const ConvertOptions &o) {
  if (o.outputs.size() == 2 && !o.has_split) usage_error("test-output needs --split");
  if (o.has_split && o.outputs.size() != 2) usage_error("--split needs a test-output file");
  if (o.has_seed && !o.has_split && !o.shuffle) usage_error("--seed needs --split or --shuffle");
  if (o.outputs.size() == 2 && o.outputs[0] == o.outputs[1])
    usage_error("output and test-output are the same file");
  if (o.syntax.has_positive && o.in_form != Form::libsvm)
    usage_error("--positive applies to LIBSVM input; '" + o.input + "' holds +1/-1 labels");
  if (!o.save_scale.empty() && !o.scale) usage_error("--save-scale needs --scale");
  if (!o.load_scale.empty() && o.scale)
    usage_error("--load-scale applies saved factors; it excludes --scale");
}

}  // namespace

void usage_error(const std::string &msg) {
  std::fprintf(stderr, "sorvex-convert: %s\n(see sorvex-convert --help)\n", msg.c_str());
  std::exit(exit_usage);
}

ConvertOptions parse_options(int argc, char **argv) {
  ConvertOptions o;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage_text, stdout);
      std::exit(std::fflush(stdout) == 0 ? 0 : exit_output);
    }
    if (arg == "--zero-based") {
      o.syntax.index_shift = 1;
      continue;
    }
    if (arg == "--shuffle") {
      o.shuffle = true;
      continue;
    }
    if (arg == "--scale") {
      o.scale = true;
      continue;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--positive" && name != "--max" && name != "--split" && name != "--seed" &&
        name != "--save-scale" && name != "--load-scale")
      usage_error("unknown option '" + arg + "'");
    if (eq == std::string::npos) {
      if (i + 1 >= argc) usage_error("option " + name + " needs a value");
      value = argv[++i];
    }
    if (name == "--positive") {
      o.syntax.has_positive = true;
      o.syntax.positive = parse_number_option(name, value);
    } else if (name == "--max") {
      o.max = parse_count_option(name, value);
    } else if (name == "--split") {
      o.has_split = true;
      o.split = parse_number_option(name, value);
      if (!(o.split >= 0 && o.split <= 1)) usage_error("--split must be from 0 to 1");
    } else if (name == "--seed") {
      o.has_seed = true;
      o.seed = parse_count_option(name, value);
    } else {
      if (value.empty()) usage_error("option " + name + " needs a file name");
      (name == "--save-scale" ? o.save_scale : o.load_scale) = value;
    }
  }
  if (files.size() < 2) usage_error("expected an input and an output file");
  if (files.size() > 3) usage_error("too many file names");
  o.input = files[0];
  o.outputs.assign(files.begin() + 1, files.end());
  o.in_form = data_form(o.input);
  for (const std::string &f : o.outputs) {
    OutForm of;
    if (!output_form(f, of.form, of.gz))
      usage_error("'" + f +
                  "' should end with .dat.gz, .bin.gz, .svm, .libsvm or .txt (each "
                  "LIBSVM ending optionally followed by .gz)");
    o.out_forms.push_back(of);
  }
  check(o);
  return o;
}
