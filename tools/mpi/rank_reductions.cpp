/*
 * Combines what each rank knows of its own examples into values that are equal on all ranks, or
 * into a rank's own part of them. Apart from rank_threads(), which only looks at the local
 * machine, the functions rest on collective MPI calls, so every rank must call them in the same
 * order or the job hangs.
 */
#include "rank_reductions.h"

#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace sorvex {

int agreed_status(int status) {
  int worst = 0;
  MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return worst;
}

std::vector<double> all_labels(const std::vector<double> &mine) {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  int n = static_cast<int>(mine.size());
  std::vector<int> counts(static_cast<size_t>(ranks)), offsets(static_cast<size_t>(ranks));
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  // Ranks may bring different numbers of labels: sizes 2, 0 and 3 give offsets 0, 2 and 2, and a
  // total of 5.
  for (int r = 0; r < ranks; r++) {
    offsets[static_cast<size_t>(r)] = total;
    total += counts[static_cast<size_t>(r)];
  }
  std::vector<double> all(static_cast<size_t>(total));
  MPI_Allgatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), offsets.data(), MPI_DOUBLE,
                 MPI_COMM_WORLD);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::vector<long long> all_label_counts(const std::vector<double> &labels, const RankExamples &d) {
  std::vector<long long> counts(labels.size(), 0);
  // labels must be sorted and hold each label of d, as all_labels() returns them; otherwise the
  // place found would be wrong or past the end.
  for (size_t k = 0; k < d.labels().size(); k++)
    counts[static_cast<size_t>(std::lower_bound(labels.begin(), labels.end(), d.labels()[k]) -
                               labels.begin())] = d.label_counts()[k];
  MPI_Allreduce(MPI_IN_PLACE, counts.data(), static_cast<int>(counts.size()), MPI_LONG_LONG,
                MPI_SUM, MPI_COMM_WORLD);
  return counts;
}

std::vector<long long> first_examples(long long n, size_t shards, const RankExamples &d, int rank,
                                      int ranks) {
  const ShardPlan &plan = d.shards();
  // A single file needs no exchange: n bounds the index in the file, and each rank takes its share
  // below it.
  if (shards == 1) return std::vector<long long>(plan.files.size(), n);
  std::vector<long long> all(shards, 0);
  for (size_t k = 0; k < plan.files.size(); k++)
    all[static_cast<size_t>(rank) + k * static_cast<size_t>(ranks)] = d.file_counts()[k];
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_LONG_LONG, MPI_SUM,
                MPI_COMM_WORLD);
  std::vector<long long> limit(plan.files.size());
  long long offset = 0;
  for (size_t s = 0; s < all.size(); s++) {
    // With n = 10 and shards of 4, 4, 5 and 6 examples the limits are 4, 4, 2 and 0; the maximum
    // keeps the last from going negative.
    long long here = std::max(0LL, std::min(all[s], n - offset));
    if (s % static_cast<size_t>(ranks) == static_cast<size_t>(rank))
      limit[s / static_cast<size_t>(ranks)] = here;
    offset += all[s];
  }
  return limit;
}

FeatureScale measured_scale(const RankExamples &d, int dim) {
  std::vector<float> maxima(static_cast<size_t>(dim), 0.0f);
  d.add_maxima(maxima);
  MPI_Allreduce(MPI_IN_PLACE, maxima.data(), dim, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
  std::vector<Pair> factors;
  // A feature that is zero throughout gets no factor.
  for (int i = 0; i < dim; i++)
    if (maxima[static_cast<size_t>(i)] > 0) factors.push_back(Pair{i, maxima[static_cast<size_t>(i)]});
  return FeatureScale::from_factors(std::move(factors));
}

int all_dim(const RankExamples &d) {
  int dim = 0, mine = d.dim();
  MPI_Allreduce(&mine, &dim, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return dim;
}

unsigned rank_threads() {
  // A rank bound to fewer cores still reads faster on them so: the reading
  // and parsing take turns.
  const char *local = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  // Text that is not a number reads as 0 and so gives one thread.
  long ranks = local ? std::strtol(local, nullptr, 10) : 0;
  unsigned cores = std::thread::hardware_concurrency();
  if (ranks <= 0 || cores == 0) return 1;
  return std::max(1u, cores / static_cast<unsigned>(ranks));
}

}  // namespace sorvex
