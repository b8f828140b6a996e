// The reports of jobs that run side by side, written to one stream in job
// order as they are made: the first unfinished job's lines go straight
// through, each later job's are held until every job before it is done.
#ifndef SORVEX_ORDERED_REPORT_H
#define SORVEX_ORDERED_REPORT_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace sorvex {

class OrderedReport {
 public:
  // For jobs 0..jobs-1, written to out.
  OrderedReport(std::ostream &out, size_t jobs);
  ~OrderedReport();
  OrderedReport(const OrderedReport &) = delete;
  OrderedReport &operator=(const OrderedReport &) = delete;

  // The stream job k writes its report on; only that job's thread writes it.
  std::ostream &stream(size_t k);
  // Job k has written its last line: what the jobs after it hold is written
  // out as far as the next unfinished job, whose lines then go straight through.
  void done(size_t k);

 private:
  class JobBuffer;
  void write(size_t k, const char *s, size_t n);

  std::ostream &out;
  std::mutex lock;
  size_t current = 0;  // the first job not done
  std::vector<std::string> held;
  std::vector<char> finished;
  std::vector<std::unique_ptr<JobBuffer>> buffers;
  std::vector<std::unique_ptr<std::ostream>> streams;
};

}  // namespace sorvex

#endif
