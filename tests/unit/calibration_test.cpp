// Probabilities from decision values: Platt's fit against an independent
// minimisation of the same objective, the class probabilities against their
// plain formula (and where it fails), and the calibration's use of each
// example's own fold model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration.h"
#include "data_set.h"
#include "model_file.h"
#include "platt_fit.h"
#include "probabilities.h"

using namespace sorvex;

namespace {

// The optima were found once with scipy.optimize.minimize (BFGS, gtol 1e-12,
// from the same start) of the negative log-likelihood under Platt's smoothed
// targets, not by this code.
TEST(PlattFit, MeetsTheIndependentOptimum) {
  struct Row {
    const char *name;
    std::vector<double> values;
    std::vector<int> labels;
    double a, b;
  } rows[] = {
      {"mixed",
       {-2.5, -1.7, -1.2, -0.8, -0.3, 0.1, 0.4, -0.1, 0.9, 1.3, 2.2, 0.6},
       {-1, -1, -1, 1, -1, 1, -1, 1, 1, 1, 1, -1},
       -0.7671085473284025,
       -0.06022825186255858},
      // Separable data: the smoothed targets keep the optimum finite.
      {"separable", {-3, -2, -1, 1, 2, 3}, {-1, -1, -1, 1, 1, 1}, -0.6214019550085685, 0},
      {"unbalanced",
       {-1.5, -1.1, -0.9, -0.7, -0.4, -0.2, 0.05, 0.3, -0.6, 0.8},
       {-1, -1, -1, -1, -1, 1, -1, 1, -1, 1},
       -1.9805123437669112,
       0.15983986309585274},
      // Values that rank the classes the wrong way round: a > 0.
      {"reversed", {-2, -1, 0.5, 1, 2, -0.5}, {1, 1, -1, -1, -1, 1}, 0.9942691338984972, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<unsigned char> positive;
    for (int y : r.labels) positive.push_back(y > 0);
    PlattSigmoid s = fit_platt(r.values.data(), positive.data(), r.values.size());
    EXPECT_NEAR(s.a, r.a, 1e-6);
    EXPECT_NEAR(s.b, r.b, 1e-6);
  }
}

// Shifting every value by c moves b by -a c: the fit is of the sigmoid, not
// of the values' origin.
TEST(PlattFit, FollowsAShiftOfTheValues) {
  std::vector<double> v = {-2.5, -1.7, -1.2, -0.8, -0.3, 0.1, 0.4, -0.1, 0.9, 1.3, 2.2, 0.6};
  std::vector<unsigned char> pos = {0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0};
  PlattSigmoid s = fit_platt(v.data(), pos.data(), v.size());
  std::vector<double> shifted;
  for (double x : v) shifted.push_back(x + 3);
  PlattSigmoid t = fit_platt(shifted.data(), pos.data(), v.size());
  EXPECT_NEAR(t.a, s.a, 1e-6);
  EXPECT_NEAR(t.b, s.b - 3 * s.a, 1e-5);
}

// Each learner's sigmoid divided by their sum, which the plain formula gives
// where it does not underflow; where every sigmoid underflows the plain sum
// is 0 and the probabilities still add up to 1, the largest value's the
// largest.
TEST(ClassProbabilities, NormaliseTheSigmoidsOverTheClasses) {
  struct Row {
    const char *name;
    std::vector<PlattSigmoid> s;
    std::vector<double> v;
    bool plain;  // whether the plain formula holds
  } rows[] = {
      {"three", {{-1.5, 0.2}, {-0.8, -0.1}, {-2, 0.5}}, {0.3, -1.2, 1.1}, true},
      {"one large", {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}, {30, -2, -3, 0}, true},
      {"all far below", {{-1, 0}, {-2, 0}, {-1, 0}}, {-800, -700, -900}, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const size_t n = r.v.size();
    std::vector<double> p(n);
    class_probabilities(r.s.data(), r.v.data(), n, p.data());
    double sum = 0, plain_sum = 0;
    for (size_t k = 0; k < n; k++) {
      sum += p[k];
      plain_sum += 1 / (1 + std::exp(r.s[k].a * r.v[k] + r.s[k].b));
    }
    EXPECT_NEAR(sum, 1, 1e-15);
    for (size_t k = 0; k < n; k++) {
      const double plain = 1 / (1 + std::exp(r.s[k].a * r.v[k] + r.s[k].b)) / plain_sum;
      if (r.plain) {
        EXPECT_NEAR(p[k], plain, 1e-15 + 1e-13 * plain) << k;
      }
      const double loss = class_log_loss(r.s.data(), r.v.data(), n, static_cast<int>(k));
      EXPECT_TRUE(std::isfinite(loss));
      if (p[k] > 1e-300) {
        EXPECT_NEAR(loss, -std::log(p[k]), 1e-12 * std::fabs(loss) + 1e-15) << k;
      }
    }
    if (!r.plain) {
      // log-sigmoids -800, -1400, -900: the first is all but certain, the
      // last e^-100 of it, and its loss 100 more.
      EXPECT_EQ(plain_sum, 0);
      EXPECT_NEAR(p[0], 1, 1e-15);
      EXPECT_NEAR(p[2], std::exp(-100.0), 1e-50);
      EXPECT_NEAR(class_log_loss(r.s.data(), r.v.data(), n, 2), 100, 1e-9);
    }
  }
  // Of two labels: the larger one's sigmoid alone, and its loss either way.
  PlattSigmoid s{-1.25, 0.5};
  double v = 0.8, p;
  class_probabilities(&s, &v, 1, &p);
  EXPECT_DOUBLE_EQ(p, 1 / (1 + std::exp(-1.25 * 0.8 + 0.5)));
  EXPECT_NEAR(class_log_loss(&s, &v, 1, 1), -std::log(p), 1e-15);
  EXPECT_NEAR(class_log_loss(&s, &v, 1, 0), -std::log(1 - p), 1e-15);
  // Far out the probability rounds to 1, its complement's loss stays finite.
  v = 100;
  EXPECT_NEAR(class_log_loss(&s, &v, 1, 0), 124.5, 1e-12);
}

// A data set of one feature: example i has value x[i] and class classes[i].
DataSet one_feature(const std::vector<float> &x, const std::vector<int> &classes,
                    const std::vector<double> &labels) {
  DataSet d;
  d.labels = labels;
  d.dim = 2;
  for (size_t i = 0; i < x.size(); i++) {
    SVector::Pair p[1] = {{1, x[i]}};
    double y = labels[static_cast<size_t>(classes[i])];
    d.x.add(y, p, 1);
    d.y.push_back(y);
    d.classes.push_back(classes[i]);
  }
  return d;
}

// A model of one learner per label (or one of two), each w = weights[k] on
// feature 1 and bias biases[k].
ModelFile weighted(const std::vector<double> &labels, const std::vector<float> &weights,
                   const std::vector<double> &biases) {
  ModelFile m;
  m.labels = labels;
  m.dimension = 2;
  for (size_t k = 0; k < weights.size(); k++) {
    ClassLearner l;
    l.weights = FVector(2);
    l.weights.set(1, weights[k]);
    l.bias = biases[k];
    m.learners.push_back(l);
  }
  return m;
}

// Every example is scored by its own fold's model, each learner against its
// own class: the sigmoids are Platt's fits of exactly those values.
TEST(Calibration, FitsEachLearnerOnItsExamplesFoldModels) {
  const std::vector<float> x = {-2, -1, 0.5f, 1, 2, -0.5f, 1.5f, -1.5f, 0.25f, 3};
  struct Row {
    const char *name;
    std::vector<double> labels;
    std::vector<int> classes;
    std::vector<ModelFile> models;  // by fold
  } rows[] = {
      {"two labels",
       {1, 2},
       {0, 0, 1, 1, 1, 0, 1, 0, 0, 1},
       {weighted({1, 2}, {1.5f}, {0.25}), weighted({1, 2}, {-0.5f}, {1})}},
      {"three labels",
       {1, 2, 3},
       {0, 1, 2, 2, 2, 0, 1, 0, 1, 2},
       {weighted({1, 2, 3}, {-1, 0.5f, 2}, {0, 0.5, -0.25}),
        weighted({1, 2, 3}, {-2, 0.25f, 1}, {1, -0.5, 0.75})}},
  };
  const std::vector<int> fold = {0, 1, 1, 0, 1, 0, 0, 1, 0, 1};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    DataSet d = one_feature(x, r.classes, r.labels);
    FoldModels folds{fold, r.models};
    for (unsigned threads : {1u, 4u}) {
      std::vector<PlattSigmoid> s = calibrate(folds, d, threads);
      ASSERT_EQ(s.size(), r.models[0].learners.size());
      const int first = r.labels.size() == 2 ? 1 : 0;
      for (size_t k = 0; k < s.size(); k++) {
        std::vector<double> v;
        std::vector<unsigned char> pos;
        for (size_t i = 0; i < x.size(); i++) {
          const ClassLearner &l = r.models[static_cast<size_t>(fold[i])].learners[k];
          v.push_back(double(l.weights[1]) * double(x[i]) + l.bias);
          pos.push_back(r.classes[i] == first + static_cast<int>(k));
        }
        PlattSigmoid want = fit_platt(v.data(), pos.data(), v.size());
        EXPECT_EQ(s[k].a, want.a) << k;
        EXPECT_EQ(s[k].b, want.b) << k;
      }
    }
  }
}

}  // namespace
