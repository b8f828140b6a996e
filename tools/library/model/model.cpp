/*
 * Puts the public Model in front of a ModelFile: each copy owns its own file, saving goes through
 * an AtomicFile, and scoring converts Feature arrays to the pairs the learners take. classify is
 * the one route to decision values; decision_values, predict and probabilities call it and differ
 * in what they keep of the result. Arrays passed in for values need room for learners() entries.
 */
#include "sorvex/model.h"

#include <algorithm>
#include <limits>

#include "atomic_file.h"
#include "classifier.h"
#include "exit_status.h"
#include "feature_scale.h"
#include "loss_kinds.h"
#include "model_file.h"
#include "probabilities.h"
#include "scaled_examples.h"

namespace sorvex {

Model::Model() : m(std::make_unique<ModelFile>()) {}
// Defined here because a unique_ptr needs ModelFile to be a complete type to delete it.
Model::~Model() = default;
Model::Model(const Model &o) : m(std::make_unique<ModelFile>(*o.m)), source_(o.source_) {}
Model &Model::operator=(const Model &o) {
  // Assigning into the ModelFile already held keeps references from file() valid.
  if (this != &o) {
    *m = *o.m;
    source_ = o.source_;
  }
  return *this;
}

const std::vector<double> &Model::labels() const { return m->labels; }
size_t Model::learners() const { return m->learners.size(); }
int Model::dimension() const { return m->dimension; }
double Model::lambda() const { return m->lambda; }
Loss Model::loss() const { return public_loss(m->loss); }
int Model::epochs() const { return m->epochs; }
std::vector<Feature> Model::scale_factors() const {
  std::vector<Feature> factors;
  for (const SVector::Pair &f : m->scale) factors.push_back(Feature{f.i, f.v});
  return factors;
}

bool Model::finite() const { return is_finite(*m); }
bool Model::calibrated() const { return m->calibrated; }
const std::string &Model::solver() const { return m->solver; }
ModelFile &Model::file() { return *m; }
const ModelFile &Model::file() const { return *m; }

Failure Model::save(const std::string &path) const {
  remove_temporaries_on_signals();
  AtomicFile out(path);
  if (!out.create())
    return Failure(exit_status::write_failed, "cannot write the model " + path + ": " + out.failure());
  return write(out);
}

Failure Model::write(AtomicFile &out) const {
  // The model reader refuses numbers that are not finite, so a file written from such a model
  // could not be read back.
  if (!is_finite(*m))
    return Failure(exit_status::write_failed,
                   "cannot write the model " + out.target() +
                       ": the trained weights or bias are not finite");
  std::FILE *f = out.stream();
  // The order matters: commit runs only after write_model has reported success.
  if (!f || !write_model(f, *m) || !out.commit())
    return Failure(exit_status::write_failed,
                   "cannot write the model " + out.target() + ": " + out.failure());
  return Failure();
}

Failure Model::load(const std::string &path, Model &model) {
  // Clears what model held, so nothing of its former content remains after a failed load.
  model = Model();
  model.source_ = path;
  return load_model(path, *model.m);
}

void Model::decision_values(const Feature *x, size_t n, double *values) const {
  classify(x, n, values);
}

int Model::classify(const Feature *x, size_t n, double *values) const {
  // One slot more than n, for the closing pair of index -1.
  std::vector<SVector::Pair> row(n + 1);
  for (size_t j = 0; j < n; j++) row[j] = SVector::Pair{x[j].index, x[j].value};
  size_t kept = n;
  if (!m->scale.empty()) {
    uint64_t zeros = 0;
    kept = FeatureScale::from_factors(m->scale).apply(row.data(), n, zeros);
    if (kept == SIZE_MAX) kept = n;  // a quotient beyond the float range: as given
  }
  // The end mark goes at kept, so pairs past the count that apply returned are not scored.
  row[kept] = SVector::Pair{-1, 0};
  return Classifier(*m).classify(row.data(), values);
}

double Model::predict(const Feature *x, size_t n) const {
  std::vector<double> values(learners());
  // For two labels values has one entry, yet the place returned is 0 or 1.
  return m->labels[static_cast<size_t>(classify(x, n, values.data()))];
}

void Model::probabilities(const Feature *x, size_t n, double *values) const {
  const size_t count = learners();
  if (!m->calibrated) {
    std::fill(values, values + count, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  std::vector<double> decisions(count);
  classify(x, n, decisions.data());
  class_probabilities(sigmoids_of(*m).data(), decisions.data(), count, values);
}

}  // namespace sorvex
