// sorvex-convert: converts LIBSVM/svmlight text (plain or gzip) and the sorvex
// .dat.gz/.bin.gz forms into each other, strictly and in parallel.
// Usage: sorvex-convert [options] input output [test-output]; see --help.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "byte_buffer.h"
#include "chunk_reader.h"
#include "gzip_member.h"
#include "libsvm_parser.h"
#include "progress_line.h"
#include "record_writer.h"
#include "sorvex_form_parser.h"
#include "vectors.h"

namespace {

// The options, name endings and exit statuses told here are kept in step by hand with parse(),
// output_form() and the exit_ constants below.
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
    "                 rest); without it a label above 0 becomes +1, any other -1.\n"
    "                 LIBSVM input only: sorvex forms already hold +1/-1.\n"
    "  --zero-based   LIBSVM indices count from 1, sorvex ones from 0: subtract 1\n"
    "                 when reading LIBSVM text, add 1 when writing it. Without it\n"
    "                 indices are kept as written (a 1-based file then has an\n"
    "                 unused feature 0, which is harmless).\n"
    "  --max N        convert only the first N examples and read no further.\n"
    "  --split F      send each example to test-output with probability F (0..1),\n"
    "                 the others to output; needs test-output.\n"
    "  --seed S       seed of --split (default 1): example k (from 0) goes to\n"
    "                 test-output when the k-th output of splitmix64 seeded with\n"
    "                 S, its top 53 bits taken as a fraction, is below F; so a\n"
    "                 split is the same everywhere, and --max N splits the first\n"
    "                 N examples as a run without it does.\n"
    "  --help         print this text and exit.\n"
    "\n"
    "Values are stored as 32-bit floats. A value that is 0 (or rounds to 0) is\n"
    "not stored, as sorvex keeps no zeros. The .dat.gz text is what the sorvex\n"
    "library writes (8 significant digits); LIBSVM output writes the shortest\n"
    "text that reads back as the same float. Gzip outputs are a series of gzip\n"
    "members, which gzip readers decompress as one stream.\n"
    "\n"
    "Each output is written under <name>.tmp.<pid> beside it and renamed at the\n"
    "end, so a failed run leaves no partial file. The counts are printed at the\n"
    "end; features is the largest index + 1 as sorvex reports it. A progress line\n"
    "goes to stderr when it is a terminal.\n"
    "\n"
    "Exit status: 0 success; 2 usage error; 3 input error (unreadable input, or\n"
    "a malformed line, reported as FILE:LINE: reason; no example is skipped);\n"
    "4 output error (cannot create, write or rename, disk full); 1 out of memory.\n";

const int exit_usage = 2, exit_input = 3, exit_output = 4, exit_memory = 1;

// Called only while parse() runs, before an output is created, so that leaving through std::exit()
// abandons no temporary file.
[[noreturn]] void usage_error(const std::string &msg) {
  std::fprintf(stderr, "sorvex-convert: %s\n(see sorvex-convert --help)\n", msg.c_str());
  std::exit(exit_usage);
}

enum class Form { libsvm, dat, bin };

// The size is compared first: s.size() - n would wrap round for a name shorter than the tail.
bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

Form input_form(const std::string &name) {
  if (ends_with(name, ".dat.gz")) return Form::dat;
  if (ends_with(name, ".bin.gz")) return Form::bin;
  return Form::libsvm;
}

struct OutForm {
  Form form;
  bool gz;
};

// Returns false when the name has none of the accepted endings. The two sorvex endings are tested
// whole, before .gz is cut off: "a.svm.gz" becomes "a.svm" and is accepted as gzip LIBSVM text,
// while a plain "a.dat" matches nothing and is refused.
bool output_form(const std::string &name, OutForm &f) {
  if (ends_with(name, ".dat.gz")) {
    f = {Form::dat, true};
    return true;
  }
  if (ends_with(name, ".bin.gz")) {
    f = {Form::bin, true};
    return true;
  }
  std::string s = name;
  f.gz = ends_with(s, ".gz");
  if (f.gz) s.resize(s.size() - 3);
  f.form = Form::libsvm;
  return ends_with(s, ".svm") || ends_with(s, ".libsvm") || ends_with(s, ".txt");
}

// Filled by parse() and only read afterwards. Parser and Pipeline keep references to it and use it
// from several threads, so it must outlive them and stay unchanged while they run.
struct Options {
  LibsvmSyntax syntax;  // --positive, and --zero-based as index_shift 1
  uint64_t max = UINT64_MAX;
  bool has_split = false, has_seed = false;
  double split = 0;
  uint64_t seed = 1;
  std::string input;
  std::vector<std::string> outputs;
  Form in_form = Form::libsvm;
  // One entry for each name in outputs, in the same order: a slot number (0 output, 1 test-output)
  // indexes both.
  std::vector<OutForm> out_forms;
};

// The number must take up the whole text: p != e refuses trailing characters, as in "0.5x", and
// the last test refuses infinities and NaN.
double parse_number_option(const std::string &name, const std::string &text) {
  double x = 0;
  const char *b = text.data(), *e = b + text.size();
  const char *p = parse_libsvm_number(b, e, x);
  if (!p || p != e || !std::isfinite(x))
    usage_error("bad value '" + text + "' for " + name + ": expected a number");
  return x;
}

// from_chars takes no sign or leading blank for an unsigned type and reports a number above 64
// bits through ec, so "-1", " 5" and "12x" all end as usage errors.
uint64_t parse_count_option(const std::string &name, const std::string &text) {
  uint64_t v = 0;
  const char *b = text.data(), *e = b + text.size();
  auto r = std::from_chars(b, e, v);
  if (text.empty() || r.ptr != e || r.ec != std::errc())
    usage_error("bad value '" + text + "' for " + name + ": expected a whole number");
  return v;
}

// Reads the options first and checks how they fit together only after the loop, so that their
// order on the command line does not matter. It returns only a consistent set; every mistake ends
// the process in usage_error().
Options parse(int argc, char **argv) {
  Options o;
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // A lone "-" is too short to be an option and counts as a file name, as does everything after
    // "--".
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
      // The flush shows whether the help really went out; a failed one gives the output error
      // status.
      std::exit(std::fflush(stdout) == 0 ? 0 : exit_output);
    }
    if (arg == "--zero-based") {
      o.syntax.index_shift = 1;
      continue;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    // The name is checked before a value is looked for, so a mistyped last option is reported as
    // unknown and not as lacking a value. "--zero-based=1" ends here too, since the flags above
    // match only as whole arguments.
    if (name != "--positive" && name != "--max" && name != "--split" && name != "--seed")
      usage_error("unknown option '" + arg + "'");
    if (eq == std::string::npos) {
      if (i + 1 >= argc) usage_error("option " + name + " needs a value");
      // The next argument is taken whatever it starts with, so that "--positive -1" makes -1 the
      // positive class.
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
    } else {
      o.has_seed = true;
      o.seed = parse_count_option(name, value);
    }
  }
  if (files.size() < 2) usage_error("expected an input and an output file");
  if (files.size() > 3) usage_error("too many file names");
  o.input = files[0];
  o.outputs.assign(files.begin() + 1, files.end());
  o.in_form = input_form(o.input);
  for (const std::string &f : o.outputs) {
    OutForm of;
    if (!output_form(f, of))
      usage_error("'" + f +
                  "' should end with .dat.gz, .bin.gz, .svm, .libsvm or .txt (each "
                  "LIBSVM ending optionally followed by .gz)");
    o.out_forms.push_back(of);
  }
  if (o.outputs.size() == 2 && !o.has_split) usage_error("test-output needs --split");
  if (o.has_split && o.outputs.size() != 2) usage_error("--split needs a test-output file");
  if (o.has_seed && !o.has_split) usage_error("--seed needs --split");
  if (o.outputs.size() == 2 && o.outputs[0] == o.outputs[1])
    usage_error("output and test-output are the same file");
  if (o.syntax.has_positive && o.in_form != Form::libsvm)
    usage_error("--positive applies to LIBSVM input; '" + o.input + "' holds +1/-1 labels");
  return o;
}

struct Stats {
  uint64_t examples = 0, positive = 0, nonzeros = 0;
  // Starts at -1 so that a data set without stored values reports -1 + 1 = 0 features. The 64-bit
  // type leaves room for that + 1 after the largest int index.
  int64_t max_index = -1;
  void add(const Stats &s) {
    examples += s.examples;
    positive += s.positive;
    nonzeros += s.nonzeros;
    max_index = std::max(max_index, s.max_index);
  }
};

// Writes one example in the form f and counts it.
void emit(ByteBuffer &b, Form f, int shift, int label, const Pair *p, size_t n, Stats &st) {
  st.examples++;
  if (label > 0) st.positive++;
  st.nonzeros += n;
  // The pairs come with increasing indices, so the last one holds the largest.
  if (n) st.max_index = std::max<int64_t>(st.max_index, p[n - 1].i);
  // Room for the longest possible record of n pairs is taken before formatting, as the put_
  // functions get no end to check against; commit() then keeps only the bytes up to where they
  // stopped.
  char *o = b.room(record_bound(n));
  if (f == Form::bin)
    o = put_binary_record(o, label, p, n);
  else
    o = put_text_record(o, label, p, n, f == Form::dat ? sorvex_text : libsvm_text(shift));
  b.commit(o);
}

// The outcome of a step: functions return {} for success, and Parser throws one to leave its
// reading loops.
struct Failure {
  int status = 0;  // 0: none
  std::string msg;
};

// What a chunk becomes: the bytes and counts of each output, or its failure.
struct Result {
  ByteBuffer out[2];  // bytes for output and test-output, compressed if they are gzip
  Stats stats[2];
  uint64_t zeros = 0;
  uint64_t bytes_in = 0;
  Failure fail;
};

// Returns output k of the generator without stepping through those before it: the state after k +
// 1 steps is seed plus k + 1 times the increment, modulo 2^64. A parser thread can therefore start
// at any chunk's first example and still draw the same numbers as a single pass.
inline uint64_t splitmix64_at(uint64_t seed, uint64_t k) {
  uint64_t z = seed + (k + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Turns chunks into the bytes of each output; one for each parser thread.
class Parser {
  const Options &o;
  LibsvmParser libsvm;
  SorvexFormParser sorvex;  // the sorvex forms, read as sorvex reads them
  std::vector<Pair> pairs;
  ByteBuffer text[2];  // formatted bytes before compression
  int test_slot;

  // Gives "FILE:12: reason" for text and "FILE: record 12: reason" for binary input, which has no
  // lines. run() catches the exception.
  [[noreturn]] void bad(const std::string &what, uint64_t line, bool record) {
    throw Failure{exit_input,
                  o.input + (record ? ": record " : ":") + std::to_string(line) + ": " + what};
  }

  // Dropping 11 bits leaves 53, which a double holds exactly; scaled by 2^-53 they lie in [0, 1).
  // So --split 0 sends nothing to test-output and --split 1 sends everything. A draw of exactly
  // 0.5 with --split 0.5 is not below it and goes to slot 0.
  int slot_of(uint64_t example) const {
    if (!o.has_split) return 0;
    uint64_t u = splitmix64_at(o.seed, example);
    return static_cast<double>(u >> 11) * 0x1p-53 < o.split ? test_slot : 0;
  }

  void store(int slot, int label, Result &r) {
    emit(text[slot], o.out_forms[slot].form, o.syntax.index_shift, label, pairs.data(),
         pairs.size(), r.stats[slot]);
  }

  // next() returns false both at the end of the chunk and at a bad line; only error() tells them
  // apart, so it must be looked at after the loop. Counting examples from c.first_example gives
  // each its number in the whole input, which slot_of() needs for a split that does not depend on
  // the chunks.
  void parse_libsvm(Chunk &c, Result &r) {
    libsvm.start(c.data.data(), c.data.data() + c.data.size(), c.first_line);
    uint64_t example = c.first_example;
    int label;
    while (libsvm.next(label, pairs)) store(slot_of(example++), label, r);
    r.zeros += libsvm.zeros();
    if (!libsvm.error().empty()) bad(libsvm.error(), libsvm.line(), false);
  }

  void parse_sorvex(Chunk &c, Result &r) {
    bool binary = o.in_form == Form::bin;
    // Examples are numbered from 0 but records are reported from 1, hence the + 1: the first
    // record of a chunk with first_example 100 is record 101. Text input is reported by line
    // instead.
    sorvex.start(c.data.data(), c.data.data() + c.data.size(),
                 binary ? c.first_example + 1 : c.first_line);
    uint64_t example = c.first_example;
    int label;
    while (sorvex.next(label, pairs)) store(slot_of(example++), label, r);
    if (!sorvex.error().empty()) bad(sorvex.error(), sorvex.place(), binary);
  }

 public:
  explicit Parser(const Options &opt)
      : o(opt),
        libsvm(opt.syntax),
        sorvex(opt.in_form == Form::bin),
        test_slot(opt.outputs.size() > 1 ? 1 : 0) {}

  // Fills r from one chunk. The text buffers are kept from call to call and so are cleared first;
  // after a failure r.fail is set and the rest of r must not be used, as it may hold part of the
  // chunk.
  void run(Chunk &c, Result &r) {
    r.bytes_in = c.data.size();
    text[0].clear();
    text[1].clear();
    try {
      if (o.in_form == Form::libsvm)
        parse_libsvm(c, r);
      else
        parse_sorvex(c, r);
    } catch (const Failure &f) {
      r.fail = f;
      return;
    }
    for (size_t s = 0; s < o.outputs.size(); s++) {
      if (!o.out_forms[s].gz) {
        // Plain text is handed over without a copy; the buffer received in exchange serves the
        // next chunk.
        std::swap(r.out[s], text[s]);
      } else if (!text[s].empty() && !gzip_member(text[s].data(), text[s].size(), r.out[s])) {
        // Each chunk becomes a gzip member of its own, which is what lets the threads compress
        // independently. A slot that got no example yields no bytes, so a gzip output may still be
        // empty at the end; convert() sees to that case.
        r.fail = {exit_memory, "compression failed (out of memory?)"};
        return;
      }
    }
  }
};

// An output file, with the converter's messages about it.
class OutFile {
  AtomicFile file;

  Failure failed(const std::string &what) const {
    return {exit_output, what + ": " + std::strerror(file.error())};
  }

 public:
  explicit OutFile(const std::string &name) : file(name) {}

  uint64_t written() const { return file.bytes_written(); }

  // Opens the temporary file; the target itself is not touched before commit().
  Failure create() {
    const std::string &target = file.target();
    // No path that long can be opened.
    if (file.temp_name().size() >= PATH_MAX)
      return {exit_output, "output name too long: " + target};
    // A file cannot be renamed over a directory. Asking now reports it before the conversion and
    // not after it.
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return {exit_output, "cannot write " + target + ": it is a directory"};
    if (!file.create()) return failed("cannot create " + file.temp_name());
    return {};
  }

  Failure write(const char *p, size_t n) {
    if (!file.write(p, n)) return failed("cannot write " + file.target());
    return {};
  }

  Failure finish() {
    if (!file.close()) return failed("cannot write " + file.target());
    return {};
  }

  // Puts the finished file under its real name. Called only after finish() has succeeded, so that
  // data still unwritten at the close is not taken for a complete file.
  Failure commit() {
    if (!file.commit()) return failed("cannot rename " + file.temp_name() + " to " + file.target());
    return {};
  }

  // Removes what commit() put in place, when a later output cannot follow it.
  void retract() { unlink(file.target().c_str()); }
};

// Hands chunks from one reader thread to parser threads, and their results in
// input order to the caller.
class Pipeline {
  const Options &o;
  ChunkReader reader;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Chunk>> queue;  // read, not yet parsed
  // Place of the next chunk to parse. Entries before it are already moved out and null; the vector
  // is emptied once the last one is taken.
  size_t queue_head = 0;
  // Results wait here by chunk number, because the parser threads may finish in another order than
  // the input's.
  std::map<uint64_t, std::unique_ptr<Result>> done;
  uint64_t taken = 0;           // results handed to the caller
  // Unset (UINT64_MAX) also means to the parser threads that more chunks may come.
  uint64_t total = UINT64_MAX;  // number of chunks, once the reader has ended
  uint64_t in_flight_max = 4;
  // Like the queue, the results and the counters above, read and written by the threads only while
  // they hold m.
  bool stopping = false;
  std::vector<std::thread> threads;

  // Reads chunks one after another and numbers them from 0. It ends at the end of the input, at an
  // error or when stop() is called.
  void read_loop() {
    for (uint64_t seq = 0;; seq++) {
      {
        std::unique_lock<std::mutex> l(m);
        // Bounds the memory held in chunks and results when the caller writes slower than the
        // input is read. With a maximum of 24, chunk 24 is not read until chunk 0 has been taken.
        // The difference cannot wrap, since a result is taken only after its chunk was read.
        cv.wait(l, [&] { return stopping || seq - taken < in_flight_max; });
        if (stopping) return;
      }
      auto c = std::make_unique<Chunk>();
      Failure f;
      bool more = false;
      try {
        more = reader.next(*c);
        if (!more && !reader.error().empty()) f = {exit_input, reader.error()};
      } catch (const std::bad_alloc &) {
        // Turned into a result, because an exception leaving a thread's function would terminate
        // the process.
        f = {exit_memory, "out of memory"};
      }
      std::lock_guard<std::mutex> l(m);
      if (f.status) {
        auto r = std::make_unique<Result>();
        r->fail = f;
        // The failure takes the number of the chunk that could not be read, so the caller meets it
        // after the results of all earlier chunks; an earlier malformed line is then reported
        // first.
        done[seq] = std::move(r);
        // Counts the failure as one more result. With total = seq, next() would return null before
        // handing it out, and the run would look complete.
        total = seq + 1;
      } else if (!more) {
        total = seq;
      } else {
        queue.push_back(std::move(c));
      }
      cv.notify_all();
      if (!more) return;
    }
  }

  // Each thread has its own Parser, as its buffers cannot be shared. Chunks are taken under the
  // lock and parsed outside it.
  void parse_loop() {
    Parser parser(o);
    for (;;) {
      std::unique_ptr<Chunk> c;
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return stopping || queue_head < queue.size() || total != UINT64_MAX; });
        // An empty queue here means the reader has ended, since the wait lets nothing else
        // through. Chunks still queued at the end of the input are parsed before the threads
        // leave.
        if (stopping || queue_head == queue.size()) return;
        c = std::move(queue[queue_head++]);
        if (queue_head == queue.size()) {
          queue.clear();
          queue_head = 0;
        }
      }
      // Must agree with the count in read_loop(), for next() waits for results under those
      // numbers. It is copied because the chunk is freed before the result is stored.
      uint64_t seq = c->seq;
      auto r = std::make_unique<Result>();
      try {
        parser.run(*c, *r);
      } catch (const std::bad_alloc &) {
        r->fail = {exit_memory, "out of memory"};
      }
      c.reset();
      std::lock_guard<std::mutex> l(m);
      done[seq] = std::move(r);
      cv.notify_all();
    }
  }

 public:
  explicit Pipeline(const Options &opt)
      : o(opt), reader(opt.input, opt.in_form == Form::bin, opt.max) {}
  // The threads use the members, so they have to be joined before any member is destroyed.
  ~Pipeline() { stop(); }

  Failure start() {
    if (!reader.open()) return {exit_input, reader.error()};
    // hardware_concurrency() may return 0 when the number is unknown, which becomes one thread. On
    // 16 cores, 8 parser threads run and up to 3 * 8 = 24 chunks are in flight.
    unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    in_flight_max = 3 * uint64_t{n};
    threads.emplace_back(&Pipeline::read_loop, this);
    for (unsigned k = 0; k < n; k++) threads.emplace_back(&Pipeline::parse_loop, this);
    return {};
  }

  // Returns the next result in input order, or null after the last.
  std::unique_ptr<Result> next() {
    // Waits for the one result that is next in order, even when later ones are ready. Raising
    // taken lets the reader go on, hence the notification.
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return taken >= total || done.count(taken); });
    if (taken >= total) return nullptr;
    auto r = std::move(done[taken]);
    done.erase(taken++);
    cv.notify_all();
    return r;
  }

  // May be called twice, as convert() does on a failure before the destructor runs: the second
  // call finds no threads to join. The flag is set under the lock so that a thread about to wait
  // cannot miss it.
  void stop() {
    {
      std::lock_guard<std::mutex> l(m);
      stopping = true;
    }
    cv.notify_all();
    for (std::thread &t : threads) t.join();
    threads.clear();
  }
};

// Creates the outputs, copies the results to them in input order, then closes and renames them.
// Returns the exit status; each failure is printed once, through fail.
int convert(const Options &o) {
  std::vector<std::unique_ptr<OutFile>> outs;
  ProgressLine progress;
  auto fail = [&](const Failure &f) {
    // Called before the message is printed, so that the two do not share a line on the terminal.
    progress.interrupt();
    std::fprintf(stderr, "sorvex-convert: %s\n", f.msg.c_str());
    return f.status;
  };
  for (const std::string &name : o.outputs) {
    outs.push_back(std::make_unique<OutFile>(name));
    Failure f = outs.back()->create();
    if (f.status) return fail(f);
  }
  Stats stats[2];
  uint64_t zeros = 0, bytes = 0;
  {
    // The pipeline lives only in this block, so its threads are joined before the outputs are
    // closed.
    Pipeline pipe(o);
    Failure f = pipe.start();
    if (f.status) return fail(f);
    while (std::unique_ptr<Result> r = pipe.next()) {
      if (r->fail.status) {
        pipe.stop();
        return fail(r->fail);
      }
      for (size_t s = 0; s < outs.size(); s++) {
        // Written by this thread alone and in the order next() gives, so the output does not
        // depend on how many threads parse.
        f = outs[s]->write(r->out[s].data(), r->out[s].size());
        if (f.status) {
          pipe.stop();
          return fail(f);
        }
        stats[s].add(r->stats[s]);
      }
      zeros += r->zeros;
      bytes += r->bytes_in;
      progress.update(stats[0].examples + stats[1].examples, bytes, false);
    }
  }
  progress.update(stats[0].examples + stats[1].examples, bytes, true);
  for (size_t s = 0; s < outs.size(); s++) {
    // Every gzip file holds at least one member, so that gzip readers take an
    // empty data set too.
    if (o.out_forms[s].gz && outs[s]->written() == 0) {
      ByteBuffer empty;
      if (!gzip_member("", 0, empty)) return fail({exit_memory, "compression failed"});
      Failure f = outs[s]->write(empty.data(), empty.size());
      if (f.status) return fail(f);
    }
    // All outputs are closed before the first is renamed: an error that shows only at the close,
    // such as a full disk, then leaves no output in place.
    Failure f = outs[s]->finish();
    if (f.status) return fail(f);
  }
  for (size_t s = 0; s < outs.size(); s++) {
    Failure f = outs[s]->commit();
    if (f.status) {
      // Two renames cannot be made as one step. If the second fails, the first output is removed
      // again, so that a failed split does not leave half of its pair behind.
      for (size_t k = 0; k < s; k++) outs[k]->retract();
      return fail(f);
    }
  }
  for (size_t s = 0; s < outs.size(); s++)
    std::printf("%s: %llu examples, %llu features, %llu nonzeros, %llu positive\n",
                o.outputs[s].c_str(), static_cast<unsigned long long>(stats[s].examples),
                static_cast<unsigned long long>(stats[s].max_index + 1),
                static_cast<unsigned long long>(stats[s].nonzeros),
                static_cast<unsigned long long>(stats[s].positive));
  if (zeros)
    std::printf("%llu explicit zero values were not stored\n",
                static_cast<unsigned long long>(zeros));
  // printf() only fills a buffer, so a failed write may not show before this flush. The data files
  // are already in place by now; the status tells that the counts did not go out.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "sorvex-convert: cannot write the standard output\n");
    return exit_output;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  // Set up before convert() creates the first temporary file.
  remove_temporaries_on_signals();
  try {
    return convert(o);
  } catch (const std::bad_alloc &) {
    // Reached when memory runs out on this thread; the pipeline's threads hand theirs over as a
    // Failure with the same status.
    std::fprintf(stderr, "sorvex-convert: out of memory\n");
    return exit_memory;
  }
}
