#include "rank_examples.h"

#include <algorithm>
#include <cmath>

#include "scaled_examples.h"

Failure RankExamples::load(std::string &failed) {
  count = 0;
  dim_ = 0;
  labels_.clear();
  label_counts_.clear();
  file_counts_.assign(plan.files.size(), 0);
  return read(
      [&](size_t file, double label, const SVector &v) {
        count++;
        file_counts_[file]++;
        dim_ = std::max(dim_, v.size());
        auto at = std::lower_bound(labels_.begin(), labels_.end(), label);
        auto k = at - labels_.begin();
        if (at == labels_.end() || *at != label) {
          labels_.insert(at, label);
          label_counts_.insert(label_counts_.begin() + k, 0);
        }
        label_counts_[static_cast<size_t>(k)]++;
        if (!streamed) {
          x.push_back(v);
          y.push_back(label);
        }
        return true;
      },
      !streamed, failed);
}

void RankExamples::keep_first(const std::vector<long long> &limit) {
  plan.limit = limit;
  count = 0;
  size_t from = 0, to = 0;  // held examples: read at from, kept at to
  for (size_t k = 0; k < limit.size(); k++) {
    long long kept = std::min(plan.taken_below(limit[k]), file_counts_[k]);
    count += kept;
    if (streamed) continue;
    for (long long j = 0; j < file_counts_[k]; j++, from++) {
      if (j >= kept) continue;
      if (to != from) {
        x[to] = x[from];
        y[to] = y[from];
      }
      to++;
    }
  }
  if (streamed) return;
  x.resize(to);
  y.resize(to);
}

void RankExamples::add_maxima(std::vector<float> &maxima) const {
  for (const SVector &v : x) {
    const SVector::Pair *p = v;
    for (int k = 0; k < v.npairs(); k++) {
      float a = std::fabs(p[k].v);
      float &m = maxima[static_cast<size_t>(p[k].i)];
      if (a > m) m = a;
    }
  }
}

Failure RankExamples::divide(const FeatureScale &scale, std::string &failed) {
  std::vector<Pair> buffer;
  dim_ = 0;
  size_t i = 0;
  for (size_t k = 0; k < file_counts_.size(); k++) {
    for (long long j = 0; j < file_counts_[k]; j++, i++) {
      if (!scale_vector(scale, buffer, x[i])) {
        failed = plan.files[k];
        long long index = plan.split ? j * plan.ranks + plan.rank : j;
        return Failure(exit_status::bad_data,
                       "example " + std::to_string(index + 1) +
                           ": a value divided by its factor lies beyond the float range");
      }
      dim_ = std::max(dim_, x[i].size());
    }
  }
  return Failure();
}
