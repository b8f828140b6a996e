// sorvex-gendata: writes a reproducible synthetic data set of tf-idf-like sparse
// rows labelled by a planted linear rule, as .dat.gz text or .bin.gz binary.
// Usage: sorvex-gendata [options] output [test-output]; see --help.

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "bgzf_file.h"
#include "byte_buffer.h"
#include "command_line.h"
#include "data_form.h"
#include "exit_status.h"
#include "failure.h"
#include "generation_progress.h"
#include "output_rule.h"
#include "printable.h"
#include "record_writer.h"
#include "standard_output.h"
#include "training_notes.h"
#include "version_line.h"

namespace sorvex {

namespace {

const char *const usage_text =
    "Usage: sorvex-gendata [options] output [test-output]\n"
    "Writes a synthetic binary-classification data set. The form of each file\n"
    "follows its name: .dat.gz for text, .bin.gz for binary.\n"
    "Options (a value may also be given as --option=value; any number of\n"
    "leading dashes names the same option, -seed as --seed):\n"
    "  --examples N       training examples to write (default 10000)\n"
    "  --test-examples M  test examples to write into test-output (default 0)\n"
    "  --features D       number of features; indices are 0..D-1 (default 47152)\n"
    "  --nnz K            mean number of nonzeros per example, 1..D (default 70)\n"
    "  --seed S           seed of every random choice (default 1)\n"
    "  --noise F          fraction of labels flipped, 0..1 (default 0.05)\n"
    "  --progress         show the examples written also when stderr is no\n"
    "                     terminal: a line each tenth of a file (on a terminal,\n"
    "                     the default there, one line kept up to date)\n"
    "  -q, --quiet        no progress\n"
    "  -h, -help, --help  print this text and exit\n"
    "  -version, --version\n"
    "                     print the version, and the gzip library's, and exit\n"
    "Exit status, as in every companion: 0 success; 10 a malformed command line\n"
    "(also both outputs one file, under any name or link); 12 an output that\n"
    "cannot be written (no partial file is left), or the counts that cannot be\n"
    "written to standard output (the files are in place then); 1 out of memory.\n";

Failure usage(const std::string &msg) { return {exit_status::usage, msg}; }

struct Options {
  uint64_t examples = 10000;
  uint64_t test_examples = 0;
  uint64_t features = 47152;
  uint64_t nnz = 70;
  uint64_t seed = 1;
  double noise = 0.05;
  std::string output, test_output;
  bool test_given = false;  // --test-examples, even 0
  bool quiet = false, progress = false;
  // Where the command line stopped: at --help or --version the rest is not
  // read and not checked.
  CommandLine::Stop stop = CommandLine::end;
};

Failure bad_value(const std::string &name, const std::string &text, const std::string &expected) {
  return usage("bad value '" + printable(text) + "' for " + name + ": expected " + expected);
}

Failure parse_count(const std::string &name, const std::string &text, uint64_t lo, uint64_t hi,
                    uint64_t &v) {
  const char *b = text.data(), *e = b + text.size();
  auto r = std::from_chars(b, e, v);
  if (text.empty() || r.ptr != e || r.ec != std::errc() || v < lo || v > hi)
    return bad_value(name, text,
                     "an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
  return {};
}

Failure parse_fraction(const std::string &name, const std::string &text, double &v) {
  char *end = nullptr;
  errno = 0;
  v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(v >= 0 && v <= 1))
    return bad_value(name, text, "a number from 0 to 1");
  return {};
}

// Takes one option of the command line into o.
Failure take_option(const CommandLine::Option &opt, Options &o) {
  const std::string &name = opt.name, &value = opt.value;
  const uint64_t u64max = std::numeric_limits<uint64_t>::max();
  const uint64_t i64max = std::numeric_limits<int64_t>::max();
  if (name == "--progress" || name == "--q" || name == "--quiet") {
    (name == "--progress" ? o.progress : o.quiet) = true;
    return {};
  }
  if (name == "--examples") return parse_count(name, value, 0, i64max, o.examples);
  if (name == "--test-examples") {
    o.test_given = true;
    return parse_count(name, value, 0, i64max, o.test_examples);
  }
  // Indices are stored as signed 32-bit integers.
  if (name == "--features")
    return parse_count(name, value, 1, std::numeric_limits<int32_t>::max(), o.features);
  if (name == "--nnz")
    return parse_count(name, value, 1, std::numeric_limits<int32_t>::max(), o.nnz);
  if (name == "--seed") return parse_count(name, value, 0, u64max, o.seed);
  return parse_fraction(name, value, o.noise);
}

Failure parse(int argc, char **argv, Options &o) {
  o = Options();
  CommandLine cl;
  const std::vector<std::string> valued = {"--examples", "--test-examples", "--features",
                                           "--nnz",      "--seed",          "--noise"};
  Failure f = scan_command_line(
      argc, argv, {"--q", "--quiet", "--progress"}, valued,
      [&o](const CommandLine::Option &opt) { return take_option(opt, o); }, cl);
  o.stop = cl.stop;
  if (f || o.stop != CommandLine::end) return f;
  const std::vector<std::string> &files = cl.files;
  if (files.empty()) return usage("no output file named");
  if (files.size() > 2) return usage("too many file names");
  o.output = files[0];
  if (files.size() == 2) o.test_output = files[1];
  for (const std::string &name : files)
    if (!names_sorvex_form(name))
      return usage("'" + printable(name) + "' should end with .dat.gz or .bin.gz");
  if (o.nnz > o.features)
    return usage("--nnz " + std::to_string(o.nnz) + " is more than --features " +
                 std::to_string(o.features));
  if (o.test_examples > 0 && o.test_output.empty())
    return usage("--test-examples needs a test-output file");
  if (!o.test_output.empty() && o.test_examples == 0)
    return usage(o.test_given ? "--test-examples must be positive when test-output is named"
                              : "test-output needs --test-examples");
  return check_outputs({}, files);
}

uint64_t splitmix64(uint64_t &state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Each row, label coin and table has its own stream keyed by (seed, purpose,
// index): rows stay the same whatever the noise level, and the training file
// does not depend on whether a test set is written.
enum Stream : uint64_t { train_rows, test_rows, calibration_rows, train_noise, test_noise,
                         weights, permutation };

uint64_t stream_key(uint64_t seed, Stream purpose, uint64_t index) {
  uint64_t s = seed;
  uint64_t a = splitmix64(s);
  s = a ^ (static_cast<uint64_t>(purpose) + 1) * 0xd1b54a32d192ed03ULL;
  uint64_t b = splitmix64(s);
  s = b ^ index;
  return splitmix64(s);
}

class Xoshiro256 {
  uint64_t s[4];
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

 public:
  explicit Xoshiro256(uint64_t key) {
    for (uint64_t &w : s) w = splitmix64(key);
  }
  uint64_t next() {
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
  // Uniform in the open interval (0, 1), so its logarithm is finite.
  double open01() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1p-53; }
  // Uniform integer in [0, n) for n <= 2^32.
  uint64_t below(uint64_t n) { return ((next() >> 32) * n) >> 32; }
};

// Natural logarithm from +, *, / and frexp alone: libm's log may differ in the
// last bit between platforms, and the files must be identical everywhere.
double portable_log(double x) {
  int e = 0;
  double m = std::frexp(x, &e) * 2;
  e -= 1;
  if (m > 1.4142135623730951) {
    m /= 2;
    e += 1;
  }
  double t = (m - 1) / (m + 1), t2 = t * t;
  double sum = 0;
  for (int k = 21; k >= 1; k -= 2) sum = sum * t2 + 1.0 / k;
  return e * 0.6931471805599453 + 2 * t * sum;
}

struct Row {
  std::vector<Pair> pairs;
  double margin = 0;  // w.x without the bias
};

class Generator {
  // Tables by popularity rank, packed small because every draw hits a random
  // entry and their misses in the cache are most of the running time.
  struct Cell {
    uint32_t accept;  // keep the rank when the low 32 bits of a draw are below
    int32_t alias;
  };
  struct Term {
    double idf;
    int32_t feature;
  };
  struct Seen {
    uint32_t row;  // last row that drew the rank
    int32_t slot;  // its place in that row
  };
  int64_t dim;
  double mean_nnz;
  std::vector<Cell> cells;
  std::vector<Term> terms;
  std::vector<Seen> seen;
  std::vector<double> w;  // planted rule, by feature index
  std::vector<double> log_count;
  uint32_t row_id = 0;
  std::vector<int32_t> ranks;
  std::vector<int32_t> counts;
  std::vector<double> v;

  int32_t draw_rank(Xoshiro256 &rng) {
    uint64_t u = rng.next();
    uint64_t i = ((u >> 32) * static_cast<uint64_t>(dim)) >> 32;
    const Cell &c = cells[i];
    return (u & 0xffffffffu) < c.accept ? static_cast<int32_t>(i) : c.alias;
  }

 public:
  double bias = 0;

  explicit Generator(const Options &o) : dim(static_cast<int64_t>(o.features)), mean_nnz(o.nnz) {
    // Zipf-Mandelbrot popularity 1/(rank + q); the offset keeps the commonest
    // features from appearing in nearly every row.
    const double q = 10;
    std::vector<double> p(dim);
    double total = 0;
    for (int64_t r = 0; r < dim; r++) total += p[r] = 1 / (r + q);
    terms.resize(dim);
    for (int64_t r = 0; r < dim; r++) {
      p[r] /= total;
      terms[r].idf = 1 + portable_log(1 / p[r]);
    }

    // Walker's alias method, in Vose's form.
    std::vector<double> accept(dim, 1);
    std::vector<int32_t> alias(dim);
    for (int64_t r = 0; r < dim; r++) alias[r] = static_cast<int32_t>(r);
    std::vector<int32_t> small, large;
    std::vector<double> scaled(dim);
    for (int64_t r = 0; r < dim; r++) {
      scaled[r] = p[r] * dim;
      (scaled[r] < 1 ? small : large).push_back(static_cast<int32_t>(r));
    }
    while (!small.empty() && !large.empty()) {
      int32_t s = small.back(), l = large.back();
      small.pop_back();
      accept[s] = scaled[s];
      alias[s] = l;
      scaled[l] = (scaled[l] + scaled[s]) - 1;
      if (scaled[l] < 1) {
        large.pop_back();
        small.push_back(l);
      }
    }
    cells.resize(dim);
    for (int64_t r = 0; r < dim; r++) {
      // Ranks left with accept 1 alias themselves, so lowering 2^32 to the
      // largest threshold changes nothing.
      double t = std::ceil(accept[r] * 0x1p32);
      cells[r] = {t >= 0x1p32 ? 0xffffffffu : static_cast<uint32_t>(t), alias[r]};
    }

    for (int64_t r = 0; r < dim; r++) terms[r].feature = static_cast<int32_t>(r);
    Xoshiro256 perm(stream_key(o.seed, permutation, 0));
    for (int64_t r = dim - 1; r > 0; r--)
      std::swap(terms[r].feature, terms[perm.below(static_cast<uint64_t>(r) + 1)].feature);

    // The rule's weights shrink with the feature's rarity, as a topic shows
    // mostly in its common words. Weights spread evenly over all features
    // would hang the labels on rare features, which a linear SVM learns only
    // with a far weaker regulariser than real text needs.
    w.resize(dim);
    Xoshiro256 wr(stream_key(o.seed, weights, 0));
    for (int64_t r = 0; r < dim; r++) w[terms[r].feature] = (2 * wr.open01() - 1) * q / (q + r);

    seen.assign(dim, Seen{0, 0});
    log_count.assign(64, 0);
    for (int k = 1; k < 64; k++) log_count[k] = portable_log(k);

    // The bias puts the threshold between two neighbouring margins of a
    // sample, so that about 45% of rows fall on the positive side.
    const int sample = 4000, cut = 2200;
    std::vector<double> m(sample);
    Row row;
    for (int i = 0; i < sample; i++) {
      make(stream_key(o.seed, calibration_rows, static_cast<uint64_t>(i)), row);
      m[i] = row.margin;
    }
    std::sort(m.begin(), m.end());
    bias = -(m[cut] + m[cut + 1]) / 2;
  }

  void make(uint64_t key, Row &row) {
    Xoshiro256 rng(key);
    // Row length: K times a gamma(2) variable of mean 1, so lengths spread
    // with a long right tail as document lengths do.
    double g = -(portable_log(rng.open01()) + portable_log(rng.open01())) / 2;
    int64_t n = static_cast<int64_t>(std::floor(mean_nnz * g + 0.5));
    n = std::max<int64_t>(1, std::min(n, dim));

    // Draw tokens until n distinct features are seen; repeats raise the term
    // count. Rare features are hard to hit by chance, so a row that asks for
    // nearly every feature is completed with the commonest unused ones.
    if (++row_id == 0) {
      for (Seen &x : seen) x.row = 0;
      row_id = 1;
    }
    ranks.clear();
    counts.clear();
    int64_t budget = 16 * n + 1024;
    while (static_cast<int64_t>(ranks.size()) < n && budget-- > 0) {
      int32_t r = draw_rank(rng);
      Seen &x = seen[r];
      if (x.row == row_id) {
        counts[x.slot]++;
      } else {
        x = {row_id, static_cast<int32_t>(ranks.size())};
        ranks.push_back(r);
        counts.push_back(1);
      }
    }
    for (int32_t r = 0; static_cast<int64_t>(ranks.size()) < n; r++)
      if (seen[r].row != row_id) {
        seen[r].row = row_id;
        ranks.push_back(r);
        counts.push_back(1);
      }

    v.resize(ranks.size());
    double sumsq = 0;
    for (size_t j = 0; j < ranks.size(); j++) {
      int32_t c = counts[j];
      double tf = 1 + (c < 64 ? log_count[c] : portable_log(c));
      v[j] = tf * terms[ranks[j]].idf;
      sumsq += v[j] * v[j];
    }
    double norm = std::sqrt(sumsq);
    row.pairs.resize(ranks.size());
    for (size_t j = 0; j < ranks.size(); j++)
      row.pairs[j] = {terms[ranks[j]].feature, static_cast<float>(v[j] / norm)};
    std::sort(row.pairs.begin(), row.pairs.end(),
              [](const Pair &a, const Pair &b) { return a.i < b.i; });
    row.margin = 0;
    for (const Pair &pr : row.pairs) row.margin += w[pr.i] * static_cast<double>(pr.v);
  }
};

// The text form with the shortest value text that reads back as the same float.
constexpr TextForm shortest_text{false, 0, true};

// Appends the record of row to b in the text or the binary form.
void put_record(ByteBuffer &b, bool text, int label, const Row &row) {
  char *p = b.room(record_bound(row.pairs.size()));
  if (text)
    p = put_text_record(p, label, row.pairs.data(), row.pairs.size(), shortest_text);
  else
    p = put_binary_record(p, label, row.pairs.data(), row.pairs.size());
  b.commit(p);
}

struct Counts {
  uint64_t positive = 0, nonzeros = 0;
};

// Writes count examples to out, counting them in c.
Failure write_set(Generator &gen, const Options &o, BgzfFile &out, const std::string &name,
                  uint64_t count, Stream rows, Stream coins, Counts &c,
                  GenerationProgress &progress) {
  bool text = data_form(name) == DataForm::dat;
  Row row;
  uint64_t i = 0;
  // A few hundred records at a call: the writer asks for more until it
  // has a job's bytes.
  return out.write([&](ByteBuffer &b) {
    for (int k = 0; k < 256 && i < count; k++, i++) {
      gen.make(stream_key(o.seed, rows, i), row);
      int label = row.margin + gen.bias > 0 ? 1 : -1;
      Xoshiro256 coin(stream_key(o.seed, coins, i));
      if (coin.open01() < o.noise) label = -label;
      if (label > 0) c.positive++;
      c.nonzeros += row.pairs.size();
      put_record(b, text, label, row);
    }
    progress.wrote(name, i, count);
    return i < count;
  });
}

void print_counts(const std::string &name, uint64_t examples, const Counts &c) {
  std::printf("%s: %llu examples, %llu positive, %llu nonzeros\n", name.c_str(),
              static_cast<unsigned long long>(examples),
              static_cast<unsigned long long>(c.positive),
              static_cast<unsigned long long>(c.nonzeros));
}

// Writes the data sets, renames them into place and prints their counts.
Failure generate(const Options &o, GenerationProgress &progress) {
  Generator gen(o);
  BgzfFile train(o.output), test(o.test_output);
  Counts ctrain, ctest;
  bool two = !o.test_output.empty();
  Failure f =
      write_set(gen, o, train, o.output, o.examples, train_rows, train_noise, ctrain, progress);
  if (!f && two)
    f = write_set(gen, o, test, o.test_output, o.test_examples, test_rows, test_noise, ctest,
                  progress);
  if (!f) f = train.commit();
  if (!f && two) f = test.commit();
  progress.erase();
  if (f) return f;
  print_counts(o.output, o.examples, ctrain);
  if (two) print_counts(o.test_output, o.test_examples, ctest);
  return {};
}

int failed(const Failure &f) {
  std::fprintf(stderr, "sorvex-gendata: %s\n", f.msg.c_str());
  return f.status;
}

}  // namespace

}  // namespace sorvex

using namespace sorvex;

int main(int argc, char **argv) {
  fail_writes_to_closed_pipes();
  Options o;
  if (Failure f = parse(argc, argv, o)) {
    std::fprintf(stderr, "sorvex-gendata: %s\n%s", f.msg.c_str(), usage_text);
    return f.status;
  }
  if (o.stop != CommandLine::end) {
    bool help = o.stop == CommandLine::help;
    if (help)
      std::printf("%s\n%s", usage_text, training_notes());
    else
      std::printf("%s\n", version_line("sorvex-gendata").c_str());
    std::string reason;
    if (flush_standard_output(reason)) return exit_status::ok;
    return failed({exit_status::write_failed, std::string("cannot write the ") +
                                                  (help ? "help text: " : "version: ") + reason});
  }
  remove_temporaries_on_signals();
  // Past a file size limit a write then fails with EFBIG, a write error like
  // a full disk, instead of the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  GenerationProgress progress(progress_mode(o.quiet, o.progress, isatty(2) != 0));
  try {
    if (Failure f = generate(o, progress)) return failed(f);
  } catch (const std::bad_alloc &) {
    progress.erase();
    return failed({exit_status::failure, "out of memory"});
  }
  // The data sets are in place; only their counts did not reach the output.
  std::string reason;
  if (!flush_standard_output(reason))
    return failed({exit_status::write_failed, "cannot write the report: " + reason});
  return exit_status::ok;
}
