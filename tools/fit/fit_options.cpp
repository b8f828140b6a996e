/*
 * Turns the arguments into a FitCommandLine in two stages. During the walk over them, a table of
 * rules stores what each option says in a Reading, which also remembers which options were given.
 * After the walk check_shape() judges the combinations, and only then are lambda, epochs and
 * maxtrain parsed and applied, because the solver, wherever it stands on the line, decides the
 * epochs they start from. The first failure ends the reading and is returned in the result with
 * the options gathered so far.
 */
#include "fit_options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "command_line.h"
#include "data_form.h"
#include "exit_status.h"
#include "liblinear_options.h"
#include "libsvm_parser.h"
#include "loss_kinds.h"
#include "output_rule.h"
#include "printable.h"
#include "thread_count.h"

namespace sorvex {

namespace {

// Parses "L1,L2,..." into lambdas, each wholly a number (a leading '+'
// allowed) with 0 < L < 10000; returns false with the reason in error.
bool parse_lambdas(const std::string &text, std::vector<double> &lambdas, std::string &error) {
  lambdas.clear();
  if (text.empty()) {
    error = "-lambdas: the list is empty";
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // Without a further comma the count is npos, which takes the rest of the text. A trailing
    // comma leaves an empty last item: "1,2," yields "1", "2" and "", and the last is refused.
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // A leading '+', which -lambda takes too.
    size_t sign = item.size() > 1 && item[0] == '+' && item[1] != '-' ? 1 : 0;
    double l = 0;
    // from_chars reads a '-' but no '+', so a plus is stepped over by hand. In "+-1" it is left in
    // place, and the parse fails.
    std::from_chars_result r = std::from_chars(item.data() + sign, item.data() + item.size(), l);
    // The end pointer catches text after the number, as in "0.1x". The range is written as a
    // negation so that a NaN, which from_chars reads from "nan", is refused as well.
    if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size() ||
        !(l > 0 && l < 1e4)) {
      error = "-lambdas: '" + item + "' is not a number with 0 < lambda < 10000";
      return false;
    }
    lambdas.push_back(l);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Messages built here begin and end in a fixed form that named() looks for when another program
// uses this reader; a change to either end has to be made there too.
Failure usage_error(const std::string &message) {
  return Failure(exit_status::usage, "sorvex-fit: " + message + "\n(see sorvex-fit -help)");
}

// Parses all of [b, e) as a finite number, as a LIBSVM label is written.
bool finite_number(const char *b, const char *e, double &x) {
  const char *p = parse_libsvm_number(b, e, x);
  // An empty text is refused by b != e, whatever the parser returns for it. Infinities and NaN
  // parse as numbers, so they need the last test.
  return p == e && b != e && std::isfinite(x);
}

// A value of -NAME that is malformed or out of range, named with it.
Failure bad_setting(const std::string &name, const char *value, const std::string &why) {
  return usage_error("-" + name + " " + printable(value) + ": " + why);
}

// Parses value as a whole number (a leading '+' allowed) into n, clamped to
// the int range; false when it is not one.
bool whole_number(const char *value, int &n) {
  // The condition counts as 1 when a plus is to be skipped: "+5" is read as 5, while "+-5" keeps
  // its plus and is refused.
  const char *b = value + (value[0] == '+' && value[1] != '-'), *e = b + std::strlen(b);
  long long v = 0;
  std::from_chars_result r = std::from_chars(b, e, v);
  if (b == e || r.ptr != e) return false;
  // On overflow from_chars leaves v untouched but still moves past the digits, so the sign picks
  // the end of the range. "99999999999999999999" becomes LLONG_MAX here and INT_MAX below. A huge
  // -epochs thus fails as out of range and not as malformed, and a huge -maxtrain becomes INT_MAX.
  if (r.ec == std::errc::result_out_of_range) v = *b == '-' ? LLONG_MIN : LLONG_MAX;
  n = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  return true;
}

// Reads sorvex's own setting -NAME value into s, checked as sorvex checks it
// (lambda in (0, 10000), epochs in (0, 1000000), maxtrain above 0).
Failure take_learner_setting(const std::string &name, const char *value, FitSettings &s) {
  if (name == "lambda") {
    double l = 0;
    if (!finite_number(value, value + std::strlen(value), l))
      return bad_setting(name, value, "not a number");
    if (!(l > 0 && l < 1e4)) return bad_setting(name, value, "must be > 0 and < 10000");
    s.lambda = l;
    return {};
  }
  // Both remaining settings are whole numbers, and a name other than epochs is taken to be
  // maxtrain. A further table entry that uses take_setting() needs a branch of its own here.
  int n = 0;
  if (!whole_number(value, n)) return bad_setting(name, value, "not a whole number");
  if (name == "epochs") {
    if (!(n > 0 && n < 1000000)) return bad_setting(name, value, "must be > 0 and < 1000000");
    s.epochs = n;
    return {};
  }
  if (!(n > 0)) return bad_setting(name, value, "must be > 0");
  s.maxtrain = n;
  return {};
}

// The command line as it is read: the options, and what is checked once the
// whole of it has been read.
struct Reading {
  FitOptions o;
  // The values are the pointers of argv itself, parsed only after check_shape(), so they must not
  // come from a temporary string.
  std::vector<std::pair<std::string, const char *>> settings;  // sorvex's, in order
  // Kept as text until check_shape(), which tells "auto" from a list.
  std::string lambdas;
  // Whether an option was given cannot be told from its value: a -seed equal to the default is
  // still a -seed.
  bool has_lambda = false, has_lambdas = false, has_seed = false, has_cost = false,
       has_solver = false;
};

// Parses nothing yet, so a malformed -lambda is reported only after the faults found by the walk
// and by check_shape(). When a setting is repeated, the values are applied in order and the last
// one stays.
Failure take_setting(const std::string &name, const char *value, Reading &r) {
  r.settings.emplace_back(name, value);
  if (name == "lambda") r.has_lambda = true;
  return {};
}

Failure take_weight(const std::string &, const char *value, Reading &r) {
  const char *b = value, *e = value + std::strlen(value);
  const char *colon = static_cast<const char *>(std::memchr(b, ':', static_cast<size_t>(e - b)));
  double label, weight;
  std::string shown = printable(value);
  // The order of the tests matters: finite_number() may be given colon only once it is known not
  // to be null. "1:2" is label 1 with weight 2, while "1:" stops at the last test, having no
  // weight.
  if (!colon || !finite_number(b, colon, label) || colon + 1 == e)
    return usage_error("-w: '" + shown + "' is not LABEL:WEIGHT, a finite label and a weight");
  const char *w = colon + 1;
  const char *end = parse_libsvm_number(w, e, weight);
  if (end != e)
    return usage_error("-w: '" + shown + "' is not LABEL:WEIGHT, a finite label and a weight");
  if (!std::isfinite(weight) || !(weight > 0))
    return usage_error("-w " + shown + ": the weight must be a finite number above 0");
  label += 0.0;  // -0 is the label 0
  // Labels are compared as numbers and not as text, so "1:2" and "1.0:3" give the same label
  // twice.
  for (const auto &given : r.o.weights)
    if (given.first == label) return usage_error("-w: label " + label_text(label) + " is given twice");
  r.o.weights.emplace_back(label, weight);
  return {};
}

// Serves two names of one setting, so the message uses the name that was typed. Whichever comes
// last on the line stays.
Failure take_tol(const std::string &name, const char *value, Reading &r) {
  double t = 0;
  if (!finite_number(value, value + std::strlen(value), t) || !(t > 0))
    return usage_error("-" + name + ": '" + printable(value) + "' is not a finite number above 0");
  r.o.settings.tol = t;
  return {};
}

// One option of the table: its name, whether it takes the next argument as
// its value, and what it does with it (a flag's value is null). A failure is
// a malformed value.
struct OptionRule {
  const char *name;
  // Also decides whether the reading loop moves on by one argument or by two.
  bool takes_value;
  // A plain function pointer, to which the table's lambdas convert because they capture nothing;
  // whatever they find out has to go into r.
  Failure (*take)(const std::string &name, const char *value, Reading &r);
};

// Names stand without dashes and are matched whole. A rule that takes no value is called with a
// null pointer and must not read it. Repeating an option that stores a value replaces it, but each
// -w adds to a list.
const OptionRule kRules[] = {
    {"model", true, [](const std::string &, const char *v, Reading &r) {
       r.o.model = v;
       return Failure();
     }},
    {"lambda", true, take_setting},
    {"epochs", true, take_setting},
    {"maxtrain", true, take_setting},
    {"solver", true, [](const std::string &, const char *v, Reading &r) {
       if (!solver_named(v, r.o.settings.solver))
         return usage_error("-solver: '" + printable(v) + "' is not a solver (sorvex, asgd)");
       // Without this flag the default solver would replace the choice at the end of the reading.
       r.has_solver = true;
       return Failure();
     }},
    {"loss", true, [](const std::string &, const char *v, Reading &r) {
       sgd::LossKind kind;
       if (!sgd::loss_named(v, kind))
         return usage_error("-loss: '" + printable(v) +
                            "' is not a loss: hinge, logistic or squared-hinge");
       r.o.settings.loss = public_loss(kind);
       r.o.loss_given = true;
       return Failure();
     }},
    {"lambdas", true, [](const std::string &, const char *v, Reading &r) {
       r.lambdas = v;
       r.has_lambdas = true;
       return Failure();
     }},
    {"validation", true, [](const std::string &, const char *v, Reading &r) {
       r.o.validation = v;
       return Failure();
     }},
    {"shuffle", false, [](const std::string &, const char *, Reading &r) {
       r.o.shuffle = true;
       return Failure();
     }},
    {"seed", true, [](const std::string &, const char *v, Reading &r) {
       const char *e = v + std::strlen(v);
       // Unlike whole_number(), this neither clamps nor skips a plus: a number too large sets ec
       // and is refused, and so is "+1".
       std::from_chars_result p = std::from_chars(v, e, r.o.seed);
       if (v == e || p.ptr != e || p.ec != std::errc())
         return usage_error("-seed: '" + printable(v) +
                            "' is not a whole number from 0 to 18446744073709551615");
       r.has_seed = true;
       return Failure();
     }},
    {"w", true, take_weight},
    {"balanced", false, [](const std::string &, const char *, Reading &r) {
       r.o.balanced = true;
       return Failure();
     }},
    {"threads", true, [](const std::string &, const char *v, Reading &r) {
       std::string error;
       if (!parse_threads(v, r.o.threads, error)) return usage_error(error);
       return Failure();
     }},
    {"v", true, [](const std::string &, const char *v, Reading &r) {
       const char *e = v + std::strlen(v);
       std::from_chars_result p = std::from_chars(v, e, r.o.folds);
       if (v == e || p.ptr != e || p.ec != std::errc() || r.o.folds < 0)
         return usage_error("-v: '" + printable(v) + "' is not a whole number of folds");
       // 0 and 1 are readable but too few, so they get a message of their own. Refusing 0 also
       // lets check_shape() take a folds of 0 to mean that -v was not given.
       if (r.o.folds < 2)
         return usage_error("-v " + printable(v) + ": cross-validation needs 2 folds or more");
       return Failure();
     }},
    {"tol", true, take_tol},
    {"e", true, take_tol},  // LIBLINEAR's name of it
    {"c", true, [](const std::string &, const char *v, Reading &r) {
       double c = 0;
       if (!finite_number(v, v + std::strlen(v), c) || !(c > 0))
         return usage_error("-c: '" + printable(v) + "' is not a finite number above 0");
       // Only the cost is stored, since the lambda it stands for depends on the number of training
       // examples.
       r.o.cost = c;
       r.has_cost = true;
       return Failure();
     }},
    {"progress", false, [](const std::string &, const char *, Reading &r) {
       r.o.progress = true;
       return Failure();
     }},
    {"q", false, [](const std::string &, const char *, Reading &r) {
       r.o.quiet = true;
       return Failure();
     }},
    {"quiet", false, [](const std::string &, const char *, Reading &r) {
       r.o.quiet = true;
       return Failure();
     }},
    {"refit", false, [](const std::string &, const char *, Reading &r) {
       r.o.refit = true;
       return Failure();
     }},
    {"probability", false, [](const std::string &, const char *, Reading &r) {
       r.o.probability = true;
       return Failure();
     }},
    {"no-scale", false, [](const std::string &, const char *, Reading &r) {
       r.o.no_scale = true;
       return Failure();
     }},
    {"scale", false, [](const std::string &, const char *, Reading &r) {
       r.o.scale = true;
       return Failure();
     }},
    {"load-scale", true, [](const std::string &, const char *v, Reading &r) {
       r.o.load_scale = v;
       return Failure();
     }},
    {"scaled-with", true, [](const std::string &, const char *v, Reading &r) {
       r.o.scaled_with = v;
       return Failure();
     }},
    {"zero-based", false, [](const std::string &, const char *, Reading &r) {
       r.o.libsvm.zero_based = true;
       return Failure();
     }},
    {"stream", false, [](const std::string &, const char *, Reading &r) {
       r.o.stream = true;
       return Failure();
     }},
    {"cache", true, [](const std::string &, const char *v, Reading &r) {
       r.o.cache = v;
       return Failure();
     }},
    {"resume", true, [](const std::string &, const char *v, Reading &r) {
       r.o.resume = v;
       return Failure();
     }},
    {"force", false, [](const std::string &, const char *, Reading &r) {
       r.o.force = true;
       return Failure();
     }},
    // Only where every file name is a training file (OptionForm::shards).
    {"test", true, [](const std::string &, const char *v, Reading &r) {
       r.o.test = v;
       return Failure();
     }},
};

// A null result is not yet an error: the caller goes on to try LIBLINEAR's spellings before it
// calls the option unknown.
const OptionRule *rule_of(const std::string &name) {
  for (const OptionRule &rule : kRules)
    if (name == rule.name) return &rule;
  return nullptr;
}

// "-", standard input, can be read once: it may name one data file, and not
// where the files are read pass after pass.
Failure check_standard_input(const FitOptions &o) {
  std::vector<const char *> named;
  if (o.train == "-") named.push_back("the training file");
  if (o.test == "-") named.push_back("the test file");
  if (o.validation == "-") named.push_back("the validation file");
  // The first shard is also o.train and so already stands in named; testing the shards before the
  // count gives '-' among them the message about shards.
  for (const std::string &s : o.shards)
    if (s == "-")
      return usage_error("'-' (standard input) cannot be a shard: each rank reads its shards");
  if (named.size() > 1)
    return usage_error(std::string("'-' (standard input) can be read once: it names ") + named[0] +
                       " and " + named[1]);
  for (const std::string *f : {&o.model, &o.cache, &o.resume, &o.load_scale, &o.scaled_with})
    if (*f == "-")
      return usage_error("the model, the cache, the factors and -resume's model are files: '-' "
                         "(standard input) names a data file only");
  if (!named.empty() && o.stream)
    return usage_error(std::string("-stream reads ") + named[0] +
                       " again on every pass, and '-' (standard input) can be read once: give "
                       "a file, or leave out -stream");
  return {};
}

// The checks that need the whole command line.
Failure check_shape(Reading &r) {
  // The first rule broken decides the message, so the order of the checks is what the user sees.
  // The checks also complete the options: auto_lambdas, lambdas and lambda_given are set on the
  // way.
  FitOptions &o = r.o;
  if (o.train.empty()) return usage_error("no training file");
  if (o.model.empty()) return usage_error("no -model FILE");
  if (r.has_lambdas && o.validation.empty() && o.folds == 0)
    return usage_error("-lambdas needs -v K or -validation");
  if (!r.has_lambdas && !o.validation.empty()) return usage_error("-validation needs -lambdas");
  if (o.folds && !o.validation.empty()) return usage_error("-v and -validation exclude each other");
  if (o.refit && o.validation.empty())
    return usage_error("-refit needs -validation (with -v the chosen lambda is always refitted)");
  if (o.scale && !o.load_scale.empty())
    return usage_error("-scale measures the factors; it excludes -load-scale");
  if (!o.scaled_with.empty() && (o.scale || !o.load_scale.empty()))
    return usage_error("-scaled-with names the factors the data was divided by; it excludes "
                       "-scale and -load-scale");
  if (o.no_scale && (o.scale || !o.load_scale.empty() || !o.scaled_with.empty()))
    return usage_error("-no-scale excludes -scale, -load-scale and -scaled-with");
  if (r.has_lambdas && r.has_lambda)
    return usage_error("-lambda and -lambdas exclude each other");
  if (r.has_cost && (r.has_lambda || r.has_lambdas))
    return usage_error(std::string("-c gives lambda = 1/(C n); it excludes ") +
                       (r.has_lambda ? "-lambda" : "-lambdas"));
  if (r.has_cost && o.stream)
    return usage_error("-c needs the training examples counted before training, which -stream "
                       "does not do: give -lambda 1/(C n)");
  std::string error;
  // "auto" has to be recognised before parse_lambdas(), which would refuse it as a number. Any
  // other text goes to the parser, an empty one included, which has its own message there.
  o.auto_lambdas = r.has_lambdas && r.lambdas == "auto";
  if (o.auto_lambdas && o.stream)
    return usage_error("-lambdas auto is made on examples held in memory: give -stream a list");
  if (r.has_lambdas && !o.auto_lambdas && !parse_lambdas(r.lambdas, o.lambdas, error))
    return usage_error(error);
  // A seed that none of these options would use is refused and not silently ignored.
  if (r.has_seed && !o.shuffle && !o.folds && !o.probability)
    return usage_error("-seed needs -shuffle, -v or -probability");
  if (o.probability && o.stream)
    return usage_error("-probability calibrates on the examples held in memory; it excludes -stream");
  if (o.probability && !o.resume.empty())
    return usage_error("-probability calibrates a fresh fit; it excludes -resume");
  if (o.balanced && !o.weights.empty()) return usage_error("-w and -balanced exclude each other");
  if (!o.cache.empty() && !o.stream) return usage_error("-cache needs -stream");
  if (o.stream && o.shuffle && o.cache.empty())
    return usage_error("-stream -shuffle needs -cache FILE: the shuffled passes read the cache's "
                       "records in the shuffled order");
  if (!o.resume.empty() && r.has_lambdas)
    return usage_error("-resume and -lambdas exclude each other");
  if (!o.resume.empty() && o.folds) return usage_error("-resume and -v exclude each other");
  if (o.force && o.resume.empty()) return usage_error("-force needs -resume");
  // -c counts as a lambda given, because it settles one just as -lambda does.
  o.lambda_given = r.has_lambda || r.has_cost;
  if (Failure f = check_standard_input(o)) return f;
  // One data file in LIBSVM text is enough for the option to apply, so the refusal needs every
  // file named to be in a sorvex form. A test or validation file that was not given does not stand
  // in the way.
  if (o.libsvm.zero_based && names_sorvex_form(o.train) &&
      (o.test.empty() || names_sorvex_form(o.test)) &&
      (o.validation.empty() || names_sorvex_form(o.validation)))
    return usage_error("--zero-based applies to LIBSVM text; every data file named is in a "
                       "sorvex form");
  // The model must not replace a file the run reads (it may replace the
  // model it resumes, which is read whole first), nor the cache be the model
  // or a file read; a cache that is the training file the source refuses in
  // its own words.
  std::vector<std::string> inputs = {o.train};
  for (const std::string *f : {&o.test, &o.validation, &o.load_scale, &o.scaled_with})
    if (!f->empty()) inputs.push_back(*f);
  if (Failure f = check_outputs(inputs, {o.model})) return usage_error(f.msg);
  if (!o.cache.empty()) {
    // Drops the training file, which was put first in the list. The model has already been checked
    // against it by the call above.
    inputs.erase(inputs.begin());
    if (!o.resume.empty()) inputs.push_back(o.resume);
    if (Failure f = check_outputs(inputs, {o.model, o.cache})) return usage_error(f.msg);
  }
  return {};
}

// The table's messages name sorvex-fit; another program's name takes its
// place, at the start and in "(see sorvex-fit -help)".
Failure named(Failure f, const OptionForm &form) {
  const std::string own = "sorvex-fit";
  if (!f || form.program == own) return f;
  // rfind() with position 0 can match only at the start, so the name is left alone elsewhere, as
  // in the text of not_taken(), which means sorvex-fit itself. For a program called "other",
  // "sorvex-fit: no training file" becomes "other: no training file".
  if (f.msg.rfind(own + ": ", 0) == 0) f.msg.replace(0, own.size(), form.program);
  const std::string see = "(see " + own + " -help)";
  // The length is tested first because the subtraction would wrap around for a message shorter
  // than the ending.
  if (f.msg.size() >= see.size() && f.msg.compare(f.msg.size() - see.size(), see.size(), see) == 0)
    f.msg.replace(f.msg.size() - see.size(), see.size(), "(see " + form.program + " -help)");
  return f;
}

// The usage failure of an option of the table that the program does not take.
Failure not_taken(const std::string &arg, const OptionForm &form) {
  std::string names;
  // The names "v" and "cache" give "-v, -cache".
  for (const std::string &n : form.not_taken) names += (names.empty() ? "-" : ", -") + n;
  return usage_error(arg + " is not taken here (sorvex-fit's options that " + form.program +
                     " does not take: " + names + ")");
}

}  // namespace

FitCommandLine read_fit_command_line(int argc, const char *const *argv) {
  return read_learner_command_line(argc, argv, OptionForm());
}

FitCommandLine read_learner_command_line(int argc, const char *const *argv,
                                         const OptionForm &form) {
  FitCommandLine c;
  Reading r;
  r.o.threads = default_threads();
  // Each refusal leaves through here, so the caller gets the options read up to that point along
  // with the failure. A -quiet that stood before the fault is thus known to it, and one that stood
  // after a fault met in the walk is not.
  auto refused = [&c, &r, &form](Failure f) {
    c.options = r.o;
    c.failure = named(std::move(f), form);
    return c;
  };
  // The loop header has no step; each branch moves i past what it used. A value is taken as it
  // stands even when it begins with '-', so in "-seed -5" the -5 is the seed's value and is
  // refused as such.
  for (int i = 1; i < argc;) {
    const char *arg = argv[i];
    // "-" names standard input, a file name like any other here.
    const bool file_name = arg[0] != '-' || std::strcmp(arg, "-") == 0;
    if (file_name && form.shards) {
      r.o.shards.push_back(arg);
      // The first shard doubles as the training file, which is what check_shape() looks at.
      if (r.o.train.empty()) r.o.train = arg;
      i += 1;
      continue;
    }
    if (file_name) {
      if (r.o.train.empty())
        r.o.train = arg;
      else if (r.o.test.empty())
        r.o.test = arg;
      else
        return refused(usage_error(std::string("a third file name: ") + arg));
      i += 1;
      continue;
    }
    std::string spelled = option_name(arg);
    // Help and version end the reading at once, before any check of the whole line, but a fault
    // that stands earlier on the line has already been returned.
    if (CommandLine::Stop stop = stop_option(spelled)) {
      c.action = stop == CommandLine::help ? FitCommandLine::help : FitCommandLine::version;
      return c;
    }
    // All leading dashes go, so -seed and --seed are one option. When there is nothing but dashes
    // the search returns npos, which min() turns into the length; the name is then empty and
    // matches no rule.
    std::string opt = spelled.substr(std::min(spelled.find_first_not_of('-'), spelled.size()));
    const OptionRule *rule = rule_of(opt);
    // Treated as if the table lacked it, since without shards the test file is the second file
    // name.
    if (rule && opt == "test" && !form.shards) rule = nullptr;
    std::string label;
    if (!rule && liblinear_weight(opt, label)) {
      // LIBLINEAR's -wi W: -w i:W.
      if (i + 1 >= argc)
        return refused(usage_error(std::string("option ") + arg + " needs a value"));
      // "-w1 5" is passed on as "1:5". The joined string lives only until the call ends, which is
      // enough because take_weight() stores two numbers and keeps no pointer to the text.
      if (Failure f = take_weight("w", (label + ":" + argv[i + 1]).c_str(), r)) return refused(f);
      i += 2;
      continue;
    }
    if (!rule && liblinear_equivalent(opt))
      return refused(usage_error(std::string("unknown option ") + arg + " (LIBLINEAR's): " +
                                 liblinear_equivalent(opt)));
    if (!rule) return refused(usage_error(std::string("unknown option ") + arg));
    // The names in not_taken are compared without dashes. This comes before the value is looked
    // for, so an option not taken is reported as such even when it is the last argument.
    if (std::find(form.not_taken.begin(), form.not_taken.end(), opt) != form.not_taken.end())
      return refused(not_taken(arg, form));
    const char *value = nullptr;
    if (rule->takes_value) {
      if (i + 1 >= argc)
        return refused(usage_error(std::string("option ") + arg + " needs a value"));
      value = argv[i + 1];
    }
    if (Failure f = rule->take(opt, value, r)) return refused(f);
    i += rule->takes_value ? 2 : 1;
  }
  if (Failure f = check_shape(r)) return refused(f);
  if (form.shards) {
    // check_shape saw the first shard only.
    std::vector<std::string> inputs = r.o.shards;
    // The model must not replace any of the shards or the other files read, so the check is made
    // again with all of them.
    for (const std::string *f : {&r.o.test, &r.o.load_scale, &r.o.scaled_with})
      if (!f->empty()) inputs.push_back(*f);
    if (Failure f = check_outputs(inputs, {r.o.model})) return refused(usage_error(f.msg));
  }

  std::ostringstream said;  // the notation of a fresh std::cout
  FitSettings &s = r.o.settings;
  r.o.solver_given = r.has_solver;
  // The default depends on -stream, which may stand anywhere on the line, so it is chosen only
  // now. A streamed run gets Solver::sorvex whatever the form's default is.
  if (!r.has_solver) s.solver = r.o.stream ? Solver::sorvex : form.default_solver;
  // Has to come before the loop below, where an -epochs that was given replaces this number;
  // afterwards it would overwrite the user's choice.
  if (s.solver == Solver::asgd) s.epochs = kAveragedEpochs;
  for (const auto &[opt, value] : r.settings) {
    // A refusal here drops the lines gathered in said, which reach the result only after the loop.
    if (Failure f = take_learner_setting(opt, value, s)) return refused(f);
    // The stream's default notation keeps six significant digits, so 0.00001 is announced as
    // 1e-05.
    if (opt == "lambda") said << "Using lambda=" << s.lambda << ".\n";
    if (opt == "epochs") said << "Going for " << s.epochs << " epochs.\n";
  }
  c.announced = said.str();
  c.failure = named(std::move(c.failure), form);
  // s refers into r.o, so the copy has to wait until the solver and the settings are final.
  c.options = r.o;
  return c;
}

}  // namespace sorvex
