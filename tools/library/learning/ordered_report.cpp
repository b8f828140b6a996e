/*
 * Gives each job its own stream, whose characters all end up in write() with the job's number. One
 * lock guards the output, the held texts and the place of the first unfinished job, so that a
 * job's text is either passed on or held, never caught between the two while done() moves that
 * place.
 */
#include "ordered_report.h"

#include <cstring>

namespace sorvex {

// Unbuffered: every write reaches the report at once, so that the first
// job's lines appear as they are made.
class OrderedReport::JobBuffer : public std::streambuf {
 public:
  JobBuffer(OrderedReport &owner, size_t k) : owner(owner), k(k) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    owner.write(k, &ch, 1);
    return c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    if (n > 0) owner.write(k, s, static_cast<size_t>(n));
    return n;
  }

 private:
  OrderedReport &owner;
  size_t k;
};

OrderedReport::OrderedReport(std::ostream &out, size_t jobs)
    : out(out), held(jobs), finished(jobs, 0) {
  // Each buffer is allocated on its own, so the pointer its stream keeps stays valid as the
  // vectors grow.
  for (size_t k = 0; k < jobs; k++) {
    buffers.push_back(std::make_unique<JobBuffer>(*this, k));
    streams.push_back(std::make_unique<std::ostream>(buffers.back().get()));
  }
}

// Defined here, where JobBuffer is a complete type, as destroying the unique_ptrs to it requires.
OrderedReport::~OrderedReport() = default;

std::ostream &OrderedReport::stream(size_t k) { return *streams[k]; }

void OrderedReport::write(size_t k, const char *s, size_t n) {
  std::lock_guard<std::mutex> g(lock);
  if (k != current) {
    held[k].append(s, n);
    return;
  }
  out.write(s, static_cast<std::streamsize>(n));
  // A whole line goes out at once, to a pipe too.
  if (std::memchr(s, '\n', n)) out.flush();
}

void OrderedReport::done(size_t k) {
  std::lock_guard<std::mutex> g(lock);
  finished[k] = 1;
  bool wrote = false;
  // If job 1 of three ends first, nothing moves. When job 0 ends, job 1's text is written, then
  // what job 2 holds so far, and current stays at 2.
  while (current < finished.size() && finished[current]) {
    current++;
    if (current < held.size() && !held[current].empty()) {
      out.write(held[current].data(), static_cast<std::streamsize>(held[current].size()));
      // The swap gives the memory back, which clear() need not do.
      std::string().swap(held[current]);
      wrote = true;
    }
  }
  if (wrote) out.flush();
}

}  // namespace sorvex
