// The folds of sorvex-fit's k-fold cross-validation: every example dealt to
// one of k folds, class by class in a seeded shuffle, so that each fold holds
// nearly the same share of every class, the same on every machine.
#ifndef SORVEX_STRATIFIED_FOLDS_H
#define SORVEX_STRATIFIED_FOLDS_H

#include <cstdint>
#include <vector>

namespace sorvex {

// Returns the fold (0..k-1) of each example, whose class is classes[i], a
// place among `count` classes (0..count-1). The examples of class c, in their
// order, are shuffled as sorvex-convert --shuffle shuffles (shuffled_order)
// with the seed splitmix64_at(seed ^ 0x5f0d7a3c9e1b2468, c), and dealt to the
// folds in turn, the dealing going on from class to class: fold sizes differ
// by at most one, and so do a class's counts in any two folds. k >= 1.
std::vector<int> stratified_folds(const std::vector<int> &classes, int count, int k, uint64_t seed);

}  // namespace sorvex

#endif
