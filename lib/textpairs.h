// Reads the "index:value" pairs of one line of the vectors' text form, and a
// record's label. The values, state bits, flags and next character are those
// the standard extractions give; where that is known to hold, it scans the
// stream buffer directly.
#ifndef SORVEX_TEXTPAIRS_H
#define SORVEX_TEXTPAIRS_H

#include <istream>
#include <vector>

struct TextPair {
  int i;
  double x;
};

// Replaces pairs with those read up to the end of the line at f's position,
// each as f >> std::skipws >> index, blanks, a ':', blanks and f >> value
// would read it, until a line end ('\n' or '\r', consumed) or the first
// failure; a missing colon, a line end before the colon or the value, a
// negative index or INT_MAX stop the line with badbit.
void read_text_pairs(std::istream &f, std::vector<TextPair> &pairs);

class PairCollector;
// Reads the same pairs into c, which stores them as set() would.
void read_text_pairs(std::istream &f, PairCollector &c);

// Extracts a double as f >> x does: the same value, state bits and next
// character. The loader reads each text record's label with it.
void read_text_double(std::istream &f, double &x);

#endif
