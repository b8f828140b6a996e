// The model file that sorvex-fit writes and sorvex-predict reads: a versioned
// text form of a trained learner (its settings, bias and nonzero weights)
// that reads back bit for bit, and whose every defect is named by line.
#ifndef SORVEX_MODEL_FILE_H
#define SORVEX_MODEL_FILE_H

#include <cstdio>
#include <istream>
#include <string>
#include <utility>

#include "failure.h"
#include "vectors.h"

constexpr int kModelVersion = 1;

struct Model {
  double lambda = 0;
  int epochs = 0;
  int examples = 0;  // training examples the passes ran over
  double bias = 0;
  FVector weights;  // its size is the model's dimension
};

// Whether the bias and every weight are finite numbers, as the file requires.
bool is_finite(const Model &m);

// Writes m in the model format; returns false when f reports an error.
bool write_model(std::FILE *f, const Model &m);

// Reads a model from a stream called name. A defect is a bad-model failure,
// "name:line: reason".
class ModelReader {
 public:
  ModelReader(std::istream &in, std::string name) : in(in), name(std::move(name)) {}
  // Reads the lines before the weights into m, whose weights stay as they are.
  Failure read_header(Model &m);
  // After read_header: reads the weights into m.weights, sized dimension(),
  // and checks that nothing follows them.
  Failure read_weights(Model &m);
  int dimension() const { return dim; }

 private:
  Failure next_line(const char *expected);
  Failure fail(const std::string &reason) const;
  Failure field(const char *key, std::string &value);

  std::istream &in;
  std::string name;
  std::string line;
  long long lineno = 0;
  int dim = 0;
  long long nonzeros = 0;
};

// Reads the model file at path into m. A file that cannot be opened is a
// usage failure ("cannot open FILE: reason"); a defect in it is a bad-model
// failure, as ModelReader gives it.
Failure load_model(const std::string &path, Model &m);

#endif
