/*
 * Sums numbers over the ranks: doubles go through rank 0 in a fixed order, integer counts through
 * a plain reduction.
 */
#include "rank_order_sum.h"

#include <algorithm>

namespace sorvex {

namespace {

constexpr size_t kPiece = size_t(1) << 20;  // doubles per message

}  // namespace

void sum_in_rank_order(MPI_Comm comm, std::vector<double> &values) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  if (ranks == 1) return;
  std::vector<double> piece(rank == 0 ? std::min(kPiece, values.size()) : 0);
  for (size_t at = 0; at < values.size(); at += kPiece) {
    // At most 2^20, so it fits MPI's int count; 2,500,000 values travel as 1048576, 1048576 and
    // 402848.
    int n = static_cast<int>(std::min(kPiece, values.size() - at));
    if (rank == 0) {
      for (int r = 1; r < ranks; r++) {
        // Naming the source r, not taking whichever message comes first, fixes the order of the
        // rounded additions.
        MPI_Recv(piece.data(), n, MPI_DOUBLE, r, 0, comm, MPI_STATUS_IGNORE);
        for (int j = 0; j < n; j++) values[at + static_cast<size_t>(j)] += piece[static_cast<size_t>(j)];
      }
    } else {
      MPI_Send(values.data() + at, n, MPI_DOUBLE, 0, 0, comm);
    }
    MPI_Bcast(values.data() + at, n, MPI_DOUBLE, 0, comm);
  }
}

long long sum_counts(MPI_Comm comm, long long count) {
  long long sum = 0;
  MPI_Allreduce(&count, &sum, 1, MPI_LONG_LONG, MPI_SUM, comm);
  return sum;
}

}  // namespace sorvex
