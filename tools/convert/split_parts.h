// How sorvex-convert's --split divides the examples it holds between output
// and test-output: each by its own seeded draw, or, for labels kept as
// written, stratified, so that every label is in both parts where it can be.
#ifndef SORVEX_SPLIT_PARTS_H
#define SORVEX_SPLIT_PARTS_H

#include <cstdint>
#include <vector>

#include "held_examples.h"

namespace sorvex {

// The examples of a label of n that a stratified split of fraction F sends
// to test-output: n F rounded to the nearest, and at least 1 and at most
// n - 1 when n >= 2 and 0 < F < 1.
uint64_t stratified_test_count(uint64_t n, double fraction);

// Sets part[0] and part[1] to the numbers, ascending, of the held examples
// that go to output and to test-output. Without by_label example k goes to
// test-output when drawn_for_split(seed, k, fraction), as when the examples
// are not held. With by_label each label sends stratified_test_count() of its
// examples, chosen in input order by selection sampling on the same draws:
// example k, of a label with r examples from it on of which s are still to
// go, goes to test-output when drawn_fraction(seed, k) times r is below s.
void split_parts(const HeldExamples &held, uint64_t seed, double fraction, bool by_label,
                 std::vector<uint64_t> part[2]);

}  // namespace sorvex

#endif
