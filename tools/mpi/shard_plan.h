// Which training examples each rank of sorvex-fit-mpi takes: of several files
// (shards) rank r takes shards r, r+P, ...; of one file the examples whose
// index i (from 0, in the file's order) has i mod P == r.
#ifndef SORVEX_SHARD_PLAN_H
#define SORVEX_SHARD_PLAN_H

#include <string>
#include <vector>

#include "failure.h"

namespace sorvex {

struct ShardPlan {
  std::vector<std::string> files;  // the files this rank reads, in their order
  bool split = false;              // one file shared by all ranks, split by index
  int rank = 0;
  int ranks = 1;
  // Per file of files: how many of its first examples (by index i in the
  // file) belong to the training set (-maxtrain); empty: all of them.
  std::vector<long long> limit;
  // Whether the example at index i of a file read keeps to this rank.
  bool takes(long long i) const { return !split || i % ranks == rank; }
  // How many of the indices 0..n-1 of a file this rank takes.
  long long taken_below(long long n) const {
    if (!split) return n;
    return n > rank ? (n - rank + ranks - 1) / ranks : 0;
  }
};

// The plan of rank among ranks for the training files given, which must all
// be of one form (data_form.h): a usage failure names two that differ.
Failure plan_shards(const std::vector<std::string> &train, int rank, int ranks, ShardPlan &plan);

}  // namespace sorvex

#endif
