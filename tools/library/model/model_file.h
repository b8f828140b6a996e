// The model file sorvex-fit writes and sorvex-predict reads: a versioned text
// form of the trained learners that reads back bit for bit, every defect named
// by line (model_writer.cpp, model_reader.cpp). Versions 1 and 2 still read.
#ifndef SORVEX_MODEL_FILE_H
#define SORVEX_MODEL_FILE_H

#include <cstdio>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "learner_state.h"
#include "loss.h"
#include "pair.h"
#include "vectors.h"

namespace sorvex {

// The newest version; a model that needs none of its lines (the hinge loss,
// the sorvex learner, no calibration) is written as version 2, as before.
constexpr int kModelVersion = 3;
// The first word of a model file, before its version.
constexpr char kModelMagic[] = "sorvex-model";
// The most labels a model may hold: one learner each, beyond two.
constexpr int kMaxLabels = 1000;

// One binary learner: its label against the rest (of two labels: the larger
// against the smaller), and its state after the last epoch, so that training
// can go on. t, skip and bscale are all 0 when unknown (read from version 1,
// and then written as "state 0 0 0").
struct ClassLearner : sgd::LearnerState {
  double label = 0;  // the label it scores as +1
  // Trained: weights sized by the dimension. Read: sized by the largest index
  // read where the weights read fill a good part of that; else empty, with
  // the weights held as their pairs in sparse (is_sparse), so that memory
  // follows the file's content, never its declared counts or its indices.
  SVector sparse;
  bool is_sparse = false;
  // Platt's sigmoid P(+1 | v) = 1 / (1 + exp(platt_a v + platt_b)) of the
  // decision value v, where the model is calibrated.
  double platt_a = 0, platt_b = 0;
  // An averaged learner's state to go on from (solver asgd): the first step's
  // size, the steps in its average, the iterate's and the average's bias on
  // centred examples, and the weights of the iterate (w) and of the average
  // (a) as doubles, by increasing index where either is not 0.
  struct AveragedWeight {
    int i;
    double w, a;
  };
  double eta0 = 0, averaged = 0, iterate_bias = 0, average_bias = 0;
  std::vector<AveragedWeight> averaged_weights;

  // w.x for the learner's weights, either way held, to the bit as
  // dot(weights, x) would give it were they dense.
  double dot(const SVector &x) const;
  double dot(const SVector::Pair *x) const;
  // w.w, to the bit as dot(weights, weights).
  double norm2() const;
  // The weights as a dense vector, to train on from.
  FVector dense() const { return is_sparse ? FVector(sparse) : weights; }
  // The state with its weights dense, to train on from.
  sgd::LearnerState dense_state() const {
    sgd::LearnerState s = *this;
    if (is_sparse) s.weights = FVector(sparse);
    return s;
  }
};

struct ModelFile {
  int version = kModelVersion;  // of the file read; written as model_version() gives
  // What the learners were trained on and are scored by (before version 3:
  // the hinge loss).
  sgd::LossKind loss = sgd::LossKind::hinge;
  // The learner that trained them, by name (before version 3: "sorvex"); a
  // resumed run goes on with the same one.
  std::string solver = "sorvex";
  // Whether each learner holds Platt's sigmoid (platt_a, platt_b).
  bool calibrated = false;
  double lambda = 0;
  int epochs = 0;
  long long examples = 0;  // training examples the passes ran over
  int dimension = 0;
  std::vector<double> labels;         // K >= 2 distinct labels, ascending
  std::vector<double> class_weights;  // one per label, finite and > 0
  std::vector<Pair> scale;            // (index, factor), indices increasing; empty: none
  // One learner when there are two labels (the larger one's), else one per
  // label in the labels' order.
  std::vector<ClassLearner> learners;
  bool resumable = true;  // false when the learners' state is unknown (version 1)
};

// Whether lambda, every learner's state, bias, weight and sigmoid, and every
// class weight and scale factor are finite numbers, as the file requires.
bool is_finite(const ModelFile &m);

// The learners a model file may name.
bool known_solver(const std::string &name);

// The version m is written in: 3 where its loss, solver or calibration need
// it, else 2, so that the files of older programs stay as they were.
int model_version(const ModelFile &m);

// Writes m in the format of model_version(m); returns false when f reports
// an error.
bool write_model(std::FILE *f, const ModelFile &m);

// Reads a model of version 1, 2 or 3 from a stream called name. A defect is
// a bad-model failure, "name:line: reason".
class ModelReader {
 public:
  ModelReader(std::istream &in, std::string name) : in(in), name(std::move(name)) {}
  Failure read(ModelFile &m);

 private:
  Failure next_line(const std::string &expected);
  Failure fail(const std::string &reason) const;
  Failure field(const char *key, std::string &value);
  Failure fields(const char *key, std::vector<std::string> &values);
  Failure read_version(ModelFile &m);
  Failure read_settings(ModelFile &m);
  Failure read_version1_learner(ModelFile &m);
  Failure read_labels(ModelFile &m);
  Failure read_training(ModelFile &m);
  Failure read_platt(ClassLearner &l);
  Failure read_averaged(int dimension, ClassLearner &l);
  Failure read_scale(ModelFile &m);
  Failure read_learner(const ModelFile &m, size_t k, ClassLearner &l);
  Failure read_weights(long long nonzeros, int dimension, ClassLearner &l);
  Failure read_end(const char *what);

  std::istream &in;
  std::string name;
  std::string line;
  long long lineno = 0;
  bool resumable = true;  // no learner read so far has the state "0 0 0"
};

// Reads the model file at path into m. A file that cannot be opened is a
// no-input failure ("cannot open FILE: reason"); a defect in it is a bad-model
// failure, as ModelReader gives it.
Failure load_model(const std::string &path, ModelFile &m);

}  // namespace sorvex

#endif
