/*
 * Counts examples per distinct label in a vector searched from the front, which the cap of
 * max_labels keeps short. Once it is full, examples of a new label go to one shared count, and
 * while that is not 0 describe() words its numbers as lower bounds.
 */
#include "label_tally.h"

#include <charconv>

namespace sorvex {

void LabelTally::clear() {
  labels_.clear();
  others_ = 0;
  last_ = 0;
}

void LabelTally::add(double label) {
  // A run of one label skips the search. The size test covers the empty tally, where last_ is 0
  // and there is nothing to compare.
  if (last_ < labels_.size() && labels_[last_].value == label) {
    labels_[last_].count++;
    return;
  }
  for (size_t k = 0; k < labels_.size(); k++)
    if (labels_[k].value == label) {
      labels_[k].count++;
      last_ = k;
      return;
    }
  if (labels_.size() == max_labels) {
    others_++;
    return;
  }
  last_ = labels_.size();
  labels_.push_back({label, 1});
}

void LabelTally::merge(const LabelTally &later) {
  others_ += later.others_;
  for (const Label &l : later.labels_) {
    size_t k = 0;
    while (k < labels_.size() && labels_[k].value != l.value) k++;
    if (k < labels_.size())
      labels_[k].count += l.count;
    else if (labels_.size() < max_labels)
      labels_.push_back(l);
    else
      others_ += l.count;
  }
}

std::string LabelTally::describe(size_t shown) const {
  std::string s;
  const char *at_least = others_ ? "at least " : "";
  for (size_t k = 0; k < labels_.size() && k < shown; k++) {
    if (k) s += ", ";
    s += number_text(labels_[k].value) + " (" + at_least + examples_text(labels_[k].count) + ")";
  }
  // Labels that found no room are at least one more.
  size_t more = (labels_.size() > shown ? labels_.size() - shown : 0) + (others_ ? 1 : 0);
  // With 64 labels kept, 10 shown and others_ above 0, more is 54 + 1 and the text ends in "at
  // least 55 more labels".
  if (more)
    s += ", and " + std::string(others_ ? "at least " : "") + std::to_string(more) + " more label" +
         (more == 1 && !others_ ? "" : "s");
  return s;
}

std::string number_text(double x) {
  char b[32];
  return std::string(b, std::to_chars(b, b + sizeof b, x).ptr);
}

std::string examples_text(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " example" : " examples");
}

}  // namespace sorvex
