// The distinct labels of an input with their counts, kept by each parser
// thread for its chunk and merged in input order, so that the converter can
// tell a two-class file from a multi-class one and say what it found.
#ifndef SORVEX_LABEL_TALLY_H
#define SORVEX_LABEL_TALLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvex {

class LabelTally {
 public:
  struct Label {
    double value;
    uint64_t count;
  };
  // The most distinct labels tallied each with its count; the examples of
  // any further label are only counted together, as others().
  static constexpr size_t max_labels = 64;

  void clear();
  void add(double label);
  // Adds the counts of a later part of the input.
  void merge(const LabelTally &later);

  // Returns the labels kept, in the order they first appear.
  const std::vector<Label> &labels() const { return labels_; }
  // Returns the examples whose label found no room; when not 0, the counts
  // kept may miss some examples too (of a part that ran out of room first).
  uint64_t others() const { return others_; }
  // Describes the first `shown` labels with their counts, as
  // "1 (30 examples), 2 (20 examples)" followed by ", and N more labels"
  // ("at least" where some found no room).
  std::string describe(size_t shown) const;

 private:
  std::vector<Label> labels_;
  uint64_t others_ = 0;
  size_t last_ = 0;  // the label met last, which the next example likely has too
};

// Returns the shortest text that reads back as x.
std::string number_text(double x);
// Returns "1 example" or "N examples".
std::string examples_text(uint64_t n);

}  // namespace sorvex

#endif
