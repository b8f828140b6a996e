// The learner's schedule, passes and report lines, and the data set loader,
// called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <type_traits>

#include "check.h"
#include "loss.h"
#include "gzstream.h"
#include "run.h"
#include "sorvex2.h"

// Each accessor returns a reference, so a test can set the schedule to a chosen point before a
// pass as well as read it afterwards.
struct SorvexTestAccess {
  static double &t(Sorvex &s) { return s.t; }
  static FVector &w(Sorvex &s) { return s.w; }
  static double &bias(Sorvex &s) { return s.bias; }
  static double &bscale(Sorvex &s) { return s.bscale; }
  static int &skip(Sorvex &s) { return s.skip; }
  static int &count(Sorvex &s) { return s.count; }
};
using A = SorvexTestAccess;

// Every allocation through the replaceable operator new is counted.
static long allocations = 0;

// A request for 0 bytes still asks malloc for 1, because operator new must not return null. The
// library's array form and std::allocator come through here too, so the vectors' buffers are
// counted. The counter is a plain long, which suits tests that allocate from one thread.
__attribute__((noinline)) void *operator new(std::size_t n) {
  allocations++;
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so both the plain and the sized delete
// have to hand it back to free. Leaving either to the library would pair the wrong allocator with
// the block.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

SVector sparse(std::initializer_list<std::pair<int, double>> pairs) {
  SVector v;
  for (auto &p : pairs) v.set(p.first, p.second);
  return v;
}

// n examples, only the last of which holds a pair.
xvec_t with_one_pair(int n) {
  // n must be at least 1: the first n - 1 examples are empty vectors, and a count of -1 would
  // convert to a huge size.
  xvec_t x(n - 1);
  x.push_back(sparse({{0, 1}}));
  return x;
}

// Runs f with stdout captured and returns what it printed.
template <class F>
std::string printed(F f) {
  // The format flags and precision are saved along with the buffer, since the passes set the
  // precision on cout itself and would change later output. f has to return normally: an exception
  // would skip the restoring lines and leave cout pointing into the destroyed string stream.
  std::ostringstream out;
  std::streambuf *old = std::cout.rdbuf(out.rdbuf());
  std::ios::fmtflags flags = std::cout.flags();
  std::streamsize prec = std::cout.precision();
  f();
  std::cout.rdbuf(old);
  std::cout.flags(flags);
  std::cout.precision(prec);
  return out.str();
}

// The expected t is lambda^(-3/4): 1e-4 gives 10^3, 0.01 gives 10^1.5 = 10 * sqrt(10), and 16
// gives 1/8. The tolerance is relative to t because the rows span four orders of magnitude.
TEST(Learner, ConstructorStartsTheScheduleAtLambdaToMinusThreeQuarters) {
  struct Row {
    double lambda, t;
  } rows[] = {{1e-4, 1000}, {0.01, 10 * std::sqrt(10.0)}, {1, 1}, {16, 0.125}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.lambda);
    Sorvex s(7, r.lambda);
    EXPECT_NEAR(A::t(s), r.t, 1e-12 * r.t);
    EXPECT_EQ(A::w(s).size(), 7);
    EXPECT_EQ(dot(A::w(s), A::w(s)), 0);
    EXPECT_EQ(A::bias(s), 0);
    EXPECT_EQ(A::bscale(s), 1);
    EXPECT_EQ(A::skip(s), 1000);
  }
}

// With zero weights the margin is 0, so the example takes a step of eta = 1 / (1e-4 * 1000) = 10.
// With y = -1 that makes w[3] = -10 * -2 = 20, and the bias moves by eta * bscale = 10 * 1.5 = 15
// downwards.
TEST(Learner, FirstStepAtDefaultLambdaHasSizeTen) {
  Sorvex s(5, 1e-4);
  A::bscale(s) = 1.5;
  xvec_t x = {sparse({{0, 0.1}, {3, -2}})};
  yvec_t y = {-1};
  std::string out = printed([&] { s.train(0, 0, x, y, "pre "); });
  const FVector &w = A::w(s);
  // The vector holds 0.1 as a float, so the expected product starts from 0.1f widened to double
  // and is rounded to VFloat only at the end.
  EXPECT_EQ(w.get(0), static_cast<VFloat>(-10 * static_cast<double>(0.1f)));
  EXPECT_EQ(w.get(3), 20);
  EXPECT_EQ(w.get(1), 0);
  EXPECT_DOUBLE_EQ(A::bias(s), -15);
  EXPECT_DOUBLE_EQ(A::t(s), 1001);
  double norm = double(w.get(0)) * w.get(0) + 400;
  std::ostringstream want;
  want << "pre Training on [0, 0].\npre Norm: " << std::setprecision(6) << norm
       << ", Bias: -15\n";
  EXPECT_EQ(out, want.str());
}

// Here eta = 1 / (1e-4 * 1000) = 10, so one example's decay is 1 - eta * lambda = 0.999. The power
// is about 0.670, far enough from the linear 0.6 to tell which one was applied.
TEST(Learner, DecayBelowPointEightUsesTheExactPower) {
  // 400 examples with margin 2 take no step; the 400th visits t = 1000, so
  // the linear factor 1 - 400/1000 = 0.6 is replaced by 0.999^400.
  Sorvex s(1, 1e-4);
  A::w(s).set(0, 1);
  A::t(s) = 601;
  // Setting skip is enough, because train starts its countdown from skip. After the decay at the
  // 400th example the count is back at 400, as checked at the end.
  A::skip(s) = 400;
  xvec_t x(400, sparse({{0, 2}}));
  yvec_t y(400, 1);
  printed([&] { s.train(0, 399, x, y, ""); });
  EXPECT_EQ(A::w(s).get(0), static_cast<VFloat>(std::pow(0.999, 400)));
  EXPECT_DOUBLE_EQ(A::t(s), 1001);
  EXPECT_EQ(A::count(s), 400);
}

// The exact power would be 0.9999^1000, about 0.9048, so the comparison also shows that the linear
// factor was not replaced. The margin stays at 2 during the pass, which leaves the decay as the
// only change to the weight.
TEST(Learner, DecayAbovePointEightUsesTheLinearFactor) {
  Sorvex s(1, 1e-4);
  A::w(s).set(0, 1);
  A::t(s) = 9001;
  A::skip(s) = 1000;
  xvec_t x(1000, sparse({{0, 2}}));
  yvec_t y(1000, 1);
  printed([&] { s.train(0, 999, x, y, ""); });
  // The 1000th example visits t = 10000: the factor 1 - 1000/10000 = 0.9 stands.
  double eta = 1.0 / (1e-4 * 10000);
  EXPECT_EQ(A::w(s).get(0), static_cast<VFloat>(1 - 1000 * eta * 1e-4));
}

// With lambda 1, eta * lambda is 1/t: the first example visits t = 10 and the second t = 11.
TEST(Learner, SkipOfOneDecaysAfterEveryExample) {
  Sorvex s(1, 1);
  A::skip(s) = 1;
  A::t(s) = 10;
  A::w(s).set(0, 4);
  xvec_t x(2, sparse({{0, 1}}));
  yvec_t y(2, 1);
  printed([&] { s.train(0, 1, x, y, ""); });
  // Margins 4 and 3.6 take no step; the factors are 0.9 and 1 - 1/11.
  VFloat w1 = static_cast<VFloat>(0.9 * 4);
  // The weight is stored as a VFloat between the two decays, so the expected value has to be
  // rounded after the first factor as well as after the second.
  EXPECT_EQ(A::w(s).get(0), static_cast<VFloat>((1 - 1.0 / 11) * w1));
}

// The margin is 0.5 * 2 = 1, where the hinge loss has slope 0. The example still counts for the
// schedule: t goes up by one and the countdown falls from 5 to 4, too early for a decay.
TEST(Learner, MarginOfExactlyOneTakesNoStep) {
  Sorvex s(2, 1e-4);
  A::w(s).set(0, 0.5);
  A::skip(s) = 5;
  xvec_t x = {sparse({{0, 2}})};
  yvec_t y = {1};
  printed([&] { s.train(0, 0, x, y, ""); });
  EXPECT_EQ(A::w(s).get(0), 0.5);
  EXPECT_EQ(A::bias(s), 0);
  EXPECT_DOUBLE_EQ(A::t(s), 1001);
  EXPECT_EQ(A::count(s), 4);
}

// The death tests run each call in a child process, so the exit does not end the test program. The
// last index -1 lies below the first index 0, which both passes refuse.
TEST(Learner, EmptyStretchStopsAfterTheHeader) {
  Sorvex s(1, 1e-4);
  xvec_t x;
  yvec_t y;
  EXPECT_EXIT(s.train(0, -1, x, y, ""), ::testing::ExitedWithCode(sorvex::kCheckFailStatus),
              "check failed: imin <= imax");
  EXPECT_EXIT(s.test(0, -1, x, y, ""), ::testing::ExitedWithCode(sorvex::kCheckFailStatus),
              "check failed: imin <= imax");
}

TEST(Calibration, SetsSkipAndBscaleFromThePrefix) {
  struct Row {
    const char *name;
    int dim;
    xvec_t x;
    const char *out;
  } rows[] = {
      {"two examples", 4, {sparse({{0, 1}, {2, 2}}), sparse({{1, -3}})},
       " using 2 examples.\n skip: 21 bscale: 1.5\n"},
      {"stops once a feature passes 1000", 10, xvec_t(50, sparse({{0, 600}})),
       " using 2 examples.\n skip: 80 bscale: 600\n"},
      {"exactly 1000 does not stop", 10,
       {sparse({{0, 1000}}), sparse({{0, 1}}), sparse({{1, 1}})},
       " using 2 examples.\n skip: 80 bscale: 500.5\n"},
      {"pairs past the dimension count in r only", 2,
       {sparse({{1, 4}, {5, 9}})},
       " using 1 examples.\n skip: 8 bscale: 4\n"},
      {"an infinite value gives an infinite bscale", 1,
       {sparse({{0, HUGE_VAL}})},
       " using 1 examples.\n skip: 8 bscale: inf\n"},
      {"a skip past the range of int is clamped", 300000,
       with_one_pair(1000),
       " using 1000 examples.\n skip: 2147483647 bscale: 0.001\n"},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.name);
    Sorvex s(r.dim, 1e-4);
    yvec_t y(r.x.size(), 1);
    int imax = static_cast<int>(r.x.size()) - 1;
    std::string out = printed([&] { s.calibrate(0, imax, r.x, y); });
    EXPECT_EQ(out, std::string("Estimating sparsity and bscale.\n") + r.out);
    // Flipping every label must leave the report unchanged, since only the magnitudes of the
    // values matter. A fresh learner is used because the first calibration has already altered s.
    yvec_t flipped(r.x.size(), -1);
    Sorvex s2(r.dim, 1e-4);
    EXPECT_EQ(printed([&] { s2.calibrate(0, imax, r.x, flipped); }), out);
  }
}

// Without pairs r is 0 and skip has no quotient, so it stays at 1000. The two empty examples still
// count, which makes bscale 0 / 2 = 0. With no examples at all, bscale keeps its 1. Unlike train
// and test, calibrate accepts the empty stretch.
TEST(Calibration, NothingToMeasureKeepsTheStartingValues) {
  Sorvex s(3, 1e-4);
  xvec_t x = {SVector(), SVector()};
  yvec_t y = {1, -1};
  std::string out = printed([&] { s.calibrate(0, 1, x, y); });
  EXPECT_EQ(out, "Estimating sparsity and bscale.\n using 2 examples.\n skip: 1000 bscale: 0\n");
  Sorvex e(3, 1e-4);
  out = printed([&] { e.calibrate(0, -1, x, y); });
  EXPECT_EQ(out, "Estimating sparsity and bscale.\n using 0 examples.\n skip: 1000 bscale: 1\n");
}

// With zero weights and bias every margin is 0, which counts as an error whatever the label. Each
// example costs a hinge loss of 1 and the regulariser adds nothing; the empty vector is treated
// like the others.
TEST(Evaluation, FreshLearnerMisclassifiesEverything) {
  Sorvex s(3, 1e-4);
  xvec_t x = {sparse({{0, 1}}), sparse({{2, -1}}), SVector()};
  yvec_t y = {1, -1, 1};
  std::string out = printed([&] { s.test(0, 2, x, y, "train: "); });
  EXPECT_EQ(out,
            "train: Testing on [0, 2].\ntrain: Misclassification: 100%.\ntrain: Cost: 1.\n");
}

// Only the second example has a loss, 1 - (-1) = 2, so the mean is 2/3. The regulariser is 0.5 *
// lambda * w.w = 0.5 * 1e-4 * 2. The margin of exactly 1 costs nothing and is no error.
TEST(Evaluation, CountsErrorsAndAddsTheRegulariser) {
  // w = (1, 1), bias 0: margins 2, -1 and exactly 1 on the three examples.
  Sorvex s(2, 1e-4);
  A::w(s).set(0, 1);
  A::w(s).set(1, 1);
  xvec_t x = {sparse({{0, 2}}), sparse({{1, 1}}), sparse({{0, 0.5}, {1, 0.5}})};
  yvec_t y = {1, -1, 1};
  std::ostringstream want;
  want << "test:  Testing on [0, 2].\ntest:  Misclassification: 33.33%.\n"
       << "test:  Cost: " << std::setprecision(12) << 2.0 / 3 + 0.5 * 1e-4 * 2 << ".\n";
  std::string out = printed([&] { s.test(0, 2, x, y, "test:  "); });
  EXPECT_EQ(out, want.str());
  EXPECT_EQ(printed([&] { s.test(0, 2, x, y, "test:  "); }), out);  // changes nothing
  // The first example alone has margin 2 and no loss, so the printed cost is the regulariser by
  // itself.
  EXPECT_EQ(printed([&] { s.test(0, 0, x, y, "train: "); }),
            "train: Testing on [0, 0].\ntrain: Misclassification: 0%.\ntrain: Cost: 0.0001.\n");
}

// The passes follow their Loss policy: a loss of another slope starts the
// schedule elsewhere and takes other steps, and an evaluation adds up the
// policy's own values.
TEST(LossPolicy, StartStepsAndEvaluationFollowThePolicy) {
  // value is not the integral of slope here, so the checks on the step depend on slope alone and
  // the checks on the evaluation's loss on value alone.
  struct Flat {
    double s;  // the slope at every margin
    double value(double z) const { return 2 * z * z; }
    double slope(double) const { return s; }
  };
  const double lambda = 1e-4;  // a typical weight of 10: hinge's t starts at 1000
  const SVector x = sparse({{0, 1}});
  // Slope 4 starts at t = 4000, so eta = 2.5 and the weight moves by 2.5 * 4 = 10. Slope 0.5 does
  // not lower the start: t stays 1000, eta is 10 and the weight moves by 5. Slope 0 moves nothing,
  // yet t still advances.
  for (double s : {0.5, 4.0, 0.0}) {
    SCOPED_TRACE("slope " + std::to_string(s));
    const Flat loss{s};
    sgd::Learner l(loss, 3, lambda);
    // The first step is a typical weight divided by the slope above 1.
    const double t0 = 1000 * std::max(1.0, s);
    EXPECT_DOUBLE_EQ(l.t, t0);
    // A full countdown, as at the start of a pass, keeps a decay from following this single step
    // and shrinking the weight under test.
    l.count = l.skip;
    sgd::step(loss, l.variables(), l.skip, x, 1.0, 1.0);
    const double g = 1 / (lambda * t0) * s;  // the step's eta times the slope
    EXPECT_FLOAT_EQ(static_cast<float>(l.weights.get(0)), static_cast<float>(g));
    EXPECT_DOUBLE_EQ(l.bias, g);  // bscale 1
    EXPECT_DOUBLE_EQ(l.t, t0 + 1);
    // The score 0.5 has margin 0.5 under label 1 and -0.5 under label -1, so only the second is an
    // error.
    Evaluation e;
    e.add(loss, 1, 0.5);
    e.add(loss, -1, 0.5);
    EXPECT_EQ(e.errors, 1);
    EXPECT_DOUBLE_EQ(e.loss, 1.0);  // 2 * 0.25, twice
  }
  Evaluation hinge;
  hinge.add(sgd::HingeLoss(), 1, 0.5);
  hinge.add(sgd::HingeLoss(), -1, 0.5);
  EXPECT_EQ(hinge.loss, 2.0);  // 0.5 + 1.5
  // The one switch names the hinge loss's policy.
  sgd::with_loss(sgd::LossKind::hinge, [](const auto &loss) {
    // decltype(loss) is a reference to const, and decay strips both before the types are compared.
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_TRUE((std::is_same<std::decay_t<decltype(loss)>, sgd::HingeLoss>::value));
  });
}

// Each loss's value and slope at margins worked out by hand (the logistic's
// to 40 digits and rounded): log(1 + exp(-z)) and 1 / (1 + exp(z)) hold their
// digits at large margins of either sign, where the direct forms give 0 or
// overflow; the squared hinge is (1 - z)^2 and 2 (1 - z) below 1.
TEST(LossPolicy, EachLossAtPointsWorkedOutByHand) {
  struct Point {
    sgd::LossKind loss;
    double z, value, slope;
  };
  // At margin -800 a direct exp(800) is beyond the range of double. At 40, 1 + exp(-40) rounds to
  // 1 and its logarithm would be 0 instead of about 4.2e-18.
  const Point points[] = {
      {sgd::LossKind::hinge, -2, 3, 1},
      {sgd::LossKind::hinge, 0.5, 0.5, 1},
      {sgd::LossKind::hinge, 1, 0, 0},
      {sgd::LossKind::hinge, 3, 0, 0},
      {sgd::LossKind::logistic, -800, 800, 1},
      {sgd::LossKind::logistic, -2, 2.1269280110429727, 0.8807970779778824},
      {sgd::LossKind::logistic, 0, 0.6931471805599453, 0.5},
      {sgd::LossKind::logistic, 0.5, 0.4740769841801067, 0.37754066879814546},
      {sgd::LossKind::logistic, 3, 0.04858735157374206, 0.04742587317756678},
      {sgd::LossKind::logistic, 40, 4.248354255291589e-18, 4.248354255291589e-18},
      {sgd::LossKind::squared_hinge, -2, 9, 6},
      {sgd::LossKind::squared_hinge, 0, 1, 2},
      {sgd::LossKind::squared_hinge, 0.5, 0.25, 1},
      {sgd::LossKind::squared_hinge, 1, 0, 0},
      {sgd::LossKind::squared_hinge, 3, 0, 0},
  };
  for (const Point &p : points) {
    SCOPED_TRACE(std::string(sgd::loss_name(p.loss)) + " at " + std::to_string(p.z));
    sgd::with_loss(p.loss, [&](const auto &loss) {
      // EXPECT_DOUBLE_EQ allows a few units in the last place, a relative tolerance, so even the
      // values near 4e-18 are checked to nearly full precision.
      EXPECT_DOUBLE_EQ(loss.value(p.z), p.value);
      EXPECT_DOUBLE_EQ(loss.slope(p.z), p.slope);
    });
  }
  // The names read back, and no other name is a loss.
  for (sgd::LossKind k : {sgd::LossKind::hinge, sgd::LossKind::logistic,
                          sgd::LossKind::squared_hinge}) {
    // The variable starts as hinge, so in the hinge round the comparison would hold even if
    // nothing were written; the returned true is what counts there.
    sgd::LossKind read = sgd::LossKind::hinge;
    EXPECT_TRUE(sgd::loss_named(sgd::loss_name(k), read));
    EXPECT_EQ(read, k);
  }
  sgd::LossKind read;
  EXPECT_FALSE(sgd::loss_named("log", read));
}

// A smooth loss's curvature bounds how fast its slope changes, and is
// reached: a step bounded by it is neither unsafe nor needlessly small.
TEST(LossPolicy, CurvatureBoundsTheSlopesChange) {
  // Takes the largest difference quotient of the slope over a grid on [-10, 10). The logistic
  // slope changes fastest at margin 0, at rate 1/4, and the squared hinge's at rate 2 everywhere
  // below 1. The grid passes through both regions, so the maximum comes within 1e-6 of the bound.
  auto steepest = [](const auto &loss) {
    double most = 0;
    const double h = 1e-4;
    for (double z = -10; z < 10; z += 0.01)
      most = std::max(most, std::fabs(loss.slope(z + h) - loss.slope(z)) / h);
    return most;
  };
  EXPECT_NEAR(steepest(sgd::LogisticLoss()), sgd::LogisticLoss::curvature, 1e-6);
  EXPECT_NEAR(steepest(sgd::SquaredHingeLoss()), sgd::SquaredHingeLoss::curvature, 1e-6);
  EXPECT_TRUE(sgd::LogisticLoss::smooth && sgd::SquaredHingeLoss::smooth);
  EXPECT_FALSE(sgd::HingeLoss::smooth);
}

// After the calibration a smooth loss's schedule starts no earlier than
// curvature (x.x + bscale) / lambda, the largest x.x of the examples looked
// at, so that examples of large norm take no step past their loss's minimum;
// the hinge's start stays sorvex's.
TEST(LossPolicy, ASmoothLossStartsWhereItsStepsAreBounded) {
  // A step moves the margin by eta * slope * (x.x + bscale). At the bound, eta = 1 / (curvature *
  // (x.x + bscale)), so for the squared hinge with slope 2 * (1 - z) the margin moves by at most 1
  // - z and stops at 1. The feature sums are 3, 5 and 2, hence bscale = 5/3 and the bounds are
  // about 666.7 for curvature 1/4 and 5333.3 for 2.
  const double lambda = 0.01;
  const xvec_t x = {sparse({{0, 3}, {1, 4}}), sparse({{1, 1}}), sparse({{2, 2}})};
  const double xx = 25;  // the first example's
  auto started = [&](const auto &loss) {
    sgd::Learner l(loss, 3, lambda);
    sgd::NoReport none;
    // The calibration has to come before start_bound: it supplies the largest squared norm and
    // also sets the bscale that enters the bound.
    double seen = sgd::calibrate(none, l.variables(), 0, 2, x);
    EXPECT_EQ(seen, xx);
    double before = l.t;
    sgd::start_bound(loss, l.variables(), seen);
    return std::make_pair(before, l);
  };
  auto [hinge_t, hinge] = started(sgd::HingeLoss());
  EXPECT_EQ(hinge.t, hinge_t);
  EXPECT_EQ(hinge.t, sgd::start_t(sgd::HingeLoss(), lambda));
  for (double curvature : {sgd::LogisticLoss::curvature, sgd::SquaredHingeLoss::curvature}) {
    SCOPED_TRACE(curvature);
    // The curvature picks the loss type, because the two calls build learners from different
    // policy types. Comparing with 2 is exact, as that constant has no rounding.
    auto [t, l] = curvature == 2 ? started(sgd::SquaredHingeLoss()) : started(sgd::LogisticLoss());
    EXPECT_LT(t, l.t);
    EXPECT_DOUBLE_EQ(l.t, curvature * (xx + l.bscale) / lambda);
  }
}

// The loader, on files written by the test.
class Loader : public ::testing::Test {
 protected:
  std::string dir = scratch_dir();
  // dim is a global that load only ever raises, so a value left by an earlier test would hide a
  // wrong result in the next one.
  void SetUp() override { dim = 0; }

  std::string file(const std::string &name, const std::string &bytes, bool gz = true) {
    std::string path = dir + "/" + name;
    if (gz)
      write_gz(path, bytes);
    else
      write_file(path, bytes);
    return path;
  }
};

// Walks the vector's pair array up to its terminator, a pair with a negative index. Each pair is
// written with a space in front, so an empty vector gives an empty string.
std::string pairs_of(const SVector &v) {
  std::ostringstream s;
  for (const SVector::Pair *p = v; p->i >= 0; p++) s << ' ' << p->i << ':' << p->v;
  return s.str();
}

// The layout is one label byte, a 4-byte count, then a 4-byte index and a 4-byte float for each
// pair, in the byte order of the machine running the test.
std::string binary_record(unsigned char label, std::vector<std::pair<int, float>> pairs) {
  std::string s(1, static_cast<char>(label));
  int n = static_cast<int>(pairs.size());
  s.append(reinterpret_cast<const char *>(&n), 4);
  for (auto &p : pairs) {
    s.append(reinterpret_cast<const char *>(&p.first), 4);
    s.append(reinterpret_cast<const char *>(&p.second), 4);
  }
  return s;
}

// dim must end as the largest stored index plus one. A record that is dropped does not raise it:
// the unfinished "-1 5:1" leaves dim at 1. A malformed pair ends the reading quietly, keeping the
// records before it and ignoring the good one after it.
TEST_F(Loader, ReadsTextRecords) {
  struct Row {
    const char *name;
    std::string text;
    std::vector<std::string> pairs;
    yvec_t labels;
    int dim;
  } rows[] = {
      {"labels in every spelling", "1 0:1\n+1 2:0.5\n1.0\n-1 1:2\n-1.0 0:3 4:1\n",
       {" 0:1", " 2:0.5", "", " 1:2", " 0:3 4:1"}, {1, 1, 1, -1, -1}, 5},
      {"blank lines and CRLF", "\n\n1 3:1\r\n\r\n-1 1:1\r\n\n\n", {" 3:1", " 1:1"}, {1, -1}, 4},
      {"last line without line end is dropped", "1 0:1\n-1 5:1", {" 0:1"}, {1}, 1},
      {"malformed pair stops the load", "1 0:1\n-1 1:2\n1 2;3\n1 0:1\n", {" 0:1", " 1:2"},
       {1, -1}, 2},
      {"negative index stops the load", "1 0:1\n1 -3:1\n1 0:1\n", {" 0:1"}, {1}, 1},
      {"empty file", "", {}, {}, 0},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one test body, so SetUp does not run between them and dim is reset by hand.
    dim = 0;
    xvec_t x;
    yvec_t y;
    std::string path = file("t.dat.gz", r.text);
    std::string out = printed([&] { load(path.c_str(), x, y); });
    int np = 0, nn = 0;
    for (double l : r.labels) (l > 0 ? np : nn)++;
    std::ostringstream want;
    want << "Loading " << path << ".\nRead " << np << "+" << nn << "=" << np + nn
         << " examples.\n";
    EXPECT_EQ(out, want.str());
    // This must be an ASSERT: the loop below indexes the expected pairs by the size of x.
    ASSERT_EQ(x.size(), r.pairs.size());
    for (size_t k = 0; k < x.size(); k++) EXPECT_EQ(pairs_of(x[k]), r.pairs[k]) << k;
    EXPECT_EQ(y, r.labels);
    EXPECT_EQ(dim, r.dim);
  }
}

// Label byte 0 reads as -1, while 1 and 255 both read as +1.
TEST_F(Loader, ReadsBinaryRecords) {
  std::string data = binary_record(0, {{1, 2.5f}}) + binary_record(1, {}) +
                     binary_record(255, {{0, 1}, {7, -1}}) + binary_record(1, {{3, 1}, {4, 1}});
  // The last record takes 1 + 4 + 2 * 8 = 21 bytes. Losing 3 of them leaves its first pair whole
  // and cuts the value of the second, and the whole record must then be dropped, so the report
  // counts 2+1.
  data.resize(data.size() - 3);  // cut the last record short
  xvec_t x;
  yvec_t y;
  std::string path = file("b.bin.gz", data);
  std::string out = printed([&] { load(path.c_str(), x, y); });
  EXPECT_EQ(out, "Loading " + path + ".\nRead 2+1=3 examples.\n");
  ASSERT_EQ(x.size(), 3u);
  EXPECT_EQ(pairs_of(x[0]), " 1:2.5");
  EXPECT_EQ(pairs_of(x[1]), "");
  EXPECT_EQ(pairs_of(x[2]), " 0:1 7:-1");
  EXPECT_EQ(y, (yvec_t{-1, 1, 1}));
  EXPECT_EQ(dim, 8);
}

// zlib passes data without a gzip header through unchanged. The name still has to end in .dat.gz,
// since the loader goes by the ending.
TEST_F(Loader, PlainUncompressedFileReadsAsItStands) {
  xvec_t x;
  yvec_t y;
  std::string path = file("plain.dat.gz", "1 0:1\n-1 2:1\n", false);
  printed([&] { load(path.c_str(), x, y); });
  EXPECT_EQ(x.size(), 2u);
  EXPECT_EQ(dim, 3);
}

// The wide file sets dim to 9 + 1 = 10; the narrow one needs only 2 and must not lower it. Its
// examples go behind those already in x and y.
TEST_F(Loader, AppendsAndOnlyRaisesDim) {
  xvec_t x;
  yvec_t y;
  std::string wide = file("wide.dat.gz", "1 9:1\n");
  std::string narrow = file("narrow.dat.gz", "-1 0:1\n-1 1:1\n");
  std::string out = printed([&] {
    load(wide.c_str(), x, y);
    load(narrow.c_str(), x, y);
  });
  // Each file's counts are its own, not the sequence's.
  EXPECT_EQ(out, "Loading " + wide + ".\nRead 1+0=1 examples.\nLoading " + narrow +
                     ".\nRead 0+2=2 examples.\n");
  EXPECT_EQ(x.size(), 3u);
  EXPECT_EQ(y, (yvec_t{1, -1, -1}));
  EXPECT_EQ(dim, 10);
}

TEST_F(Loader, StoresTheVectorsReadWithoutCopyingThem) {
  const int n = 2000;
  std::string text;
  for (int k = 0; k < n; k++) text += "1 " + std::to_string(k % 7) + ":1 9:2\n";
  std::string path = file("s.dat.gz", text);
  // The same records read as the loader reads them, without storing them.
  long before = allocations;
  {
    igzstream f(path.c_str());
    for (bool more = true; more;) {
      // A fresh vector for each record makes the baseline pay for every vector's own storage, as a
      // loader that keeps the vectors must.
      SVector v;
      double label;
      more = bool(f >> label >> v);
    }
  }
  long reading = allocations - before;
  xvec_t x;
  yvec_t y;
  // Reserving before the count is taken keeps the growth of x and y out of the loader's figure.
  // The margin of n / 2 = 1000 allocations absorbs the captured output and the messages, yet lies
  // well below the 2000 that copying would add.
  x.reserve(n);
  y.reserve(n);
  before = allocations;
  printed([&] { load(path.c_str(), x, y); });
  long loading = allocations - before;
  ASSERT_EQ(x.size(), static_cast<size_t>(n));
  // A copy of each example would cost at least one allocation per example.
  EXPECT_LT(loading, reading + n / 2) << "reading " << reading << ", loading " << loading;
}

// Trouble with the file or its name exits with status 10, a bad label with the check's own status.
// The ending is compared with case, so .DAT.GZ is refused. Each load runs in a child process, so x
// and y stay empty here from row to row.
TEST_F(Loader, ErrorsEndTheProgram) {
  std::string ok = file("ok.dat.gz", "1 0:1\n");
  std::string caps = file("caps.DAT.GZ", "1 0:1\n");
  std::string gz = file("only.gz", "1 0:1\n");
  std::string shortname = file("a.gz", "1 0:1\n");
  std::string label = file("label.dat.gz", "1 0:1\n2 0:1\n");
  xvec_t x;
  yvec_t y;
  struct Row {
    std::string path;
    int status;
    const char *err;
  } rows[] = {
      {dir + "/missing.dat.gz", 10, "^ERROR: cannot open .*/missing\\.dat\\.gz\\.\n$"},
      {caps, 10, "^ERROR: filename should end with \\.bin\\.gz or \\.dat\\.gz\n$"},
      {gz, 10, "^ERROR: filename should end with \\.bin\\.gz or \\.dat\\.gz\n$"},
      {shortname, 10, "^ERROR: filename should end with \\.bin\\.gz or \\.dat\\.gz\n$"},
      {label, sorvex::kCheckFailStatus, "check failed: y == \\+1 \\|\\| y == -1"},
  };
  for (Row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EXIT(load(r.path.c_str(), x, y), ::testing::ExitedWithCode(r.status), r.err);
  }
}

}  // namespace
