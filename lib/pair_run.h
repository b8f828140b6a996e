// Arithmetic over a raw run of sparse pairs, in increasing index order and
// ended by a pair of index -1 as an SVector's storage holds them: the loops
// of dot(FVector, SVector) and FVector::add(SVector, double), to the bit.
#ifndef SORVEX_PAIR_RUN_H
#define SORVEX_PAIR_RUN_H

#include "vectors.h"

// Returns w.x for the run at p, summed in double in index order; pairs at or
// past w's end score nothing, as in dot(const FVector &, const SVector &).
double dot_pairs(const FVector &w, const SVector::Pair *p);

// w += c x for the run at p, each element rounded to VFloat as
// FVector::add(const SVector &, double) rounds it; size is the run's size
// (one past its largest index, 0 for none), to which w grows.
void add_pairs(FVector &w, const SVector::Pair *p, int size, double c);

// One example held as such a run: the learner's passes take it as they take
// an SVector (sgd.h), through the overloads below.
struct PairRun {
  const SVector::Pair *p;  // npairs pairs, then the end marker
  int npairs;
  int size;  // one past the largest index, 0 for none
};

inline const SVector::Pair *pairs_of(const PairRun &x) { return x.p; }
inline int npairs_of(const PairRun &x) { return x.npairs; }
inline double dot_example(const FVector &w, const PairRun &x) { return dot_pairs(w, x.p); }
inline void add_example(FVector &w, const PairRun &x, double c) { add_pairs(w, x.p, x.size, c); }

#endif
