#include "rank_examples.h"

#include <algorithm>

Failure RankExamples::load(std::string &failed) {
  count = 0;
  dim_ = 0;
  labels_.clear();
  return read(
      [&](double label, const SVector &v) {
        count++;
        dim_ = std::max(dim_, v.size());
        auto at = std::lower_bound(labels_.begin(), labels_.end(), label);
        if (at == labels_.end() || *at != label) labels_.insert(at, label);
        if (!streamed) {
          x.push_back(v);
          y.push_back(label);
        }
        return true;
      },
      !streamed, failed);
}
