// An inflate that cuts a file of sized gzip members (gzip_member.h) apart by
// the lengths their headers give and inflates them on several threads, in
// order; from the first member it cannot take so, it reads on in turn.
#ifndef SORVEX_PARALLEL_INFLATE_H
#define SORVEX_PARALLEL_INFLATE_H

#include <cstdint>
#include <memory>

#include "inflate.h"

namespace sorvex {

// Reads fd (open, at offset 0, not closed here) as open_inflate(fd, engine)
// reads it: the same bytes, and the same fault and words at the same place.
// The sized members at the start of a regular file are inflated on up to
// `threads` threads; from the first member that is not one, or whose bytes
// do not inflate to the length and CRC its trailer gives, the file is read
// in turn from that member on, a few blocks ahead on a thread of its own.
class ParallelInflate : public Inflate {
 public:
  ParallelInflate(int fd, InflateEngine engine, unsigned threads);
  ~ParallelInflate() override;
  long read(char *out, size_t n) override;
  // The members handed out so far that were inflated on the threads.
  uint64_t members_in_parallel() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sorvex

#endif
