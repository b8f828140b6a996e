// An Inflate over the parts of a compressed file that decode apart: a framing
// cuts them out in order, workers decode them on threads, and the output is
// handed out in the file's order, up to the first fault.
#ifndef SORVEX_ORDERED_UNITS_H
#define SORVEX_ORDERED_UNITS_H

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "byte_buffer.h"
#include "inflate.h"
#include "ordered_pipeline.h"

namespace sorvex {

// What a worker makes of a part: its output, and what ends the data after
// it, if anything does. end is the file offset after the part.
struct DecodedUnit {
  ByteBuffer bytes;
  InflateFault fault = InflateFault::none;
  std::string error;
  uint64_t end = 0;
};

// Hands out the results of an OrderedPipeline of Unit jobs in order. With
// workers == 0 the framing and the decoding run on the caller's thread, one
// part at a time; the output is the same.
template <class Unit>
class OrderedUnits : public Inflate {
 public:
  using Pipeline = OrderedPipeline<Unit, DecodedUnit>;
  OrderedUnits(typename Pipeline::Produce produce,
               std::function<typename Pipeline::Work()> make_worker, unsigned workers,
               unsigned ahead_per_worker)
      : pipeline_(std::make_unique<Pipeline>(std::move(produce), std::move(make_worker))) {
    pipeline_->start(workers, ahead_per_worker);
  }

  long read(char *out, size_t n) override {
    for (;;) {
      if (thrown_) std::rethrow_exception(thrown_);
      if (failed_) return -1;
      if (current_ && at_ < current_->bytes.size()) {
        size_t k = std::min(n, current_->bytes.size() - at_);
        std::memcpy(out, current_->bytes.data() + at_, k);
        at_ += k;
        return static_cast<long>(k);
      }
      if (current_) {
        consumed_ = current_->end;
        if (current_->fault != InflateFault::none) {
          fault_ = current_->fault;
          error_ = current_->error;
          failed_ = true;
          current_.reset();
          pipeline_.reset();  // the threads stop; nothing after the fault is read
          return -1;
        }
        pipeline_->recycle(std::move(current_));
      }
      if (ended_) return 0;
      try {
        current_ = pipeline_->next();
      } catch (...) {
        // Out of memory on a thread: the same again on every later call.
        thrown_ = std::current_exception();
        throw;
      }
      at_ = 0;
      if (!current_) ended_ = true;
    }
  }

 private:
  std::unique_ptr<Pipeline> pipeline_;
  std::unique_ptr<DecodedUnit> current_;
  size_t at_ = 0;
  bool ended_ = false, failed_ = false;
  std::exception_ptr thrown_;
};

// The worker count for threads: none on one thread (all on the caller's),
// else up to 8.
inline unsigned unit_workers(unsigned threads) { return threads > 1 ? std::min(threads, 8u) : 0; }

}  // namespace sorvex

#endif
