// sorvex-convert: converts LIBSVM/svmlight text (plain or gzip) and the sorvex
// .dat.gz/.bin.gz forms into each other, strictly and in parallel.
// Usage: sorvex-convert [options] input output [test-output]; see --help.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csignal>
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

#include "vectors.h"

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

[[noreturn]] void usage_error(const std::string &msg) {
  std::fprintf(stderr, "sorvex-convert: %s\n(see sorvex-convert --help)\n", msg.c_str());
  std::exit(exit_usage);
}

enum class Form { libsvm, dat, bin };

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

struct Options {
  bool has_positive = false;
  double positive = 0;
  int shift = 0;  // 1 with --zero-based
  uint64_t max = UINT64_MAX;
  bool has_split = false, has_seed = false;
  double split = 0;
  uint64_t seed = 1;
  std::string input;
  std::vector<std::string> outputs;
  Form in_form = Form::libsvm;
  std::vector<OutForm> out_forms;
};

inline bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// std::from_chars takes no leading '+', which LIBSVM labels often have.
// Returns the end of the number, or null when the text at p is none.
const char *parse_double(const char *p, const char *e, double &x) {
  if (p < e && *p == '+') {
    p++;
    if (p < e && (*p == '+' || *p == '-')) return nullptr;
  }
  auto r = std::from_chars(p, e, x);
  if (r.ec != std::errc() || r.ptr == p) return nullptr;
  return r.ptr;
}

double parse_number_option(const std::string &name, const std::string &text) {
  double x = 0;
  const char *b = text.data(), *e = b + text.size();
  const char *p = parse_double(b, e, x);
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

Options parse(int argc, char **argv) {
  Options o;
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
      o.shift = 1;
      continue;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--positive" && name != "--max" && name != "--split" && name != "--seed")
      usage_error("unknown option '" + arg + "'");
    if (eq == std::string::npos) {
      if (i + 1 >= argc) usage_error("option " + name + " needs a value");
      value = argv[++i];
    }
    if (name == "--positive") {
      o.has_positive = true;
      o.positive = parse_number_option(name, value);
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
  if (o.has_positive && o.in_form != Form::libsvm)
    usage_error("--positive applies to LIBSVM input; '" + o.input + "' holds +1/-1 labels");
  return o;
}

// A growable byte buffer written through raw pointers; unlike std::string it
// does not zero the room it hands out.
class Buf {
  std::unique_ptr<char[]> mem;
  size_t len = 0, cap = 0;

 public:
  char *data() { return mem.get(); }
  const char *data() const { return mem.get(); }
  size_t size() const { return len; }
  bool empty() const { return len == 0; }
  void clear() { len = 0; }
  // Returns room for n more bytes at the end; commit() then sets the size.
  char *room(size_t n) {
    if (cap - len < n) {
      size_t c = std::max(cap * 2, len + n + 4096);
      std::unique_ptr<char[]> m(new char[c]);
      if (len) std::memcpy(m.get(), mem.get(), len);
      mem = std::move(m);
      cap = c;
    }
    return mem.get() + len;
  }
  void commit(char *end) { len = static_cast<size_t>(end - mem.get()); }
  void resize(size_t n) {
    if (n > len) room(n - len);
    len = n;
  }
  void append(const char *p, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), p, n);
    len += n;
  }
  void erase_front(size_t n) {
    if (n < len) std::memmove(mem.get(), mem.get() + n, len - n);
    len -= n;
  }
};

struct Pair {
  int32_t i;
  float v;
};

struct Stats {
  uint64_t examples = 0, positive = 0, nonzeros = 0;
  int64_t max_index = -1;
  void add(const Stats &s) {
    examples += s.examples;
    positive += s.positive;
    nonzeros += s.nonzeros;
    max_index = std::max(max_index, s.max_index);
  }
};

char *put_le32(char *p, uint32_t x) {
  p[0] = static_cast<char>(x & 0xff);
  p[1] = static_cast<char>((x >> 8) & 0xff);
  p[2] = static_cast<char>((x >> 16) & 0xff);
  p[3] = static_cast<char>((x >> 24) & 0xff);
  return p + 4;
}

uint32_t get_le32(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}

// Writes one example in the form f. The longest pair is 10 index digits, a
// colon, a blank and 15 value characters ("-1.17549435e-38").
void emit(Buf &b, Form f, int shift, int label, const Pair *p, size_t n, Stats &st) {
  st.examples++;
  if (label > 0) st.positive++;
  st.nonzeros += n;
  if (n) st.max_index = std::max<int64_t>(st.max_index, p[n - 1].i);
  if (f == Form::bin) {
    char *o = b.room(5 + 8 * n);
    *o++ = label > 0 ? 1 : 0;
    o = put_le32(o, static_cast<uint32_t>(n));
    for (size_t k = 0; k < n; k++) {
      uint32_t bits;
      std::memcpy(&bits, &p[k].v, 4);
      o = put_le32(o, static_cast<uint32_t>(p[k].i));
      o = put_le32(o, bits);
    }
    b.commit(o);
    return;
  }
  char *o = b.room(4 + 32 * n);
  char *end = o + 4 + 32 * n;
  if (label > 0) {
    if (f == Form::libsvm) *o++ = '+';
    *o++ = '1';
  } else {
    *o++ = '-';
    *o++ = '1';
  }
  if (f == Form::dat) {
    for (size_t k = 0; k < n; k++) {
      *o++ = ' ';
      o = std::to_chars(o, end, p[k].i).ptr;
      *o++ = ':';
      // The library's text writer: whole numbers of the 16-bit range as
      // integers, everything else as printf's %.7e, which to_chars matches.
      double x = p[k].v;
      if (x >= -32768 && x <= 32767 && x == static_cast<int>(x))
        o = std::to_chars(o, end, static_cast<int>(x)).ptr;
      else
        o = std::to_chars(o, end, x, std::chars_format::scientific, 7).ptr;
    }
  } else {
    for (size_t k = 0; k < n; k++) {
      *o++ = ' ';
      o = std::to_chars(o, end, static_cast<int64_t>(p[k].i) + shift).ptr;
      *o++ = ':';
      o = std::to_chars(o, end, p[k].v).ptr;
    }
  }
  *o++ = '\n';
  b.commit(o);
}

// One gzip member holding src; concatenated members read back as one stream.
bool gzip_member(const char *src, size_t n, Buf &out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Level 1: level 6 takes about four times as long here for .dat.gz files
  // a tenth smaller and .bin.gz files hardly smaller at all.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  uLong bound = deflateBound(&z, static_cast<uLong>(n));
  out.clear();
  char *o = out.room(bound);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(src));
  z.avail_in = static_cast<uInt>(n);
  z.next_out = reinterpret_cast<Bytef *>(o);
  z.avail_out = static_cast<uInt>(bound);
  int r = deflate(&z, Z_FINISH);
  out.commit(o + (bound - z.avail_out));
  deflateEnd(&z);
  return r == Z_STREAM_END;
}

struct Failure {
  int status = 0;  // 0: none
  std::string msg;
};

// A piece of the input cut at a line (or record) end, with the place of its
// first line and example in the whole input, so that pieces can be parsed in
// any order and still report the right line and split alike.
struct Chunk {
  uint64_t seq = 0;
  uint64_t first_line = 1;
  uint64_t first_example = 0;
  uint64_t examples = 0;  // example lines (or records) in the piece
  Buf data;
};

struct Result {
  Buf out[2];  // bytes for output and test-output, compressed if they are gzip
  Stats stats[2];
  uint64_t zeros = 0;
  uint64_t bytes_in = 0;
  Failure fail;
};

inline uint64_t splitmix64_at(uint64_t seed, uint64_t k) {
  uint64_t z = seed + (k + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string shown(const char *p, const char *e) {
  const char *q = p;
  while (q < e && !is_blank(*q) && q - p < 40) q++;
  std::string s(p, q);
  if (q < e && !is_blank(*q)) s += "...";
  return s;
}

// Reads the input in large blocks and cuts it into chunks.
class Reader {
  const Options &o;
  gzFile gz = nullptr;
  Buf pending;  // read but not yet handed out
  bool at_eof = false;
  bool ended = false;
  uint64_t line = 1, example = 0, seq = 0;

 public:
  static constexpr size_t chunk_bytes = 1 << 20;

  explicit Reader(const Options &opt) : o(opt) {}
  ~Reader() {
    if (gz) gzclose(gz);
  }

  Failure open() {
    int fd = ::open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      gz = gzdopen(fd, "rb");
      if (!gz) ::close(fd);
    }
    if (!gz) return {exit_input, "cannot open " + o.input + ": " + std::strerror(errno)};
    gzbuffer(gz, 1 << 20);
    return {};
  }

  // Reads until pending holds at least want bytes or the input ends.
  Failure fill(size_t want) {
    while (!at_eof && pending.size() < want) {
      size_t n = std::max(want - pending.size(), chunk_bytes);
      n = std::min<size_t>(n, 1u << 30);
      char *p = pending.room(n);
      errno = 0;
      int r = gzread(gz, p, static_cast<unsigned>(n));
      if (r < 0) {
        int err = 0;
        const char *m = gzerror(gz, &err);
        return {exit_input,
                "cannot read " + o.input + ": " + (err == Z_ERRNO ? std::strerror(errno) : m)};
      }
      pending.commit(p + r);
      if (r == 0) {
        // A gzip stream cut short reads as a plain end; zlib only tells it by
        // its error state.
        int err = 0;
        const char *m = gzerror(gz, &err);
        if (err != Z_OK && err != Z_BUF_ERROR)
          return {exit_input, "cannot read " + o.input + ": " + m};
        if (err == Z_BUF_ERROR)
          return {exit_input, o.input + ": gzip data is cut short (" + m + ")"};
        at_eof = true;
      }
    }
    return {};
  }

  // Fills c with the next chunk; returns false at the end of the input.
  bool next(Chunk &c, Failure &fail) {
    if (ended || example >= o.max) return false;
    c.seq = seq;
    c.first_line = line;
    c.first_example = example;
    c.examples = 0;
    c.data.clear();
    fail = o.in_form == Form::bin ? next_binary(c) : next_text(c);
    if (fail.status) return false;
    if (c.data.empty()) return false;
    seq++;
    return true;
  }

 private:
  Failure next_text(Chunk &c) {
    size_t want = chunk_bytes;
    size_t cut = 0;
    for (;;) {
      Failure f = fill(want);
      if (f.status) return f;
      const char *b = pending.data();
      size_t n = pending.size();
      if (n == 0) return {};
      if (at_eof) {
        cut = n;
        break;
      }
      // Cut after the last line end; a line longer than the block waits for more.
      const char *nl = static_cast<const char *>(memrchr(b, '\n', std::min(n, want)));
      if (nl) {
        cut = static_cast<size_t>(nl - b) + 1;
        break;
      }
      want = n * 2;
    }
    // Count the example lines, stopping after the last one --max allows.
    const char *b = pending.data(), *e = b + cut, *p = b;
    while (p < e) {
      const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
      const char *le = nl ? nl : e;
      const char *q = p;
      while (q < le && is_blank(*q)) q++;
      if (q < le && *q != '#') {
        c.examples++;
        if (example + c.examples >= o.max) {
          e = nl ? nl + 1 : e;
          p = e;
          line++;
          break;
        }
      }
      if (nl) line++;
      p = nl ? nl + 1 : e;
    }
    size_t used = static_cast<size_t>(e - b);
    c.data.append(b, used);
    pending.erase_front(used);
    example += c.examples;
    return {};
  }

  Failure next_binary(Chunk &c) {
    size_t at = 0;
    for (;;) {
      if (at >= chunk_bytes || example + c.examples >= o.max) break;
      Failure f = fill(at + 5);
      if (f.status) return f;
      if (pending.size() < at + 5) {
        at = pending.size();  // a cut-short record, left for the parser to report
        break;
      }
      int32_t n = static_cast<int32_t>(get_le32(pending.data() + at + 1));
      if (n < 0) {
        // Past a bad count nothing can be framed: hand over the record for
        // the parser to report, and read no further.
        at += 5;
        c.examples++;
        ended = true;
        break;
      }
      size_t len = 5 + 8 * static_cast<size_t>(n);
      f = fill(at + len);
      if (f.status) return f;
      c.examples++;
      if (pending.size() < at + len) {
        at = pending.size();
        break;
      }
      at += len;
    }
    c.data.append(pending.data(), at);
    pending.erase_front(at);
    example += c.examples;
    line += c.examples;
    return {};
  }
};

// std::istream over a chunk, with the read position exposed for line numbers.
class MemBuf : public std::streambuf {
 public:
  MemBuf(char *b, char *e) { setg(b, b, e); }
  size_t pos() const { return static_cast<size_t>(gptr() - eback()); }
};

class Parser {
  const Options &o;
  std::vector<Pair> pairs;
  Buf text[2];  // formatted bytes before compression
  int test_slot;

  [[noreturn]] void bad(const std::string &what, uint64_t line, bool record) {
    throw Failure{exit_input,
                  o.input + (record ? ": record " : ":") + std::to_string(line) + ": " + what};
  }

  int slot_of(uint64_t example) const {
    if (!o.has_split) return 0;
    uint64_t u = splitmix64_at(o.seed, example);
    return static_cast<double>(u >> 11) * 0x1p-53 < o.split ? test_slot : 0;
  }

  void store(int slot, int label, Result &r) {
    emit(text[slot], o.out_forms[slot].form, o.shift, label, pairs.data(), pairs.size(),
         r.stats[slot]);
  }

  void parse_libsvm(Chunk &c, Result &r) {
    const char *p = c.data.data(), *end = p + c.data.size();
    uint64_t line = c.first_line, example = c.first_example;
    const int64_t shift = o.shift;
    for (; p < end; line++) {
      const char *e = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char *next = e ? e + 1 : end;
      if (!e) e = end;
      while (p < e && is_blank(*p)) p++;
      if (p == e || *p == '#') {
        p = next;
        continue;
      }
      double y;
      const char *q = parse_double(p, e, y);
      if (!q || (q < e && !is_blank(*q) && *q != '#') || !std::isfinite(y))
        bad("bad label '" + shown(p, e) + "'", line, false);
      int label = o.has_positive ? (y == o.positive ? 1 : -1) : (y > 0 ? 1 : -1);
      p = q;
      pairs.clear();
      int64_t prev = -1;
      for (;;) {
        while (p < e && is_blank(*p)) p++;
        if (p == e || *p == '#') break;
        const char *tok = p;
        int64_t index = 0;
        if (static_cast<unsigned char>(*p - '0') < 10) {
          do {
            if (index < (int64_t{1} << 40)) index = index * 10 + (*p - '0');
            p++;
          } while (p < e && static_cast<unsigned char>(*p - '0') < 10);
        } else if (*p == '-') {
          bad("negative index in '" + shown(tok, e) + "'", line, false);
        } else if (e - p > 4 && std::memcmp(p, "qid:", 4) == 0) {
          while (p < e && !is_blank(*p)) p++;
          continue;
        } else {
          bad("expected index:value, found '" + shown(tok, e) + "'", line, false);
        }
        if (p == e || *p != ':')
          bad("expected index:value, found '" + shown(tok, e) + "'", line, false);
        double x;
        q = parse_double(p + 1, e, x);
        if (!q || (q < e && !is_blank(*q) && *q != '#'))
          bad("bad value in '" + shown(tok, e) + "'", line, false);
        p = q;
        if (index <= prev) {
          if (index == prev) bad("index " + std::to_string(index) + " is repeated", line, false);
          bad("index " + std::to_string(index) + " comes after index " + std::to_string(prev) +
                  " (indices must increase)",
              line, false);
        }
        prev = index;
        int64_t i = index - shift;
        if (i < 0) bad("index 0 with --zero-based (indices must start at 1)", line, false);
        if (i >= INT_MAX) bad("index in '" + shown(tok, e) + "' is too large", line, false);
        if (!std::isfinite(x)) bad("value in '" + shown(tok, e) + "' is not finite", line, false);
        float v = static_cast<float>(x);
        if (!std::isfinite(v))
          bad("value in '" + shown(tok, e) + "' is beyond the range of a 32-bit float", line,
              false);
        if (v == 0) {
          r.zeros++;
          continue;
        }
        pairs.push_back({static_cast<int32_t>(i), v});
      }
      store(slot_of(example++), label, r);
      p = next;
    }
  }

  // The sorvex forms are read by the library's own readers, so the converter
  // sees exactly the examples sorvex would load; where sorvex would stop
  // quietly, this reports an error.
  void take(const SVector &x, uint64_t line, bool record) {
    pairs.clear();
    for (const SVector::Pair *q = x; q->i >= 0; q++) {
      if (!std::isfinite(q->v)) bad("a value is not finite", line, record);
      pairs.push_back({q->i, q->v});
    }
  }

  void parse_dat(Chunk &c, Result &r) {
    MemBuf mb(c.data.data(), c.data.data() + c.data.size());
    std::istream f(&mb);
    const char *base = c.data.data();
    size_t counted = 0;
    uint64_t line = c.first_line, example = c.first_example;
    for (;;) {
      f >> std::ws;
      if (f.eof()) break;
      size_t at = mb.pos();
      line += static_cast<uint64_t>(std::count(base + counted, base + at, '\n'));
      counted = at;
      double y = 0;
      SVector x;
      if (!(f >> y)) bad("bad label", line, false);
      if (y != 1 && y != -1) bad("label is not +1 or -1", line, false);
      f >> x;
      if (!f.good()) {
        if (f.eof()) bad("line has no line end (sorvex would not load it)", line, false);
        bad("bad index:value pair", line, false);
      }
      take(x, line, false);
      store(slot_of(example++), y > 0 ? 1 : -1, r);
    }
  }

  void parse_bin(Chunk &c, Result &r) {
    MemBuf mb(c.data.data(), c.data.data() + c.data.size());
    std::istream f(&mb);
    uint64_t example = c.first_example;
    for (;;) {
      int b = f.get();
      if (b == std::char_traits<char>::eof()) break;
      SVector x;
      if (!x.load(f)) {
        if (f.eof()) bad("cut short", example + 1, true);
        bad("negative count or index, or index 2147483647", example + 1, true);
      }
      take(x, example + 1, true);
      store(slot_of(example++), b ? 1 : -1, r);
    }
  }

 public:
  explicit Parser(const Options &opt) : o(opt), test_slot(opt.outputs.size() > 1 ? 1 : 0) {}

  void run(Chunk &c, Result &r) {
    r.bytes_in = c.data.size();
    text[0].clear();
    text[1].clear();
    try {
      if (o.in_form == Form::libsvm)
        parse_libsvm(c, r);
      else if (o.in_form == Form::dat)
        parse_dat(c, r);
      else
        parse_bin(c, r);
    } catch (const Failure &f) {
      r.fail = f;
      return;
    }
    for (size_t s = 0; s < o.outputs.size(); s++) {
      if (!o.out_forms[s].gz) {
        std::swap(r.out[s], text[s]);
      } else if (!text[s].empty() && !gzip_member(text[s].data(), text[s].size(), r.out[s])) {
        r.fail = {exit_memory, "compression failed (out of memory?)"};
        return;
      }
    }
  }
};

// Names of the temporary files, kept where a signal handler can reach them.
const int max_temps = 2;
char temp_names[max_temps][4096];
volatile sig_atomic_t temp_count = 0;

void remove_temps() {
  for (int k = 0; k < temp_count; k++)
    if (temp_names[k][0]) unlink(temp_names[k]);
}

extern "C" void on_signal(int sig) {
  remove_temps();
  signal(sig, SIG_DFL);
  raise(sig);
}

class OutFile {
  std::string target, temp;
  int fd = -1;
  int slot = -1;

 public:
  uint64_t written = 0;

  explicit OutFile(const std::string &name) : target(name) {}

  Failure create() {
    temp = target + ".tmp." + std::to_string(getpid());
    if (temp.size() >= sizeof temp_names[0])
      return {exit_output, "output name too long: " + target};
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return {exit_output, "cannot write " + target + ": it is a directory"};
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return {exit_output, "cannot create " + temp + ": " + std::strerror(errno)};
    slot = temp_count;
    std::strcpy(temp_names[slot], temp.c_str());
    temp_count = slot + 1;
    return {};
  }

  Failure write(const char *p, size_t n) {
    while (n > 0) {
      ssize_t r = ::write(fd, p, std::min<size_t>(n, 1 << 30));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0)
        return {exit_output,
                "cannot write " + target + ": " + std::strerror(r < 0 ? errno : ENOSPC)};
      p += r;
      n -= static_cast<size_t>(r);
      written += static_cast<uint64_t>(r);
    }
    return {};
  }

  Failure finish() {
    int r = ::close(fd);
    fd = -1;
    if (r != 0) return {exit_output, "cannot write " + target + ": " + std::strerror(errno)};
    return {};
  }

  Failure commit() {
    if (std::rename(temp.c_str(), target.c_str()) != 0)
      return {exit_output, "cannot rename " + temp + " to " + target + ": " + std::strerror(errno)};
    temp_names[slot][0] = '\0';
    return {};
  }

  // Removes what commit() put in place, when a later output cannot follow it.
  void retract() { unlink(target.c_str()); }

  ~OutFile() {
    if (fd >= 0) ::close(fd);
    if (slot >= 0 && temp_names[slot][0]) {
      unlink(temp_names[slot]);
      temp_names[slot][0] = '\0';
    }
  }
};

// Hands chunks from one reader thread to parser threads, and their results in
// input order to the caller.
class Pipeline {
  const Options &o;
  Reader reader;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Chunk>> queue;  // read, not yet parsed
  size_t queue_head = 0;
  std::map<uint64_t, std::unique_ptr<Result>> done;
  uint64_t taken = 0;           // results handed to the caller
  uint64_t total = UINT64_MAX;  // number of chunks, once the reader has ended
  uint64_t in_flight_max = 4;
  bool stopping = false;
  std::vector<std::thread> threads;

  void read_loop() {
    for (uint64_t seq = 0;; seq++) {
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return stopping || seq - taken < in_flight_max; });
        if (stopping) return;
      }
      auto c = std::make_unique<Chunk>();
      Failure f;
      bool more = false;
      try {
        more = reader.next(*c, f);
      } catch (const std::bad_alloc &) {
        f = {exit_memory, "out of memory"};
      }
      std::lock_guard<std::mutex> l(m);
      if (f.status) {
        auto r = std::make_unique<Result>();
        r->fail = f;
        done[seq] = std::move(r);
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

  void parse_loop() {
    Parser parser(o);
    for (;;) {
      std::unique_ptr<Chunk> c;
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return stopping || queue_head < queue.size() || total != UINT64_MAX; });
        if (stopping || queue_head == queue.size()) return;
        c = std::move(queue[queue_head++]);
        if (queue_head == queue.size()) {
          queue.clear();
          queue_head = 0;
        }
      }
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
  explicit Pipeline(const Options &opt) : o(opt), reader(opt) {}
  ~Pipeline() { stop(); }

  Failure start() {
    Failure f = reader.open();
    if (f.status) return f;
    unsigned n = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    in_flight_max = 3 * uint64_t{n};
    threads.emplace_back(&Pipeline::read_loop, this);
    for (unsigned k = 0; k < n; k++) threads.emplace_back(&Pipeline::parse_loop, this);
    return {};
  }

  // Returns the next result in input order, or null after the last.
  std::unique_ptr<Result> next() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return taken >= total || done.count(taken); });
    if (taken >= total) return nullptr;
    auto r = std::move(done[taken]);
    done.erase(taken++);
    cv.notify_all();
    return r;
  }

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

class Progress {
  bool on;
  std::chrono::steady_clock::time_point start, last;
  bool shown = false;

 public:
  Progress() : on(isatty(2)), start(std::chrono::steady_clock::now()), last(start) {}

  void update(uint64_t examples, uint64_t bytes, bool final) {
    if (!on) return;
    auto now = std::chrono::steady_clock::now();
    if (!final && now - last < std::chrono::milliseconds(500)) return;
    last = now;
    double secs = std::chrono::duration<double>(now - start).count();
    double mb = static_cast<double>(bytes) / 1e6;
    std::fprintf(stderr, "\r%llu examples, %.1f MB read, %.1f MB/s  ",
                 static_cast<unsigned long long>(examples), mb, secs > 0 ? mb / secs : 0.0);
    shown = true;
    if (final) std::fputc('\n', stderr);
  }

  // Ends the progress line so that a message starts on a line of its own.
  void interrupt() {
    if (shown) std::fputc('\n', stderr);
    shown = false;
  }
};

int convert(const Options &o) {
  std::vector<std::unique_ptr<OutFile>> outs;
  Progress progress;
  auto fail = [&](const Failure &f) {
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
    Pipeline pipe(o);
    Failure f = pipe.start();
    if (f.status) return fail(f);
    while (std::unique_ptr<Result> r = pipe.next()) {
      if (r->fail.status) {
        pipe.stop();
        return fail(r->fail);
      }
      for (size_t s = 0; s < outs.size(); s++) {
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
    if (o.out_forms[s].gz && outs[s]->written == 0) {
      Buf empty;
      if (!gzip_member("", 0, empty)) return fail({exit_memory, "compression failed"});
      Failure f = outs[s]->write(empty.data(), empty.size());
      if (f.status) return fail(f);
    }
    Failure f = outs[s]->finish();
    if (f.status) return fail(f);
  }
  for (size_t s = 0; s < outs.size(); s++) {
    Failure f = outs[s]->commit();
    if (f.status) {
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
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "sorvex-convert: cannot write the standard output\n");
    return exit_output;
  }
  return 0;
}

}  // namespace

// tests/fuzz/libsvm_parser.cpp includes this file without main to reach the parser.
#ifndef SORVEX_NO_MAIN
int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, on_signal);
  try {
    return convert(o);
  } catch (const std::bad_alloc &) {
    remove_temps();
    std::fprintf(stderr, "sorvex-convert: out of memory\n");
    return exit_memory;
  }
}
#endif
