/*
 * Reads a model file strictly line by line, checking values before later code relies on them.
 * load_model opens the file and hands it to ModelReader::read, which takes the version and
 * settings first because they decide which lines follow and bound the indices. Most lines pass
 * from next_line through field or fields to the number parsers. The first defect stops the read
 * with a Failure carrying the current line number; an empty Failure means success. The methods
 * share line, lineno and resumable, so their order of calls is fixed, and after a failure the
 * model may be partly filled.
 */
#include "model_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "decimal_exponent.h"
#include "exit_status.h"
#include "file_kind.h"
#include "printable.h"
#include "shortest_number.h"
#include "sorvex/parameters.h"

namespace sorvex {

namespace {

// Weights read are held dense up to this size whatever their count.
constexpr long long kDenseWeightsAlways = 1024;

// Parses the whole of s as a number; false when any of it is not.
template <class T>
bool whole_number(std::string_view s, T &v, std::errc &ec) {
  // from_chars ignores the locale and takes neither leading blanks nor a plus sign. For "12x" it
  // parses 12 but stops at the x, so the pointer test makes the result false; ec goes back to the
  // caller so that it can tell an overflow from malformed text.
  std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v);
  ec = r.ec;
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// s as it may be quoted in a message.
std::string shown(std::string_view s) { return printable_cut(s.data(), s.size()); }

// The unnamed argument only selects the overload: finite_number passes T() to name its own type.
const char *type_name(float) { return "a 32-bit float"; }
const char *type_name(double) { return "a double"; }

// Reads the whole of s as a finite floating-point number into v; else
// returns why not, after "what 's' is ".
template <class T>
std::string finite_number(std::string_view s, T &v) {
  std::errc ec;
  // from_chars accepts "inf" and "nan", so a complete parse still needs the finite test.
  if (whole_number(s, v, ec)) return std::isfinite(v) ? "" : "not finite";
  // Parsed again because whole_number does not hand back where it stopped. For a double, "1e999"
  // is used up entirely and out of range, so it is "beyond"; "1e-999" has a negative leading
  // exponent and is "below"; "1e999x" leaves an x over and is "not a number".
  std::from_chars_result r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range && r.ptr == s.data() + s.size())
    return std::string(leading_digit_exponent(s.data(), r.ptr) < 0 ? "below" : "beyond") +
           " the range of " + type_name(T());
  return "not a number";
}

// Splits s at single blanks; false when a part is empty (two blanks, a blank
// at either end).
bool split_blanks(const std::string &s, std::vector<std::string> &parts) {
  parts.clear();
  size_t start = 0;
  // "2 -1 1" gives three parts. With two blanks in a row the second search finds a blank at start
  // itself, which makes an empty part; a blank at the end leaves an empty rest. On true, parts
  // holds at least one entry, which lets callers read v[0].
  for (;;) {
    size_t blank = s.find(' ', start);
    parts.push_back(s.substr(start, blank == std::string::npos ? blank : blank - start));
    if (parts.back().empty()) return false;
    if (blank == std::string::npos) return true;
    start = blank + 1;
  }
}

}  // namespace

bool known_solver(const std::string &name) {
  Solver s;
  return solver_named(name, s);
}

Failure ModelReader::fail(const std::string &reason) const {
  return {exit_status::bad_model, name + ":" + std::to_string(lineno) + ": " + reason};
}

// Reads the next line into line; at the end of the data, or on a last line
// without its line end, sets the error: what was expected there is missing.
Failure ModelReader::next_line(const std::string &expected) {
  // Counted before reading, so a message about a missing line names the place where it should have
  // stood.
  lineno++;
  if (!std::getline(in, line)) {
    if (in.bad()) return fail("read error");
    return fail("the file ends before " + expected + " (cut short)");
  }
  // getline succeeds on a last line without a newline but leaves eof set. Refusing it matters
  // because a value cut short, such as 0.125 down to 0.1, would still parse.
  if (in.eof()) return fail("the line has no line end (the file is cut short)");
  return {};
}

Failure ModelReader::field(const char *key, std::string &value) {
  if (Failure f = next_line(std::string("the '") + key + "' line")) return f;
  size_t k = std::strlen(key);
  // The key must be followed by a blank and at least one character, so "epochs" alone and "epochs2
  // 5" both fail. What follows the blank is passed on untouched, extra blanks included.
  if (line.compare(0, k, key) != 0 || line.size() <= k + 1 || line[k] != ' ')
    return fail(std::string("expected '") + key + " <value>', found '" + shown(line) + "'");
  value = line.substr(k + 1);
  return {};
}

Failure ModelReader::fields(const char *key, std::vector<std::string> &values) {
  std::string s;
  if (Failure f = field(key, s)) return f;
  if (!split_blanks(s, values))
    return fail(std::string("'") + key + "' values must be separated by single blanks, found '" +
                shown(line) + "'");
  return {};
}

// The labels and class-weights lines.
Failure ModelReader::read_labels(ModelFile &m) {
  std::vector<std::string> v;
  if (Failure f = fields("labels", v)) return f;
  long long k;
  std::errc ec;
  if (!whole_number(std::string_view(v[0]), k, ec) || k < 2 || k > kMaxLabels)
    return fail("labels: the count '" + shown(v[0]) + "' is not a whole number from 2 to " +
                std::to_string(kMaxLabels));
  // The first entry is the count itself: "labels 3 1 2 5" splits into four values, and 4 - 1
  // matches 3.
  if (static_cast<long long>(v.size()) - 1 != k)
    return fail("labels: the count is " + v[0] + " but " + std::to_string(v.size() - 1) +
                " labels follow");
  m.labels.clear();
  for (size_t j = 1; j < v.size(); j++) {
    double l;
    std::string why = finite_number(std::string_view(v[j]), l);
    if (!why.empty()) return fail("label '" + shown(v[j]) + "' is " + why);
    // Strict order by value serves two later uses: labels.back() is the larger of two labels, and
    // learner k is matched to labels[k]. As numbers are compared, "1" and "1.0" count as a repeat.
    if (!m.labels.empty() && l <= m.labels.back()) {
      if (l == m.labels.back()) return fail("label " + v[j] + " is repeated");
      return fail("label " + v[j] + " comes after label " + v[j - 1] +
                  " (labels must be ascending)");
    }
    m.labels.push_back(l);
  }
  if (Failure f = fields("class-weights", v)) return f;
  if (v.size() != m.labels.size())
    return fail("class-weights: " + std::to_string(v.size()) + " weights for " +
                std::to_string(m.labels.size()) + " labels");
  m.class_weights.clear();
  for (const std::string &s : v) {
    double w;
    std::string why = finite_number(std::string_view(s), w);
    if (why.empty() && !(w > 0)) why = "not above 0";
    if (!why.empty()) return fail("class weight '" + shown(s) + "' is " + why);
    m.class_weights.push_back(w);
  }
  return {};
}

// Version 3's loss, solver and calibration lines.
Failure ModelReader::read_training(ModelFile &m) {
  // The solver and calibration read here decide in read_learner whether averaged and platt lines
  // are expected, so they have to be set before the first learner is read.
  std::string s;
  if (Failure f = field("loss", s)) return f;
  if (!sgd::loss_named(s.c_str(), m.loss)) return fail("loss '" + shown(s) + "' is not known");
  if (Failure f = field("solver", s)) return f;
  if (!known_solver(s)) return fail("solver '" + shown(s) + "' is not known");
  m.solver = s;
  if (Failure f = field("calibration", s)) return f;
  if (s != "none" && s != "platt")
    return fail("calibration '" + shown(s) + "' is neither 'none' nor 'platt'");
  m.calibrated = s == "platt";
  return {};
}

// A calibrated learner's sigmoid: "platt A B".
Failure ModelReader::read_platt(ClassLearner &l) {
  std::vector<std::string> v;
  if (Failure f = fields("platt", v)) return f;
  if (v.size() != 2) return fail("expected 'platt <a> <b>', found '" + shown(line) + "'");
  std::string why = finite_number(std::string_view(v[0]), l.platt_a);
  if (!why.empty()) return fail("platt: a '" + shown(v[0]) + "' is " + why);
  why = finite_number(std::string_view(v[1]), l.platt_b);
  if (!why.empty()) return fail("platt: b '" + shown(v[1]) + "' is " + why);
  return {};
}

// An averaged learner's state: "averaged ETA0 K IB AB", then "iterate N" and
// N lines "INDEX W A", indices increasing below the dimension.
Failure ModelReader::read_averaged(int dimension, ClassLearner &l) {
  std::vector<std::string> v;
  if (Failure f = fields("averaged", v)) return f;
  if (v.size() != 4)
    return fail("expected 'averaged <eta0> <steps> <bias> <average bias>', found '" +
                shown(line) + "'");
  // The pointers let one loop fill four fields. Only the first two, the step size and the step
  // count, must not be negative: "averaged 0.5 2000 -0.1 -0.2" is accepted.
  double *to[] = {&l.eta0, &l.averaged, &l.iterate_bias, &l.average_bias};
  for (size_t k = 0; k < 4; k++) {
    std::string why = finite_number(std::string_view(v[k]), *to[k]);
    if (why.empty() && k < 2 && !(*to[k] >= 0)) why = "below 0";
    if (!why.empty()) return fail("averaged: '" + shown(v[k]) + "' is " + why);
  }
  std::string s;
  long long n;
  std::errc ec;
  if (Failure f = field("iterate", s)) return f;
  // Indices strictly increase from 0 to below the dimension, so more lines than the dimension
  // could not all be valid.
  if (!whole_number(std::string_view(s), n, ec) || n < 0 || n > dimension)
    return fail("iterate '" + shown(s) + "' is not a whole number up to the dimension");
  l.averaged_weights.clear();
  // Grown a line at a time, so that memory follows what is read.
  for (long long k = 0; k < n; k++) {
    if (Failure f = next_line("iterate weight " + std::to_string(k + 1) + " of " + s)) return f;
    // Stream extraction skips runs of blanks, so this line is read more loosely than those split
    // by fields. An empty as means fewer than three parts, and a successful fourth extraction
    // means too many.
    std::istringstream fields_of(line);
    std::string is, ws, as, more;
    fields_of >> is >> ws >> as;
    if (as.empty() || (fields_of >> more))
      return fail("expected '<index> <w> <a>', found '" + shown(line) + "'");
    long long i;
    if (!whole_number(std::string_view(is), i, ec) || i < 0 || i >= dimension)
      return fail("iterate index '" + shown(is) + "' is not below the dimension");
    if (!l.averaged_weights.empty() && i <= l.averaged_weights.back().i)
      return fail("iterate index " + is + " is not above the one before");
    ClassLearner::AveragedWeight x{static_cast<int>(i), 0, 0};
    std::string why = finite_number(std::string_view(ws), x.w);
    if (why.empty()) why = finite_number(std::string_view(as), x.a);
    if (!why.empty()) return fail("iterate weight '" + shown(line) + "': " + why);
    l.averaged_weights.push_back(x);
  }
  return {};
}

// The scale line and its factors.
Failure ModelReader::read_scale(ModelFile &m) {
  std::string s;
  if (Failure f = field("scale", s)) return f;
  long long n;
  std::errc ec;
  if (!whole_number(std::string_view(s), n, ec) || n < 0)
    return fail("scale '" + shown(s) + "' is not a whole number");
  if (n > m.dimension)
    return fail("scale " + s + " is more than the dimension " + std::to_string(m.dimension));
  m.scale.clear();
  for (long long k = 0; k < n; k++) {
    if (Failure f = next_line("factor " + std::to_string(k + 1) + " of " + std::to_string(n)))
      return f;
    std::string_view l(line);
    size_t blank = l.find(' ');
    if (blank == std::string_view::npos)
      return fail("expected '<index> <factor>', found '" + shown(l) + "'");
    std::string_view is = l.substr(0, blank), fs = l.substr(blank + 1);
    long long i;
    if (!whole_number(is, i, ec) || i < 0)
      return fail("index '" + shown(is) + "' is not a whole number from 0");
    if (i >= m.dimension)
      return fail("index " + std::string(is) + " is not below the dimension " +
                  std::to_string(m.dimension));
    // FoldedWeights steps through the factors with a forward cursor, so an index out of order
    // would be missed there.
    if (!m.scale.empty() && i <= m.scale.back().i)
      return fail("index " + std::string(is) + " does not come after index " +
                  std::to_string(m.scale.back().i) + " (indices must increase)");
    // Parsed straight as a float, so "1e39" is refused as beyond the 32-bit range although a
    // double could hold it.
    float factor;
    std::string why = finite_number(fs, factor);
    // FoldedWeights divides the weights by the factor, which rules out 0.
    if (why.empty() && !(factor > 0)) why = "not above 0";
    if (!why.empty()) return fail("factor '" + shown(fs) + "' is " + why);
    m.scale.push_back(Pair{static_cast<int>(i), factor});
  }
  return {};
}

// The nonzeros line's count of weight lines into l: dense, sized by the
// largest index, where they fill a quarter of that or it is small; else as
// their pairs.
Failure ModelReader::read_weights(long long nonzeros, int dimension, ClassLearner &l) {
  std::vector<Pair> read;
  long long prev = -1;
  for (long long k = 0; k < nonzeros; k++) {
    std::string what = "weight " + std::to_string(k + 1) + " of " + std::to_string(nonzeros);
    if (Failure f = next_line(what)) return f;
    // Inside the loop l is the text of the line and hides the learner parameter l. The views cut
    // from it point into line and are used up before the next next_line overwrites it.
    std::string_view l(line);
    size_t colon = l.find(':');
    if (colon == std::string_view::npos)
      return fail("expected index:value, found '" + shown(l) + "'");
    std::string_view is = l.substr(0, colon), vs = l.substr(colon + 1);
    long long i;
    std::errc ec;
    if (!whole_number(is, i, ec) || i < 0)
      return fail("index '" + shown(is) + "' is not a whole number from 0");
    if (i >= dimension)
      return fail("index " + std::string(is) + " is not below the dimension " +
                  std::to_string(dimension));
    if (i == prev) return fail("index " + std::string(is) + " is repeated");
    if (i < prev)
      return fail("index " + std::string(is) + " comes after index " + std::to_string(prev) +
                  " (indices must increase)");
    float v;
    std::string why = finite_number(vs, v);
    if (!why.empty()) return fail("value '" + shown(vs) + "' is " + why);
    read.push_back(Pair{static_cast<int>(i), v});
    prev = i;
  }
  // The last pair has the largest index, as indices increase. The size therefore stays within the
  // dimension, and the cast to int below cannot overflow.
  const long long size = read.empty() ? 0 : read.back().i + 1LL;
  // Both conditions must hold for pairs. 300 weights with a largest index of 1999 give a size of
  // 2000, above 1200 and above 1024: sparse. With 500 weights 2000 is not above 2000: dense. Ten
  // weights up to index 899 stay dense, as 900 is not above 1024.
  l.is_sparse = size > 4 * static_cast<long long>(read.size()) && size > kDenseWeightsAlways;
  if (l.is_sparse) {
    l.sparse = SVector::of_pairs(read.data(), static_cast<int>(read.size()));
    l.weights = FVector();
    return {};
  }
  l.weights = FVector(static_cast<int>(size));
  VFloat *d = l.weights;
  for (const Pair &p : read) d[p.i] = p.v;
  return {};
}

// Reads learner k in a fixed order: class, state, averaged lines (solver asgd only), bias, platt
// (calibrated models only), nonzeros and weights. m must already hold its labels, solver,
// calibration and dimension. A version 2 file leaves solver and calibration at the ModelFile
// defaults, so neither optional part is expected there.
Failure ModelReader::read_learner(const ModelFile &m, size_t k, ClassLearner &l) {
  std::string s;
  std::errc ec;
  if (Failure f = field("class", s)) return f;
  std::string why = finite_number(std::string_view(s), l.label);
  if (!why.empty()) return fail("class '" + shown(s) + "' is " + why);
  // One learner: the larger label's; else the labels' in their order.
  double expected = m.labels.size() == 2 ? m.labels.back() : m.labels[k];
  if (l.label != expected) {
    bool known = false;
    for (double x : m.labels) known = known || x == l.label;
    if (!known) return fail("class " + s + " is not among the labels");
    std::string e;
    put_number(e, expected);
    return fail("class " + s + " is out of order (expected class " + e + ")");
  }

  std::vector<std::string> v;
  if (Failure f = fields("state", v)) return f;
  if (v.size() != 3) return fail("expected 'state <t> <skip> <bscale>', found '" + shown(line) + "'");
  // "state 0 0 0" is a state not known, as of a model read from version 1.
  why = finite_number(std::string_view(v[0]), l.t);
  if (why.empty() && l.t < 0) why = "below 0";
  if (!why.empty()) return fail("state: t '" + shown(v[0]) + "' is " + why);
  long long skip;
  // 0 is let through although the message says from 1, because it is legal in "0 0 0"; the test of
  // all three values below settles it.
  if (!whole_number(std::string_view(v[1]), skip, ec) || skip < 0 || skip > INT_MAX)
    return fail("state: skip '" + shown(v[1]) + "' is not a whole number from 1 to 2147483647");
  l.skip = static_cast<int>(skip);
  why = finite_number(std::string_view(v[2]), l.bscale);
  if (why.empty() && l.bscale < 0) why = "below 0";
  if (!why.empty()) return fail("state: bscale '" + shown(v[2]) + "' is " + why);
  // "0 0 0" clears the reader's flag, and one such learner is enough to make the whole model not
  // resumable. "100 16 0" counts as a known state, since bscale alone may be 0; "0 16 1" and "100
  // 0 1" are refused.
  if (l.t == 0 && l.skip == 0 && l.bscale == 0) {
    resumable = false;
  } else if (l.t == 0 || l.skip == 0) {
    return fail("state: '" + shown(line) +
                "' is neither a trained learner's (t above 0, skip from 1) nor '0 0 0'");
  }

  if (m.solver == "asgd")
    if (Failure f = read_averaged(m.dimension, l)) return f;
  if (Failure f = field("bias", s)) return f;
  why = finite_number(std::string_view(s), l.bias);
  if (!why.empty()) return fail("bias '" + shown(s) + "' is " + why);
  if (m.calibrated)
    if (Failure f = read_platt(l)) return f;

  long long nonzeros;
  if (Failure f = field("nonzeros", s)) return f;
  if (!whole_number(std::string_view(s), nonzeros, ec) || nonzeros < 0)
    return fail("nonzeros '" + shown(s) + "' is not a whole number");
  if (nonzeros > m.dimension)
    return fail("nonzeros " + s + " is more than the dimension " + std::to_string(m.dimension));
  return read_weights(nonzeros, m.dimension, l);
}

Failure ModelReader::read_end(const char *what) {
  // Moves on to the line after the last one, where stray text would stand; even one extra empty
  // line is refused.
  lineno++;
  if (in.peek() != std::char_traits<char>::eof())
    return fail(std::string("unexpected text after the last ") + what);
  // peek returns eof after a failed read too, so bad() has to separate the two.
  if (in.bad()) return fail("read error");
  return {};
}

Failure ModelReader::read(ModelFile &m) {
  // Starting from the defaults matters for version 2, whose files name no loss, solver or
  // calibration.
  m = ModelFile();
  resumable = true;
  if (Failure f = read_version(m)) return f;
  if (Failure f = read_settings(m)) return f;
  // Version 1 has no labels, scale or learners lines, so it leaves the common path here.
  if (m.version == 1) return read_version1_learner(m);

  std::string s;
  long long n;
  std::errc ec;
  if (Failure f = read_labels(m)) return f;
  if (m.version >= 3)
    if (Failure f = read_training(m)) return f;
  if (Failure f = read_scale(m)) return f;
  if (Failure f = field("learners", s)) return f;
  size_t learners = m.labels.size() == 2 ? 1 : m.labels.size();
  if (!whole_number(std::string_view(s), n, ec) || n < 0 || static_cast<size_t>(n) != learners)
    return fail("learners '" + shown(s) + "' does not match the " +
                std::to_string(m.labels.size()) + " labels (expected " +
                std::to_string(learners) + ": one for two labels, else one per label)");
  // Grown one learner at a time, so that memory follows what is read.
  for (size_t k = 0; k < learners; k++) {
    ClassLearner l;
    if (Failure f = read_learner(m, k, l)) return f;
    m.learners.push_back(std::move(l));
  }
  // Copied only now, once each learner has had its chance to clear the flag.
  m.resumable = resumable;
  return read_end("learner");
}

// The first line: the magic word and a version this reader knows.
Failure ModelReader::read_version(ModelFile &m) {
  lineno++;
  // Not read through next_line: an empty stream gets a message of its own, and the missing line
  // end is tested last, so a foreign file without newlines is reported as not a model rather than
  // as cut short.
  if (!std::getline(in, line)) {
    if (in.bad()) return fail("read error");
    return fail("the file is empty, not a sorvex model");
  }
  std::string magic = std::string(kModelMagic) + " ";
  if (line.compare(0, magic.size(), magic) != 0)
    return fail("not a sorvex model file (its first line should be '" + magic +
                std::to_string(kModelVersion) + "')");
  std::string_view v = std::string_view(line).substr(magic.size());
  long long version;
  std::errc ec;
  if (!whole_number(v, version, ec)) return fail("bad format version '" + shown(v) + "'");
  if (version < 1 || version > kModelVersion)
    return fail("model format version " + std::string(v) +
                " is not supported (this program reads versions 1 to " +
                std::to_string(kModelVersion) + ")");
  if (in.eof()) return fail("the line has no line end (the file is cut short)");
  m.version = static_cast<int>(version);
  return {};
}

// The training's settings: lambda, epochs, examples and dimension.
Failure ModelReader::read_settings(ModelFile &m) {
  std::string s;
  std::errc ec;
  if (Failure f = field("lambda", s)) return f;
  std::string why = finite_number(std::string_view(s), m.lambda);
  if (why == "not a number" || why == "not finite")
    return fail("lambda '" + shown(s) + "' is not a finite number");
  if (!why.empty()) return fail("lambda '" + shown(s) + "' is " + why);
  if (!(m.lambda > 0 && m.lambda < 1e4))
    return fail("lambda " + s + " is out of range (0 < lambda < 10000)");

  long long n;
  if (Failure f = field("epochs", s)) return f;
  if (!whole_number(std::string_view(s), n, ec) || n <= 0 || n >= 1000000)
    return fail("epochs '" + shown(s) + "' is not a whole number from 1 to 999999");
  m.epochs = static_cast<int>(n);

  if (Failure f = field("examples", s)) return f;
  if (!whole_number(std::string_view(s), n, ec) || n <= 0)
    return fail("examples '" + shown(s) + "' is not a whole number from 1 to " +
                std::to_string(LLONG_MAX));
  m.examples = n;

  if (Failure f = field("dimension", s)) return f;
  // 0 is allowed and leaves no room for weights or factors, as later counts and indices are held
  // against this value.
  if (!whole_number(std::string_view(s), n, ec) || n < 0 || n > INT_MAX)
    return fail("dimension '" + shown(s) + "' is not a whole number from 0 to 2147483647");
  m.dimension = static_cast<int>(n);
  return {};
}

// The rest of a version 1 file: one learner of +1 against -1, whose state is
// not in the file.
Failure ModelReader::read_version1_learner(ModelFile &m) {
  std::string s;
  std::errc ec;
  // The file names no labels, so those of a +1 against -1 learner are filled in, with neutral
  // class weights of 1.
  m.labels = {-1, 1};
  m.class_weights = {1, 1};
  m.resumable = false;
  m.learners.resize(1);
  ClassLearner &l = m.learners[0];
  l.label = 1;
  if (Failure f = field("bias", s)) return f;
  if (!whole_number(std::string_view(s), l.bias, ec) || !std::isfinite(l.bias))
    return fail("bias '" + shown(s) + "' is not a finite number");
  long long nonzeros;
  if (Failure f = field("nonzeros", s)) return f;
  if (!whole_number(std::string_view(s), nonzeros, ec) || nonzeros < 0)
    return fail("nonzeros '" + shown(s) + "' is not a whole number");
  if (nonzeros > m.dimension)
    return fail("nonzeros " + s + " is more than the dimension " + std::to_string(m.dimension));
  if (Failure f = read_weights(nonzeros, m.dimension, l)) return f;
  return read_end("weight");
}

Failure load_model(const std::string &path, ModelFile &m) {
  // On POSIX systems opening a directory for reading can succeed and fail only at the first read,
  // which would give a misleading message.
  if (is_directory(path))
    return {exit_status::no_input, "cannot open " + path + ": it is a directory"};
  std::ifstream f(path, std::ios::binary);
  if (!f) return {exit_status::no_input, "cannot open " + path + ": " + std::strerror(errno)};
  ModelReader r(f, path);
  return r.read(m);
}

}  // namespace sorvex
