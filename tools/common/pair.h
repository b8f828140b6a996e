// One (index, value) pair of a sparse example, as the library's sparse
// vectors hold it: the unit the parsers hand out and the writers take.
#ifndef SORVEX_PAIR_H
#define SORVEX_PAIR_H

#include "vectors.h"

namespace sorvex {

using Pair = SVector::Pair;

}  // namespace sorvex

#endif
