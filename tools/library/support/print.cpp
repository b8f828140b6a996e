#include <mutex>
#include <streambuf>

#include "output.h"
#include "sorvex/print.h"

namespace sorvex {
namespace {

PrintFunction &printer() {
  static PrintFunction p;
  return p;
}

// Gathers what is written into lines and hands each whole line (or, on a
// flush, what there is) to the print function; fails the stream when the
// function did not take it.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(Channel c) : channel(c) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    held.push_back(traits_type::to_char_type(c));
    if (c == '\n' && !pass()) return traits_type::eof();
    return c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    held.append(s, static_cast<size_t>(n));
    if (held.find('\n') != std::string::npos && !pass()) return 0;
    return n;
  }
  int sync() override { return pass() ? 0 : -1; }

 private:
  bool pass() {
    if (held.empty()) return true;
    std::string text;
    text.swap(held);
    const PrintFunction &p = printer();
    return !p || p(channel, text);
  }

  Channel channel;
  std::string held;
};

}  // namespace

void set_print_function(PrintFunction print) { printer() = std::move(print); }

namespace output {
namespace {

LineBuffer note_buffer(Channel::note), report_buffer(Channel::report);
std::ostream note_stream(&note_buffer), report_stream(&report_buffer);

}  // namespace

void begin() {
  note_stream.clear();
  report_stream.clear();
}

std::ostream &notes() { return note_stream; }
std::ostream &report() { return report_stream; }

void warn(const std::string &line) {
  const PrintFunction &p = printer();
  if (p) p(Channel::warning, line);
}

}  // namespace output
}  // namespace sorvex
