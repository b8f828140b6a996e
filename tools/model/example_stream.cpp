#include "example_stream.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>
#include <vector>

#include "libsvm_examples.h"

namespace {

// Reads a gzip (or plain) file in large pieces and, unlike the library's
// gzip stream, tells a clean end from damaged data. It also counts the line
// ends that the reading has passed, for the text form's messages.
class GzipReadBuffer : public std::streambuf {
 public:
  GzipReadBuffer(gzFile f, const std::string &name) : file(f), name(name), buffer(1 << 18) {}
  ~GzipReadBuffer() override { gzclose(file); }

  // Why the data stopped before its end; empty after a clean end.
  const std::string &failure() const { return failed; }

  // Returns the number (from 1) of the line that the next character is on.
  long long line_here() {
    count_to(gptr());
    return lines + 1;
  }

 protected:
  int underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!failed.empty()) return traits_type::eof();
    count_to(egptr());
    int n = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()));
    int errnum = Z_OK;
    const char *msg = gzerror(file, &errnum);
    if (n < 0 || errnum != Z_OK) {
      // A short stream reads as a clean end with Z_BUF_ERROR set.
      failed = errnum == Z_ERRNO ? std::strerror(errno) : msg ? msg : "gzip read error";
      if (failed.compare(0, name.size() + 2, name + ": ") == 0) failed.erase(0, name.size() + 2);
      if (n < 0) n = 0;
    }
    setg(buffer.data(), buffer.data(), buffer.data() + n);
    counted = buffer.data();
    if (n == 0) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 private:
  void count_to(const char *p) {
    if (counted && p > counted) {
      lines += std::count(static_cast<const char *>(counted), p, '\n');
      counted = p;
    }
  }

  gzFile file;
  std::string name;
  std::vector<char> buffer;
  const char *counted = nullptr;
  long long lines = 0;
  std::string failed;
};

// Text records, one per line: a label, then the pairs of the sparse text form.
class TextExamples : public ExampleStream {
 public:
  TextExamples(gzFile f, const std::string &name) : buf(f, name), in(&buf), name(name) {}

  bool next(double &y, SVector &x) override {
    int c = buf.sgetc();
    while (c != std::char_traits<char>::eof() && std::isspace(c)) c = buf.snextc();
    long long line = buf.line_here();
    if (c == std::char_traits<char>::eof()) return end(line);
    if (!(in >> y)) return bad(line, "the label is not a number");
    if (y != 1 && y != -1) return bad(line, "the label is not +1 or -1");
    in >> x;
    if (!in.good()) {
      if (!buf.failure().empty())
        return bad(line, "corrupt compressed data (" + buf.failure() + ")");
      if (in.eof()) return bad(line, "the line has no line end (sorvex would not load it)");
      return bad(line, "bad index:value pair");
    }
    return true;
  }

 private:
  bool end(long long line) {
    if (!buf.failure().empty()) return bad(line, "corrupt compressed data (" + buf.failure() + ")");
    return false;
  }
  bool bad(long long line, const std::string &reason) {
    err = name + ":" + std::to_string(line) + ": " + reason;
    return false;
  }

  GzipReadBuffer buf;
  std::istream in;
  std::string name;
};

// Binary records: a label byte (0 for -1), then the sparse binary form.
class BinaryExamples : public ExampleStream {
 public:
  BinaryExamples(gzFile f, const std::string &name) : buf(f, name), in(&buf), name(name) {}

  bool next(double &y, SVector &x) override {
    int c = buf.sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (!buf.failure().empty()) return bad("corrupt compressed data (" + buf.failure() + ")");
      return false;
    }
    y = c ? +1 : -1;
    if (!x.load(in)) {
      if (!buf.failure().empty()) return bad("corrupt compressed data (" + buf.failure() + ")");
      if (in.eof()) return bad("cut short");
      return bad("negative count or index, or index 2147483647");
    }
    records++;
    return true;
  }

 private:
  bool bad(const std::string &reason) {
    err = name + ": record " + std::to_string(records + 1) + ": " + reason;
    return false;
  }

  GzipReadBuffer buf;
  std::istream in;
  std::string name;
  long long records = 0;
};

}  // namespace

std::unique_ptr<ExampleStream> open_examples(const std::string &path, const LibsvmSyntax &libsvm,
                                             std::string &error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot open " + path + ": it is a directory";
    return nullptr;
  }
  DataForm form = data_form(path);
  if (form == DataForm::libsvm) return open_libsvm_examples(path, libsvm, error);
  bool binary = form == DataForm::bin;
  errno = 0;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path + ": " + (errno ? std::strerror(errno) : "out of memory");
    return nullptr;
  }
  if (binary) return std::make_unique<BinaryExamples>(f, path);
  return std::make_unique<TextExamples>(f, path);
}
