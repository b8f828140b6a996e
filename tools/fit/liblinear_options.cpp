/*
 * Recognises LIBLINEAR option names, given without dashes, by a scan of a fixed table and by a
 * test for a w followed by a label. Table names match whole and by case, so b and B get different
 * answers. Neither function prints anything.
 */
#include "liblinear_options.h"

namespace sorvex {

namespace {

struct Equivalent {
  const char *name;
  const char *instead;
};

// What each option of LIBLINEAR's train (and -b of its predict) maps to here.
const Equivalent kEquivalents[] = {
    {"s", "give the loss instead: -s 0 is -loss logistic, -s 1 and -s 2 are -loss "
          "squared-hinge, -s 3 is -loss hinge (the default); each is trained by SGD in the "
          "primal, by the learner -solver asgd or -solver sorvex names"},
    {"B", "the bias is always trained and never regularised; there is no -B (leave it out)"},
    {"R", "the bias is never regularised here, as -R asks; leave -R out"},
    {"C", "give a grid and folds: -lambdas L1,L2,... -v K chooses lambda = 1/(C n) by "
          "K-fold cross-validation"},
    {"n", "give -threads N"},
    {"p", "that is the epsilon of support vector regression; sorvex-fit trains classifiers "
          "only"},
    {"b", "give -probability: sorvex-fit -probability fits Platt's sigmoids, and "
          "sorvex-predict -probability -o writes the probabilities"},
    {"W", "there are no per-example weights; -w LABEL:WEIGHT or -balanced weigh a label's "
          "examples"},
};

}  // namespace

// The texts are string literals, so the pointer stays valid and is not the caller's to free.
const char *liblinear_equivalent(const std::string &name) {
  for (const Equivalent &e : kEquivalents)
    if (name == e.name) return e.instead;
  return nullptr;
}

bool liblinear_weight(const std::string &name, std::string &label) {
  if (name.size() < 2 || name[0] != 'w') return false;
  // Stored before the check below, so label changes even when the answer is false, except for a
  // bare w.
  label = name.substr(1);
  // A label starts as a number does; "wx" is no weight.
  char c = label[0];
  // Only the first character counts: w-1 gives label -1.
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

}  // namespace sorvex
