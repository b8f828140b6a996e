// What sorvex-fit-mpi's ranks work out together: the status they all stop
// on, the labels and their counts over every rank, the limit of -maxtrain per
// shard, the measured scale, and the threads a rank reads on.
#ifndef SORVEX_RANK_REDUCTIONS_H
#define SORVEX_RANK_REDUCTIONS_H

#include <string>
#include <vector>

#include "feature_scale.h"
#include "rank_examples.h"

namespace sorvex {

// The largest status of any rank, on every rank, so that all stop together
// when one failed (each failing rank has said why on stderr).
int agreed_status(int status);

// The distinct labels of all ranks, ascending, on every rank.
std::vector<double> all_labels(const std::vector<double> &mine);

// The count of each of labels (all ranks' distinct labels) over all ranks'
// examples: each rank's counts by place, added exactly as integers.
std::vector<long long> all_label_counts(const std::vector<double> &labels, const RankExamples &d);

// -maxtrain n: the limit of each of this rank's files such that the training
// set is the first n examples of the shards' concatenation in the order
// given (of one file: its first n examples), before they are dealt to the
// ranks. Every rank learns every shard's count for the offsets.
std::vector<long long> first_examples(long long n, size_t shards, const RankExamples &d, int rank,
                                      int ranks);

// The factors -scale measures over all ranks' examples: each feature's
// largest absolute value, the ranks' maxima reduced with MPI_MAX (exact).
FeatureScale measured_scale(const RankExamples &d, int dim);

// The largest dimension of any rank's examples.
int all_dim(const RankExamples &d);

// The threads a rank reads its files and scores its examples on: the
// machine's cores shared among the ranks on it (Open MPI tells their number),
// at least 1; 1 when the number of ranks is unknown.
unsigned rank_threads();

}  // namespace sorvex

#endif
