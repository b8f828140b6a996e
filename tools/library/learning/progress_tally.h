// A run's learner jobs counted into the parts the caller is told of (a
// lambda, a fold, a class), for the progress function set by the caller.
#ifndef SORVEX_PROGRESS_TALLY_H
#define SORVEX_PROGRESS_TALLY_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sorvex {

class ProgressTally {
 public:
  // Jobs first[p] .. first[p + 1] - 1 make part p, named names[p].
  ProgressTally(const char *stage, std::vector<size_t> first, std::vector<std::string> names);

  // Job k ended the epoch of epochs; job k is done. Called from any thread.
  void epoch(size_t k, int epoch, int epochs);
  void done(size_t k);

 private:
  size_t part_of(size_t k) const;

  const char *stage;
  std::vector<size_t> first;
  std::vector<std::string> names;
  std::vector<size_t> left;  // the jobs of each part not done
  size_t parts_done = 0;
  std::chrono::steady_clock::time_point start;
  std::mutex lock;
};

// "lambda L", L as the report's lines give it.
std::string lambda_part(double lambda);

// A tally when the caller has set a progress function, else null: then no
// job counts anything.
std::unique_ptr<ProgressTally> progress_tally(const char *stage, std::vector<size_t> first,
                                              std::vector<std::string> names);

}  // namespace sorvex

#endif
