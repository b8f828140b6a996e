// sorvex-linear-objective: the trainer's objective (mean hinge loss + lambda/2
// w.w, bias unregularised) of a LIBLINEAR model on a sorvex data set.
// Usage: sorvex-linear-objective model data.dat.gz|data.bin.gz lambda
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "sorvex2.h"

namespace {

[[noreturn]] void fail(const std::string &why) {
  std::fprintf(stderr, "sorvex-linear-objective: %s\n", why.c_str());
  std::exit(1);
}

struct ModelFile {
  FVector w;
  double bias = 0;
};

// LIBLINEAR's two-class model keeps one weight per feature (1-based) and,
// when trained with a bias, one more for the constant feature; its weights
// score the first label of its "label" line.
ModelFile read_model(const char *fname) {
  std::ifstream f(fname);
  if (!f) fail(std::string("cannot open ") + fname);
  std::string key;
  int nfeature = -1;
  double biasvalue = -1;
  double sign = 1;
  while (f >> key && key != "w") {
    if (key == "nr_class") {
      int n;
      f >> n;
      if (n != 2) fail("not a two-class model");
    } else if (key == "label") {
      int a, b;
      f >> a >> b;
      sign = a > 0 ? 1 : -1;
    } else if (key == "nr_feature") {
      f >> nfeature;
    } else if (key == "bias") {
      f >> biasvalue;
    } else {
      std::getline(f, key);
    }
  }
  if (key != "w" || nfeature < 0) fail("no weights in the model");
  ModelFile m;
  m.w = FVector(nfeature);
  for (int j = 0; j < nfeature; j++) {
    double v;
    if (!(f >> v)) fail("model cut short");
    m.w.set(j, sign * v);
  }
  if (biasvalue >= 0) {
    double v;
    if (!(f >> v)) fail("model cut short");
    m.bias = sign * v * biasvalue;
  }
  return m;
}

class NullBuf : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: sorvex-linear-objective model data.dat.gz lambda\n");
    return 2;
  }
  double lam = std::atof(argv[3]);
  ModelFile m = read_model(argv[1]);
  {
    NullBuf null;
    std::streambuf *saved = std::cout.rdbuf(&null);
    load(argv[2], xtrain, ytrain);
    std::cout.rdbuf(saved);
  }
  if (xtrain.empty()) fail("no examples");
  double loss = 0;
  long long nerr = 0;
  for (size_t i = 0; i < xtrain.size(); i++) {
    double z = ytrain[i] * (dot(m.w, xtrain[i]) + m.bias);
    if (z < 1) loss += 1 - z;
    if (z <= 0) nerr += 1;
  }
  double n = static_cast<double>(xtrain.size());
  double cost = loss / n + 0.5 * lam * dot(m.w, m.w);
  std::printf("cost %.12g misclassification %.4g%% bias %.6g\n", cost, 100.0 * nerr / n,
              m.bias);
  return 0;
}
