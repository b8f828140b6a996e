// Decision values of stored examples on threads: the same doubles as one
// thread's dot(FVector, SVector) + b, in example order, for any thread count
// and any stretch of the store, so that sums made from them in order agree.
#include "store_margins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "evaluation.h"
#include "hinge_loss.h"

using namespace sorvex;

namespace {

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

TEST(StoreMargins, EqualOneThreadsScoresBitForBitOnAnyThreadCount) {
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-1, 1);
  const int dim = 500;
  FVector w(dim);
  for (int i = 0; i < dim; i++) w.set(i, u(g) * 1e3f);
  ExampleStore store;
  std::vector<SVector> xs;
  std::vector<double> ys;
  for (int k = 0; k < 20000; k++) {
    SVector x;
    int n = static_cast<int>(g() % 30);
    // Some indices past w's end score nothing, as in dot().
    for (int j = 0; j < n; j++) x.set(static_cast<int>(g() % (dim + 20)), u(g));
    const SVector::Pair *p = x;
    double y = g() % 2 ? 1 : -1;
    store.add(y, p, static_cast<size_t>(x.npairs()));
    xs.push_back(x);
    ys.push_back(y);
  }
  const double bias = 0.3125;
  struct Stretch {
    size_t first, last;
  };
  for (Stretch s : {Stretch{0, 20000}, Stretch{1, 19999}, Stretch{4095, 8193}, Stretch{5, 5},
                    Stretch{100, 101}}) {
    Evaluation want;
    for (size_t k = s.first; k < s.last; k++)
      want.add(sgd::HingeLoss(), ys[k], dot(w, xs[k]) + bias);
    for (unsigned threads : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::to_string(s.first) + ".." + std::to_string(s.last) + ", " +
                   std::to_string(threads) + " threads");
      std::vector<double> scores;
      store_margins(w, bias, store, s.first, s.last, threads, scores);
      ASSERT_EQ(scores.size(), s.last - s.first);
      size_t differ = 0;
      Evaluation got;
      for (size_t k = s.first; k < s.last; k++) {
        if (bits(scores[k - s.first]) != bits(dot(w, xs[k]) + bias)) differ++;
        got.add(sgd::HingeLoss(), store.label(k), scores[k - s.first]);
      }
      EXPECT_EQ(differ, 0u);
      EXPECT_EQ(got.errors, want.errors);
      EXPECT_EQ(bits(got.loss), bits(want.loss));
    }
  }
}

}  // namespace
