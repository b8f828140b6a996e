/*
 * Counts finished jobs down per part and passes a Progress on at each epoch's end and when a
 * part's last job is done. Both calls hold the lock while telling, so reports go out one at a time
 * and the count of parts done never falls from one to the next. Seconds run from the tally's
 * construction.
 */
#include "progress_tally.h"

#include <algorithm>
#include <sstream>

#include "progress_function.h"

namespace sorvex {

ProgressTally::ProgressTally(const char *stage, std::vector<size_t> first,
                             std::vector<std::string> names)
    : stage(stage), first(std::move(first)), names(std::move(names)),
      start(std::chrono::steady_clock::now()) {
  // The parameter of the same name has been moved from, hence this->first. It holds one entry more
  // than there are parts: 0, 3, 5 gives parts of 3 and 2 jobs.
  for (size_t p = 0; p + 1 < this->first.size(); p++)
    left.push_back(this->first[p + 1] - this->first[p]);
}

size_t ProgressTally::part_of(size_t k) const {
  // With first 0, 3, 5, job 3 finds the entry 5 at index 2, so it is in part 1.
  return static_cast<size_t>(std::upper_bound(first.begin(), first.end(), k) - first.begin()) - 1;
}

void ProgressTally::epoch(size_t, int epoch, int epochs) {
  std::lock_guard<std::mutex> g(lock);
  Progress p;
  p.stage = stage;
  p.done = parts_done;
  p.parts = left.size();
  p.epoch = epoch;
  p.epochs = epochs;
  p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tell_progress(p);
}

void ProgressTally::done(size_t k) {
  std::lock_guard<std::mutex> g(lock);
  size_t part = part_of(k);
  // Each job must be counted once only, as the count is unsigned and would wrap below 0.
  if (--left[part] > 0) return;
  parts_done++;
  Progress p;
  p.stage = stage;
  p.done = parts_done;
  p.parts = left.size();
  p.part = names[part];
  p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  tell_progress(p);
}

std::string lambda_part(double lambda) {
  std::ostringstream text;
  text << "lambda " << lambda;
  return text.str();
}

std::unique_ptr<ProgressTally> progress_tally(const char *stage, std::vector<size_t> first,
                                              std::vector<std::string> names) {
  if (!progress_wanted()) return nullptr;
  return std::make_unique<ProgressTally>(stage, std::move(first), std::move(names));
}

}  // namespace sorvex
