// A trained model: its labels, one binary learner per label (one for two),
// the scale factors it divides examples by; saved and loaded in the model
// file, and applied to examples.
#ifndef SORVEX_PUBLIC_MODEL_H
#define SORVEX_PUBLIC_MODEL_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sorvex/failure.h"
#include "sorvex/problem.h"

namespace sorvex {

struct ModelFile;
class AtomicFile;

// The loss a model's learners minimise, with an L2 regulariser and an
// unregularised bias: the hinge max(0, 1 - z), the logistic log(1 + exp(-z))
// (logistic regression; a decision value is the log-odds of the larger label)
// or the squared hinge max(0, 1 - z)^2, of the margin z = y (w.x + b).
enum class Loss { hinge, logistic, squared_hinge };

class Model {
 public:
  Model();
  ~Model();
  Model(const Model &);
  Model &operator=(const Model &);

  const std::vector<double> &labels() const;  // ascending
  size_t learners() const;                    // decision values per example
  int dimension() const;
  double lambda() const;
  Loss loss() const;
  // The learner that trained it, by name ("sorvex", "asgd").
  const std::string &solver() const;
  int epochs() const;
  // The factors it divides each feature by, indices increasing; empty: none.
  std::vector<Feature> scale_factors() const;
  // Whether every weight, bias, factor and sigmoid is a finite number, as a
  // file needs.
  bool finite() const;
  // Whether each learner holds Platt's sigmoid (trained with
  // Parameters::probability, or read so), for probabilities().
  bool calibrated() const;

  // Writes the model file at path whole or not at all ("cannot write the
  // model PATH: reason"); a model that is not finite is refused.
  [[nodiscard]] Failure save(const std::string &path) const;
  // The same into a file made beforehand (so that an unwritable place fails
  // before the training).
  [[nodiscard]] Failure write(AtomicFile &out) const;
  // Reads a model file: "cannot open PATH: reason" (no input) or "PATH:LINE:
  // reason" (bad model).
  [[nodiscard]] static Failure load(const std::string &path, Model &model);

  // The decision value w.x + b of each learner for the example of n pairs at
  // x (indices increasing), divided first by the model's factors; values
  // holds learners() of them.
  void decision_values(const Feature *x, size_t n, double *values) const;
  // The label predicted for that example: of two labels the larger when
  // w.x + b > 0, of more the label whose learner scores highest (ties: the
  // smaller label).
  double predict(const Feature *x, size_t n) const;
  // The probabilities of that example by the learners' sigmoids; values
  // holds learners() of them: of two labels the larger one's, of more each
  // label's, their sigmoids normalised to add up to 1. NaN each when the
  // model is not calibrated.
  void probabilities(const Feature *x, size_t n, double *values) const;

  // The file it was loaded from ("" for a trained one).
  const std::string &source() const { return source_; }

  // The model file's content, for the library's own functions.
  ModelFile &file();
  const ModelFile &file() const;

 private:
  int classify(const Feature *x, size_t n, double *values) const;

  std::unique_ptr<ModelFile> m;
  std::string source_;
};

}  // namespace sorvex

#endif
