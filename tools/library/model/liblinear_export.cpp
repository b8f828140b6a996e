/*
 * Checks that a model fits LIBLINEAR's text format and prints it: header lines, one row per
 * feature with a column per learner, a last row of biases and a closing note. check_liblinear has
 * to pass first, since the writer uses solver_type's result without a null test and casts the
 * labels to whole numbers. Both functions take the weights through FoldedWeights, so the scale
 * factors are already divided out.
 */
#include "liblinear_export.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data_set.h"
#include "exit_status.h"
#include "folded_weights.h"
#include "shortest_number.h"

namespace sorvex {

namespace {

// LIBLINEAR's solver of the loss, as its model file names it; null for a
// loss it has none of.
const char *solver_type(sgd::LossKind loss) {
  static const char *const solvers[][2] = {{"hinge", "L2R_L1LOSS_SVC_DUAL"},
                                           {"squared-hinge", "L2R_L2LOSS_SVC_DUAL"},
                                           {"logistic", "L2R_LR"}};
  // Matching goes by name, so a loss without an entry gives null, which check_liblinear turns into
  // a refusal.
  for (const auto &s : solvers)
    if (std::strcmp(sgd::loss_name(loss), s[0]) == 0) return s[1];
  return nullptr;
}

// The range test also rejects infinity, which equals its own floor; NaN fails the first
// comparison.
bool int_label(double l) { return std::floor(l) == l && l >= INT_MIN && l <= INT_MAX; }

std::string label_line(const ModelFile &m) {
  std::string out = "label";
  // Of two labels LIBLINEAR predicts its first when w.x > 0: the larger one,
  // which sorvex's one learner scores as +1.
  if (m.learners.size() == 1) {
    // Labels -1 and 1 give "label 1 -1".
    out += ' ' + std::to_string(static_cast<long long>(m.labels[1])) + ' ' +
           std::to_string(static_cast<long long>(m.labels[0]));
  } else {
    for (double l : m.labels) out += ' ' + std::to_string(static_cast<long long>(l));
  }
  return out + "\n";
}

// The line after the weights: LIBLINEAR's C for sorvex's lambda.
std::string c_note(const ModelFile &m) {
  std::string out = "# C = 1/(lambda n) = ";
  // With lambda 0.01 and 200 examples this is 1 / 2 = 0.5.
  put_number(out, 1 / (m.lambda * double(m.examples)));
  out += " (lambda ";
  put_number(out, m.lambda);
  out += ", n " + std::to_string(m.examples) + " training examples";
  bool weighed = false;
  // Class weights that are all 1 are left out of the note.
  for (double w : m.class_weights) weighed |= w != 1;
  if (weighed) {
    out += "; class weights";
    for (double w : m.class_weights) {
      out += ' ';
      put_number(out, w);
    }
  }
  return out + "); the bias is not regularised\n";
}

}  // namespace

Failure check_liblinear(const ModelFile &m, bool zero_based) {
  auto refuse = [](const std::string &why) {
    return Failure(exit_status::usage, "cannot export the model for LIBLINEAR: " + why);
  };
  if (!solver_type(m.loss))
    return refuse(std::string("LIBLINEAR has no solver of the ") + sgd::loss_name(m.loss) +
                  " loss");
  for (double l : m.labels)
    if (!int_label(l))
      return refuse("its label " + label_text(l) + " is not a whole number within an int");
  if (!zero_based) {
    FoldedWeights folded(m);
    std::vector<double> row(m.learners.size());
    // A model of dimension 0 has no row to ask for; row then keeps its zeros and the check passes.
    if (m.dimension > 0) folded.row(0, row.data());
    for (double w : row)
      if (w != 0)
        return refuse(
            "it has a weight for index 0, which LIBLINEAR's features (from 1) cannot hold; "
            "give --zero-based if its training data was read with it");
  }
  return {};
}

bool write_liblinear(std::FILE *f, const ModelFile &m, bool zero_based) {
  const int first = zero_based ? 0 : 1;  // the model's index of LIBLINEAR's feature 1
  // With index 0 left out, a dimension of 5 gives 4 features (1 to 4), and a dimension of 0 gives
  // -1, which is written as 0.
  const int features = m.dimension - first;
  std::string out = std::string("solver_type ") + solver_type(m.loss) + "\nnr_class " +
                    std::to_string(m.labels.size()) + "\n" + label_line(m) + "nr_feature " +
                    std::to_string(features < 0 ? 0 : features) + "\nbias 1\nw\n";
  // Empties the buffer once it holds at least above bytes: 65536 inside the loop, and 0 at the end
  // to push out whatever remains.
  auto flush = [&](size_t above) {
    if (out.size() < above) return true;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    out.clear();
    return ok;
  };
  FoldedWeights folded(m);
  std::vector<double> row(m.learners.size());
  for (int j = first; j < m.dimension; j++) {
    folded.row(j, row.data());
    for (double w : row) {
      put_number(out, w);
      out += ' ';
    }
    out += '\n';
    if (!flush(1 << 16)) return false;
  }
  for (const ClassLearner &l : m.learners) {
    put_number(out, l.bias);
    out += ' ';
  }
  out += "\n" + c_note(m);
  return flush(0) && !std::ferror(f);
}

}  // namespace sorvex
