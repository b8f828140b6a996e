// The model file that sorvex-fit writes and sorvex-predict reads: a versioned
// text form of a trained learner (its settings, bias and nonzero weights)
// that reads back bit for bit, and whose every defect is named by line.
#ifndef SORVEX_MODEL_FILE_H
#define SORVEX_MODEL_FILE_H

#include <cstdio>
#include <istream>
#include <string>
#include <utility>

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

// Reads a model from a stream called name; error() reads "name:line: reason".
class ModelReader {
 public:
  ModelReader(std::istream &in, std::string name) : in(in), name(std::move(name)) {}
  // Reads the lines before the weights into m, whose weights stay as they are.
  bool read_header(Model &m);
  // After read_header: reads the weights into m.weights, sized dimension(),
  // and checks that nothing follows them.
  bool read_weights(Model &m);
  int dimension() const { return dim; }
  const std::string &error() const { return err; }

 private:
  bool next_line(const char *expected);
  bool fail(const std::string &reason);
  bool field(const char *key, std::string &value);

  std::istream &in;
  std::string name;
  std::string err;
  std::string line;
  long long lineno = 0;
  int dim = 0;
  long long nonzeros = 0;
};

enum class ModelLoad { ok, cannot_open, bad };

// Reads the model file at path into m; otherwise error says why, naming the
// file (and for a bad file the line).
ModelLoad load_model(const std::string &path, Model &m, std::string &error);

#endif
