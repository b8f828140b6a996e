// Sums of the ranks' numbers that come out the same on every run: rank 0 adds
// the ranks' values in rank order, ((v0 + v1) + v2) + ..., and sends the sum
// to all, so the result depends only on P and the values, never on timing.
#ifndef SORVEX_RANK_ORDER_SUM_H
#define SORVEX_RANK_ORDER_SUM_H

#include <mpi.h>

#include <vector>

namespace sorvex {

// Replaces values (of the same length on every rank) by their sum over the
// ranks of comm, added in rank order, on every rank. The values travel in
// pieces, so that rank 0 holds one piece of each other rank's at a time.
void sum_in_rank_order(MPI_Comm comm, std::vector<double> &values);

// The sum of one count over the ranks (exact in any order), on every rank.
long long sum_counts(MPI_Comm comm, long long count);

}  // namespace sorvex

#endif
