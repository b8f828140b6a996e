// The floor the text loader is held to: a parser of the data set text form
// written for speed alone, over text held in memory. It stores every label
// and pair, with one flat array of pairs and each example's start in it.
#ifndef SORVEX_BENCH_REFERENCE_PARSER_H
#define SORVEX_BENCH_REFERENCE_PARSER_H

#include <string>
#include <vector>

#include "vectors.h"

struct ReferenceSet {
  std::vector<double> labels;
  std::vector<SVector::Pair> pairs;
  std::vector<size_t> starts;  // example k's pairs begin at pairs[starts[k]]
};

// Parses text lines "label index:value ..." (indices by hand, numbers by
// std::from_chars) into set, replacing what it held; stops at the first line
// it cannot read. Returns the number of examples.
size_t parse_reference(const std::string &text, ReferenceSet &set);

#endif
