// The model file's text, its round trip on the values that are hard to
// print, version 1 read as a model of the labels -1 and +1, and each defect
// of version 2 named by its line.
#include "model_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "bits.h"
#include "run.h"

using namespace sorvex;

namespace {

// Writes the model through write_model() into a buffer in memory and returns the text, so that the
// tests can compare it whole. The check on the write is an EXPECT because a fatal ASSERT cannot
// stand in a function that returns a value.
std::string text_of(const ModelFile &m) {
  char *buf = nullptr;
  size_t size = 0;
  std::FILE *f = open_memstream(&buf, &size);
  EXPECT_TRUE(write_model(f, m));
  // The stream is closed before buf and size are used, as open_memstream() sets them to their
  // final values only on a flush or a close. The buffer then belongs to the caller, hence the
  // free() once it is copied.
  std::fclose(f);
  std::string s(buf, size);
  std::free(buf);
  return s;
}

// Returns true when the reader reports no failure, and overwrites error on each call, so one
// string can serve many reads. The name "m" given to the reader is what the tables of defects
// expect in front of a message, as in "m:6: label 2 is repeated".
bool read_text(const std::string &text, ModelFile &m, std::string &error) {
  std::istringstream in(text);
  ModelReader r(in, "m");
  Failure f = r.read(m);
  error = f.msg;
  return !f;
}

// Copies the four bytes rather than converting the number: 0x3f7fffff becomes the largest float
// below 1, not a value near a billion. memcpy does this without breaking the aliasing rules, as a
// pointer cast would.
float from_bits(uint32_t b) {
  float v;
  std::memcpy(&v, &b, 4);
  return v;
}

// The state (t 1525, skip 16, bscale 0.1) is fixed and appears in the expected texts as "state
// 1525 16 0.1"; changing it here means changing them too. No weight is set, so a learner left as
// it comes is written with "nonzeros 0".
ClassLearner learner(double label, double bias, int n) {
  ClassLearner l;
  l.label = label;
  l.t = 1525;
  l.skip = 16;
  l.bscale = 0.1;
  l.bias = bias;
  l.weights = FVector(n);
  return l;
}

// Three labels, their weights, two scale factors and three learners.
ModelFile three_classes() {
  ModelFile m;
  m.lambda = 1e-4;
  m.epochs = 5;
  m.examples = 105;
  m.dimension = 6;
  m.labels = {-2.5, 1, 7};
  m.class_weights = {0.5, 1, 3};
  m.scale = {{1, 2.5f}, {4, 16}};
  // The bias follows from the label, which makes a learner paired with the wrong label show up in
  // the text: -2.5 gives 0.25, 1 gives -0.1 and 7 gives -0.7.
  for (double l : m.labels) m.learners.push_back(learner(l, -l / 10, 6));
  // Writes go through the pointer into the middle learner's own weights; the learners on either
  // side keep none, so the model has both empty and filled weight lists.
  VFloat *w = m.learners[1].weights;
  w[1] = 0.1f;
  w[2] = -0.0f;
  w[5] = 3e-42f;  // subnormal
  return m;
}

// Pins the written form character by character. With two labels there is a single learner, that of
// the larger label, while three labels have one learner each, in the order of the labels.
TEST(ModelFile, Text) {
  ModelFile m;
  m.lambda = 1e-4;
  m.epochs = 5;
  m.examples = 32561;
  m.dimension = 6;
  m.labels = {-1, 1};
  m.class_weights = {1, 1};
  m.learners.push_back(learner(1, -0.1, 6));
  VFloat *w = m.learners[0].weights;
  w[1] = 0.1f;
  w[2] = -0.0f;
  w[4] = 3e-42f;
  // Six weights give "nonzeros 3": indices 0, 3 and 5 are plain zeros and left out, but the
  // negative zero at 2 counts and is written as "-0". The floats appear in short form, 0.1 and not
  // 0.100000001.
  EXPECT_EQ(text_of(m),
            "sorvex-model 2\nlambda 1e-04\nepochs 5\nexamples 32561\ndimension 6\n"
            "labels 2 -1 1\nclass-weights 1 1\nscale 0\nlearners 1\nclass 1\n"
            "state 1525 16 0.1\nbias -0.1\nnonzeros 3\n1:0.1\n2:-0\n4:3e-42\n");
  // The same format with scale factors, one "index factor" line for each after their count, and a
  // class, state, bias and nonzeros block for each learner.
  EXPECT_EQ(text_of(three_classes()),
            "sorvex-model 2\nlambda 1e-04\nepochs 5\nexamples 105\ndimension 6\n"
            "labels 3 -2.5 1 7\nclass-weights 0.5 1 3\nscale 2\n1 2.5\n4 16\nlearners 3\n"
            "class -2.5\nstate 1525 16 0.1\nbias 0.25\nnonzeros 0\n"
            "class 1\nstate 1525 16 0.1\nbias -0.1\nnonzeros 3\n1:0.1\n2:-0\n5:3e-42\n"
            "class 7\nstate 1525 16 0.1\nbias -0.7\nnonzeros 0\n");
}

::testing::AssertionResult same_bits(const ModelFile &a, const ModelFile &b) {
  // Values are compared by their bits because == would take -0 for 0. The first difference found
  // is returned with its place. Version, resumable and the calibration are not compared here; the
  // tests that need them check them on their own.
  auto differ = [](const std::string &what) { return ::testing::AssertionFailure() << what; };
  if (bits(a.lambda) != bits(b.lambda) || a.epochs != b.epochs || a.examples != b.examples ||
      a.dimension != b.dimension)
    return differ("settings");
  // The sizes must agree before the loops below index both models with one counter. The loop over
  // the labels also indexes class_weights, so a model needs as many class weights as labels.
  if (a.labels.size() != b.labels.size() || a.class_weights.size() != b.class_weights.size() ||
      a.scale.size() != b.scale.size() || a.learners.size() != b.learners.size())
    return differ("counts");
  for (size_t k = 0; k < a.labels.size(); k++)
    if (bits(a.labels[k]) != bits(b.labels[k]) ||
        bits(a.class_weights[k]) != bits(b.class_weights[k]))
      return differ("label " + std::to_string(k));
  for (size_t k = 0; k < a.scale.size(); k++)
    if (a.scale[k].i != b.scale[k].i || bits(a.scale[k].v) != bits(b.scale[k].v))
      return differ("factor " + std::to_string(k));
  for (size_t k = 0; k < a.learners.size(); k++) {
    const ClassLearner &p = a.learners[k], &q = b.learners[k];
    if (bits(p.label) != bits(q.label) || bits(p.t) != bits(q.t) || p.skip != q.skip ||
        bits(p.bscale) != bits(q.bscale) || bits(p.bias) != bits(q.bias))
      return differ("learner " + std::to_string(k));
    // A read learner holds weights up to its last nonzero one.
    int n = std::max(p.weights.size(), q.weights.size());
    // Runs to the longer of the two vectors and relies on get() giving 0 past the end of the
    // shorter, so trailing zeros that the file leaves out do not count as a difference. The
    // weights are taken from the dense vector, so both models must hold theirs dense.
    for (int i = 0; i < n; i++)
      if (bits(float(p.weights.get(i))) != bits(float(q.weights.get(i))))
        return differ("learner " + std::to_string(k) + " weight " + std::to_string(i));
  }
  return ::testing::AssertionSuccess();
}

// Every number comes back with the same bits, whatever its magnitude:
// extremes, subnormals, negative zero and random bit patterns, in the weights
// of each learner, the labels, the class weights, the factors and the state.
TEST(ModelFile, RoundTripIsBitForBit) {
  // Among these, 16777217 is 2^24 + 1, which a float cannot hold and rounds to 16777216, and the
  // last is the float just below 1.
  std::vector<float> special = {std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::denorm_min(),
                                -0.0f,
                                0.1f,
                                1.0f / 3,
                                16777217.0f,
                                from_bits(0x3f7fffff)};
  // The fixed seed makes the bit patterns the same on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  // 5e-324 is the smallest subnormal double and -1.7976931348623157e308 the lowest finite one; the
  // neighbour of 1 is lost if the text has too few digits.
  const double doubles[] = {0.0, -0.0, 0.1, -1.0 / 3, 5e-324, -1.7976931348623157e308,
                            std::nextafter(1.0, 2.0)};
  // Two classes take the path with one learner, three and seven the path with one per label. With
  // seven, k runs through the whole of doubles, so each of its values serves as a bias.
  for (size_t classes : {2, 3, 7}) {
    SCOPED_TRACE(classes);
    ModelFile m;
    m.lambda = std::nextafter(1e-4, 1.0);
    m.epochs = 999999;
    m.examples = 4294967306;  // past the range of int: a streamed run's count
    const int n = 5000;
    m.dimension = n + 3;
    for (size_t k = 0; k < classes; k++) {
      // The labels must ascend or the reader refuses them: the lowest double comes first, then
      // -2/3, -1/3, 0, 1/3 and so on.
      m.labels.push_back(k == 0 ? -1.7976931348623157e308 : -1 + k / 3.0);
      m.class_weights.push_back(k == 0 ? 5e-324 : 1.0 / (k + 2));
    }
    // The last index, n + 2 = 5002, is the highest that the dimension 5003 allows.
    m.scale = {{0, std::numeric_limits<float>::denorm_min()}, {7, 0.1f}, {n + 2, 3e38f}};
    for (size_t k = 0; k < (classes == 2 ? 1 : classes); k++) {
      ClassLearner l = learner(m.labels[classes == 2 ? 1 : k], doubles[k % 7], n);
      l.t = 1e300 + k;
      // Counts down from 2147483647, the largest skip the reader accepts.
      l.skip = 2147483647 - static_cast<int>(k);
      l.bscale = std::fabs(doubles[(k + 3) % 7]);
      VFloat *w = l.weights;
      for (int i = 0; i < n; i++) {
        float v = i < static_cast<int>(special.size()) ? special[i] : from_bits(rng());
        // The condition groups as (finite and i % 7) ? v : 0. Random bits can spell an infinity or
        // a NaN, which have no place in a model, so those become 0, as does every seventh weight
        // from index 0 on. The others stay, which leaves the vector well filled but with gaps.
        w[i] = std::isfinite(v) && i % 7 ? v : 0;
      }
      m.learners.push_back(l);
    }
    std::string text = text_of(m);
    ModelFile back;
    std::string error;
    ASSERT_TRUE(read_text(text, back, error)) << error;
    EXPECT_EQ(back.version, 2);
    EXPECT_TRUE(back.resumable);
    EXPECT_TRUE(same_bits(back, m));
    // Writing what was read gives the same text again, so a number has one written form and
    // repeated saving does not drift.
    EXPECT_EQ(text_of(back), text);
  }
}

// Weights far apart (the largest index far beyond their count) are held as
// their pairs: a tiny file asks for little memory, however large its
// indices, writes back as it reads, and scores every example to the bit as
// the same weights held dense.
TEST(ModelFile, SparseWeightsAreHeldAsTheirPairs) {
  // The dimension is the largest int, so 2147483646 is the last index allowed. Held dense, each of
  // the three learners would need over two billion floats for its two weights.
  const std::string head =
      "sorvex-model 2\nlambda 1e-04\nepochs 5\nexamples 2\ndimension 2147483647\n"
      "labels 3 -1 1 2\nclass-weights 1 1 1\nscale 0\nlearners 3\n";
  std::string text = head;
  for (const char *label : {"-1", "1", "2"})
    text += std::string("class ") + label +
            "\nstate 3 1 0.5\nbias 0.25\nnonzeros 2\n7:-0\n2147483646:1.5\n";
  ModelFile m;
  std::string error;
  ASSERT_TRUE(read_text(text, m, error)) << error;
  ASSERT_EQ(m.learners.size(), 3u);
  for (const ClassLearner &l : m.learners) {
    EXPECT_TRUE(l.is_sparse);
    // The dense vector must stay empty, as one sized by the last index is just what is to be
    // avoided. The -0 at index 7 counts as a pair of its own; dropping it would change the text
    // written back.
    EXPECT_EQ(l.weights.size(), 0);
    EXPECT_EQ(l.sparse.npairs(), 2);
  }
  EXPECT_EQ(text_of(m), text);

  // Random weights over a wide range, some zero with either sign, against
  // random examples that reach past them; both ways of holding them.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-2, 2);
  ModelFile sparse;
  std::string weights;
  int n = 0;
  // The gaps run from 1 to 5000 indices, about 2500 on average, so some 160 weights spread over
  // 400000 places. Every 17th, from the first on, is -0. The six decimals of to_string() lose
  // nothing that matters, since both forms compared below come from the value read back.
  for (int i = 3; i < 400000; i += 1 + static_cast<int>(rng() % 5000), n++)
    weights += std::to_string(i) + ":" + std::to_string(n % 17 ? value(rng) : -0.0f) + "\n";
  const std::string one =
      "sorvex-model 2\nlambda 0.0001\nepochs 5\nexamples 2\ndimension 400000\nlabels 2 -1 1\n"
      "class-weights 1 1\nscale 0\nlearners 1\nclass 1\nstate 3 1 0.5\nbias 0.25\nnonzeros " +
      std::to_string(n) + "\n" + weights;
  ASSERT_TRUE(read_text(one, sparse, error)) << error;
  const ClassLearner &l = sparse.learners[0];
  ASSERT_TRUE(l.is_sparse);
  // Turns a copy into the dense form: the vector is filled from l.dense(), the flag is cleared and
  // the pairs are emptied. All three go together, as is_sparse tells which of the two holds the
  // weights.
  ClassLearner dense = l;
  dense.weights = l.dense();
  dense.is_sparse = false;
  dense.sparse = SVector();
  EXPECT_EQ(bits(l.norm2()), bits(dense.norm2()));
  for (int e = 0; e < 200; e++) {
    SVector x;
    // The examples run to 500000 while the weights end below 400000, so the products also meet
    // indices past the last weight, where the sparse and the dense form must both add nothing.
    for (int i = static_cast<int>(rng() % 50); i < 500000; i += 1 + static_cast<int>(rng() % 4000))
      x.set(i, value(rng));
    SCOPED_TRACE(e);
    // The sparse learner is scored once from the vector and once from its bare pairs, and both
    // must match the dense one. The last check ties a learner's dot() to the plain product of
    // weights and example; the bias of 0.25 is not part of it.
    EXPECT_EQ(bits(l.dot(x)), bits(dense.dot(x)));
    EXPECT_EQ(bits(l.dot(static_cast<const SVector::Pair *>(x))), bits(dense.dot(x)));
    EXPECT_EQ(bits(dense.dot(x)), bits(dot(dense.weights, x)));
  }
}

// A version 1 file: one learner of +1 against -1, its state unknown; written
// again it is version 2 with the state "0 0 0", which reads back as unknown.
TEST(ModelFile, VersionOneReadsAsAModelOfMinusAndPlusOne) {
  // Version 1 has no labels, class weights, scale, learners or state lines, so the reader has to
  // supply them: the labels -1 and 1, class weights of 1, no factors and one learner for +1.
  std::string v1 =
      "sorvex-model 1\nlambda 0.0001\nepochs 5\nexamples 2\ndimension 1000\nbias -0.5\n"
      "nonzeros 2\n0:1.5\n2:-0.25\n";
  ModelFile m;
  std::string error;
  ASSERT_TRUE(read_text(v1, m, error)) << error;
  EXPECT_EQ(m.version, 1);
  EXPECT_FALSE(m.resumable);
  EXPECT_EQ(m.labels, (std::vector<double>{-1, 1}));
  EXPECT_EQ(m.class_weights, (std::vector<double>{1, 1}));
  EXPECT_TRUE(m.scale.empty());
  ASSERT_EQ(m.learners.size(), 1u);
  const ClassLearner &l = m.learners[0];
  EXPECT_EQ(l.label, 1);
  // A zero t, skip and bscale together mean that the state is not known, which is why the model is
  // not resumable. The values 1.5, -0.25 and -0.5 used in this file are exact in binary, so plain
  // equality is enough for them.
  EXPECT_EQ(l.t, 0);
  EXPECT_EQ(l.skip, 0);
  EXPECT_EQ(l.bscale, 0);
  EXPECT_EQ(l.bias, -0.5);
  EXPECT_EQ(m.dimension, 1000);
  EXPECT_EQ(l.weights.size(), 3) << "sized by the weights read, not the declared dimension";
  EXPECT_EQ(l.weights.get(0), 1.5);
  EXPECT_EQ(l.weights.get(2), -0.25);

  // The unknown state has to survive the change of format: were "0 0 0" taken for a trained
  // learner's state, training could go on from a state that never was.
  std::string v2 = text_of(m);
  EXPECT_NE(v2.find("\nstate 0 0 0\n"), std::string::npos) << v2;
  ModelFile back;
  ASSERT_TRUE(read_text(v2, back, error)) << error;
  EXPECT_EQ(back.version, 2);
  EXPECT_FALSE(back.resumable);
  EXPECT_EQ(text_of(back), v2);
}

// Breaks one value at a time in a model that is otherwise finite, reaching the weights, bias,
// bscale, t, class weights and scale factors. The check on the untouched model comes first,
// without which a function that returned false for everything would pass.
TEST(ModelFile, NonFiniteValues) {
  ModelFile m = three_classes();
  EXPECT_TRUE(is_finite(m));
  // Builds a new model for each change, so an earlier NaN cannot be the reason that a later check
  // succeeds. The auto parameter lets it take any of the lambdas below.
  auto with = [&](auto change) {
    ModelFile c = three_classes();
    change(c);
    return is_finite(c);
  };
  EXPECT_FALSE(with([](ModelFile &c) { static_cast<VFloat *>(c.learners[2].weights)[3] = NAN; }));
  EXPECT_FALSE(with([](ModelFile &c) { c.learners[0].bias = -INFINITY; }));
  EXPECT_FALSE(with([](ModelFile &c) { c.learners[1].bscale = INFINITY; }));
  EXPECT_FALSE(with([](ModelFile &c) { c.learners[1].t = NAN; }));
  EXPECT_FALSE(with([](ModelFile &c) { c.class_weights[1] = INFINITY; }));
  EXPECT_FALSE(with([](ModelFile &c) { c.scale[0].v = NAN; }));
}

// Each defect of a version 2 file, named by its line.
TEST(ModelFile, DefectsOfVersionTwoNameTheirLine) {
  const std::string head = "sorvex-model 2\nlambda 0.0001\nepochs 5\nexamples 9\ndimension 6\n";
  const std::string labels = "labels 3 1 2 3\nclass-weights 1 1 1\n";
  const std::string learner1 = "class 1\nstate 1525 16 0.1\nbias 0.5\nnonzeros 1\n2:0.25\n";
  const std::string learner2 = "class 2\nstate 1525 16 0.1\nbias 0.5\nnonzeros 0\n";
  const std::string learner3 = "class 3\nstate 1525 16 0.1\nbias 0.5\nnonzeros 0\n";
  const std::string rest = "scale 0\nlearners 3\n" + learner1 + learner2 + learner3;
  // The whole text must read without error first; otherwise the rows built from its parts could
  // fail for a reason other than their own defect.
  const std::string good = head + labels + rest;
  ModelFile ok;
  std::string error;
  ASSERT_TRUE(read_text(good, ok, error)) << error;
  // The reader stops at the first defect, so a text may end right after the bad line. Where the
  // file is cut short between lines, the number is that of the line that should have come next:
  // the head alone has 5 lines, so the absent labels are reported on 6. The range rows lie just
  // outside a float: 1e-46 is less than half the smallest subnormal, about 1.4e-45, and 1e39 is
  // above the maximum, about 3.4e38.
  struct Row {
    const char *name;
    std::string text;
    std::string err;  // after "m:"
  } rows[] = {
      {"other version", "sorvex-model 4\n",
       "1: model format version 4 is not supported (this program reads versions 1 to 3)"},
      {"cut before the labels", head, "6: the file ends before the 'labels' line (cut short)"},
      {"cut inside a learner", head + labels + "scale 0\nlearners 3\n" + learner1 + "class 2\n",
       "16: the file ends before the 'state' line (cut short)"},
      {"cut in the weights", head + labels + rest.substr(0, rest.find("2:0.25")),
       "14: the file ends before weight 1 of 1 (cut short)"},
      {"last line without its end", good.substr(0, good.size() - 1),
       "22: the line has no line end (the file is cut short)"},
      {"one label", head + "labels 1 1\n",
       "6: labels: the count '1' is not a whole number from 2 to 1000"},
      {"more labels than a model holds", head + "labels 1001 1\n",
       "6: labels: the count '1001' is not a whole number from 2 to 1000"},
      {"K mismatch", head + "labels 3 1 2\n", "6: labels: the count is 3 but 2 labels follow"},
      {"duplicate label", head + "labels 3 1 2 2\n", "6: label 2 is repeated"},
      {"labels not ascending", head + "labels 3 1 3 2\n",
       "6: label 2 comes after label 3 (labels must be ascending)"},
      {"label not finite", head + "labels 2 1 inf\n", "6: label 'inf' is not finite"},
      {"label below the range", head + "labels 2 1e-400 1\n",
       "6: label '1e-400' is below the range of a double"},
      {"two blanks", head + "labels 2 1  2\n",
       "6: 'labels' values must be separated by single blanks, found 'labels 2 1  2'"},
      {"class weights too few", head + "labels 3 1 2 3\nclass-weights 1 1\n",
       "7: class-weights: 2 weights for 3 labels"},
      {"class weight 0", head + "labels 3 1 2 3\nclass-weights 1 0 1\n",
       "7: class weight '0' is not above 0"},
      {"class weight nan", head + "labels 3 1 2 3\nclass-weights 1 nan 1\n",
       "7: class weight 'nan' is not finite"},
      {"scale index past the dimension", head + labels + "scale 1\n6 2\n",
       "9: index 6 is not below the dimension 6"},
      {"scale indices out of order", head + labels + "scale 2\n3 2\n1 2\n",
       "10: index 1 does not come after index 3 (indices must increase)"},
      {"scale factor below a float's range", head + labels + "scale 1\n3 1e-50\n",
       "9: factor '1e-50' is below the range of a 32-bit float"},
      {"scale factor 0", head + labels + "scale 1\n3 0\n", "9: factor '0' is not above 0"},
      {"scale count beyond the dimension", head + labels + "scale 7\n",
       "8: scale 7 is more than the dimension 6"},
      {"C mismatch", head + labels + "scale 0\nlearners 1\n",
       "9: learners '1' does not match the 3 labels (expected 3: one for two labels, else one "
       "per label)"},
      {"C of two labels", head + "labels 2 1 2\nclass-weights 1 1\nscale 0\nlearners 2\n",
       "9: learners '2' does not match the 2 labels (expected 1: one for two labels, else one "
       "per label)"},
      {"class not among the labels", head + labels + "scale 0\nlearners 3\nclass 4\n",
       "10: class 4 is not among the labels"},
      {"class out of order", head + labels + "scale 0\nlearners 3\nclass 2\n",
       "10: class 2 is out of order (expected class 1)"},
      {"the smaller of two labels",
       head + "labels 2 1 2\nclass-weights 1 1\nscale 0\nlearners 1\nclass 1\n",
       "10: class 1 is out of order (expected class 2)"},
      {"state t not finite", head + labels + "scale 0\nlearners 3\nclass 1\nstate inf 16 0.1\n",
       "11: state: t 'inf' is not finite"},
      {"state skip 0", head + labels + "scale 0\nlearners 3\nclass 1\nstate 1525 0 0.1\n",
       "11: state: 'state 1525 0 0.1' is neither a trained learner's (t above 0, skip from 1) "
       "nor '0 0 0'"},
      {"state skip negative", head + labels + "scale 0\nlearners 3\nclass 1\nstate 1 -1 0\n",
       "11: state: skip '-1' is not a whole number from 1 to 2147483647"},
      {"state of two values", head + labels + "scale 0\nlearners 3\nclass 1\nstate 1525 16\n",
       "11: expected 'state <t> <skip> <bscale>', found 'state 1525 16'"},
      {"bias nan", head + labels + "scale 0\nlearners 3\nclass 1\nstate 1 1 0\nbias nan\n",
       "12: bias 'nan' is not finite"},
      {"weight below a float's range",
       head + labels + "scale 0\nlearners 3\n" + learner1.substr(0, learner1.find("2:")) +
           "2:1e-46\n",
       "14: value '1e-46' is below the range of a 32-bit float"},
      {"weight beyond a float's range",
       head + labels + "scale 0\nlearners 3\n" + learner1.substr(0, learner1.find("2:")) +
           "2:-1e39\n",
       "14: value '-1e39' is beyond the range of a 32-bit float"},
      {"index at the dimension",
       head + labels + "scale 0\nlearners 3\n" + learner1.substr(0, learner1.find("2:")) + "6:1\n",
       "14: index 6 is not below the dimension 6"},
      {"more nonzeros than the dimension",
       head + labels + "scale 0\nlearners 3\nclass 1\nstate 1 1 0\nbias 0\nnonzeros 7\n",
       "13: nonzeros 7 is more than the dimension 6"},
      {"text after the last learner", good + "class 4\n",
       "23: unexpected text after the last learner"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ModelFile m;
    EXPECT_FALSE(read_text(r.text, m, error));
    // The whole message is compared, not just its start, so a change to the reader's wording has
    // to be made in the table as well.
    EXPECT_EQ(error, "m:" + r.err);
  }
}

// Version 3 holds the loss, the learner and the calibration: a model that
// needs them is written in it and reads back to the same bits, one that does
// not is written as version 2; each defect of its lines is named.
TEST(ModelFile, VersionThreeHoldsTheTrainingAndTheSigmoids) {
  // The version written is derived from the content: this model needs 2 until calibrated is set,
  // which alone raises it to 3.
  ModelFile m = three_classes();
  EXPECT_EQ(model_version(m), 2);
  m.calibrated = true;
  for (size_t k = 0; k < m.learners.size(); k++) {
    // Gives each learner its own slope, -1.5, -2.5 and -3.5, so swapped sigmoids are noticed. The
    // offsets are the two doubles easiest to lose in print, negative zero and the smallest
    // subnormal.
    m.learners[k].platt_a = -1.5 - k;
    m.learners[k].platt_b = k == 1 ? -0.0 : 5e-324;
  }
  const std::string text = text_of(m);
  // Version 3 adds the loss, solver and calibration lines between class-weights and scale, and in
  // a calibrated model a platt line between each learner's bias and nonzeros. Loss and solver are
  // not set by this test, so their values here are the defaults of ModelFile.
  EXPECT_EQ(text,
            "sorvex-model 3\nlambda 1e-04\nepochs 5\nexamples 105\ndimension 6\n"
            "labels 3 -2.5 1 7\nclass-weights 0.5 1 3\nloss hinge\nsolver sorvex\n"
            "calibration platt\nscale 2\n1 2.5\n4 16\nlearners 3\n"
            "class -2.5\nstate 1525 16 0.1\nbias 0.25\nplatt -1.5 5e-324\nnonzeros 0\n"
            "class 1\nstate 1525 16 0.1\nbias -0.1\nplatt -2.5 -0\nnonzeros 3\n1:0.1\n2:-0\n"
            "5:3e-42\nclass 7\nstate 1525 16 0.1\nbias -0.7\nplatt -3.5 5e-324\nnonzeros 0\n");
  ModelFile back;
  std::string error;
  ASSERT_TRUE(read_text(text, back, error)) << error;
  EXPECT_EQ(back.version, 3);
  EXPECT_TRUE(back.calibrated);
  EXPECT_EQ(back.solver, "sorvex");
  EXPECT_TRUE(same_bits(back, m));
  // same_bits() does not look at the sigmoids, so they are compared here.
  for (size_t k = 0; k < m.learners.size(); k++) {
    EXPECT_EQ(bits(back.learners[k].platt_a), bits(m.learners[k].platt_a));
    EXPECT_EQ(bits(back.learners[k].platt_b), bits(m.learners[k].platt_b));
  }
  EXPECT_EQ(text_of(back), text);

  // The sigmoid's parameters count for is_finite() like the weights do.
  m.learners[2].platt_b = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(is_finite(m));

  const std::string head =
      "sorvex-model 3\nlambda 0.0001\nepochs 5\nexamples 9\ndimension 6\n"
      "labels 2 1 2\nclass-weights 1 1\n";
  const std::string training = "loss hinge\nsolver sorvex\ncalibration platt\n";
  // This string hides the function learner() for the rest of the test.
  const std::string learner = "scale 0\nlearners 1\nclass 2\nstate 1525 16 0.1\nbias 0.5\n";
  ModelFile ok;
  ASSERT_TRUE(read_text(head + training + learner + "platt -2 0.25\nnonzeros 0\n", ok, error))
      << error;
  EXPECT_EQ(ok.learners[0].platt_a, -2);
  // Without calibration the nonzeros line follows the bias directly. The read goes into the model
  // that was calibrated a moment ago, so it must also reset the flag.
  ASSERT_TRUE(read_text(head + "loss hinge\nsolver sorvex\ncalibration none\n" + learner +
                            "nonzeros 0\n",
                        ok, error))
      << error;
  EXPECT_FALSE(ok.calibrated);
  struct Row {
    const char *name;
    std::string text;
    std::string err;  // after "m:"
  } rows[] = {
      {"no loss line", head + "scale 0\n", "8: expected 'loss <value>', found 'scale 0'"},
      {"unknown loss", head + "loss cubic\n", "8: loss 'cubic' is not known"},
      {"unknown solver", head + "loss hinge\nsolver newton\n", "9: solver 'newton' is not known"},
      {"unknown calibration", head + "loss hinge\nsolver sorvex\ncalibration isotonic\n",
       "10: calibration 'isotonic' is neither 'none' nor 'platt'"},
      {"sigmoid missing", head + training + learner + "nonzeros 0\n",
       "16: expected 'platt <value>', found 'nonzeros 0'"},
      {"sigmoid of one value", head + training + learner + "platt 1\n",
       "16: expected 'platt <a> <b>', found 'platt 1'"},
      {"sigmoid not finite", head + training + learner + "platt 1 nan\n",
       "16: platt: b 'nan' is not finite"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ModelFile bad;
    EXPECT_FALSE(read_text(r.text, bad, error));
    EXPECT_EQ(error, "m:" + r.err);
  }
}

// The weights take memory by what the file holds: a declared dimension near
// the int range with one weight at index 3 holds four floats.
// An averaged learner's state to go on from reads back to the bit, and its
// lines' defects name their line.
TEST(ModelFile, AveragedLearnersStateRoundTripsAndItsDefectsNameTheirLine) {
  // The solver asgd is what makes the averaged and iterate lines required, as the first row below
  // shows. The head has 14 lines: averaged comes on 15, iterate on 16 and its weights from 17 on.
  const std::string head =
      "sorvex-model 3\nlambda 1e-04\nepochs 5\nexamples 9\ndimension 6\n"
      "labels 2 1 2\nclass-weights 1 1\nloss hinge\nsolver asgd\ncalibration none\n"
      "scale 0\nlearners 1\nclass 2\nstate 45 1 1\n";
  const std::string tail = "bias 0.5\nnonzeros 1\n3:0.25\n";
  // The four values after "averaged" are the step size, the number of averaged steps, the bias and
  // the average bias. Each iterate line holds an index and two numbers, w and a.
  // 0.30000000000000004 is what 0.1 + 0.2 gives in double, so w would not come back if it were
  // kept as a float or printed with fewer digits.
  const std::string good =
      head + "averaged 0.5 36 -0.1 1e-300\niterate 2\n0 -0 0.1\n3 0.30000000000000004 0.25\n" +
      tail;
  ModelFile m;
  std::string error;
  ASSERT_TRUE(read_text(good, m, error)) << error;
  const ClassLearner &l = m.learners[0];
  EXPECT_EQ(l.eta0, 0.5);
  EXPECT_EQ(l.averaged, 36);
  EXPECT_EQ(l.average_bias, 1e-300);
  ASSERT_EQ(l.averaged_weights.size(), 2u);
  // Compared by bits, since -0.0 == 0.0 would hold even if the sign were lost.
  EXPECT_EQ(bits(l.averaged_weights[0].w), bits(-0.0));
  EXPECT_EQ(l.averaged_weights[1].w, 0.1 + 0.2);
  EXPECT_EQ(text_of(m), good);
  // Indices must rise strictly: the row with 3 twice is refused at its second line, 18. The count
  // is checked before any weight is read, so "iterate 7" against the dimension 6 fails on its own
  // line, 16.
  struct Row {
    const char *name;
    std::string text;
    std::string err;  // after "m:"
  } rows[] = {
      {"no averaged line", head + tail, "15: expected 'averaged <value>', found 'bias 0.5'"},
      {"three values", head + "averaged 0.5 36 0\n",
       "15: expected 'averaged <eta0> <steps> <bias> <average bias>', found 'averaged 0.5 36 0'"},
      {"a step size below 0", head + "averaged -1 36 0 0\n", "15: averaged: '-1' is below 0"},
      {"more weights than the dimension", head + "averaged 1 2 0 0\niterate 7\n",
       "16: iterate '7' is not a whole number up to the dimension"},
      {"an index past the dimension", head + "averaged 1 2 0 0\niterate 1\n6 1 1\n",
       "17: iterate index '6' is not below the dimension"},
      {"indices out of order", head + "averaged 1 2 0 0\niterate 2\n3 1 1\n3 1 1\n",
       "18: iterate index 3 is not above the one before"},
      {"two values", head + "averaged 1 2 0 0\niterate 1\n3 1\n",
       "17: expected '<index> <w> <a>', found '3 1'"},
      {"a weight not finite", head + "averaged 1 2 0 0\niterate 1\n3 1 inf\n",
       "17: iterate weight '3 1 inf': not finite"},
      {"fewer weight lines", head + "averaged 1 2 0 0\niterate 2\n3 1 1\n",
       "18: the file ends before iterate weight 2 of 2 (cut short)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ModelFile bad;
    EXPECT_FALSE(read_text(r.text, bad, error));
    EXPECT_EQ(error, "m:" + r.err);
  }
}

// A single weight at index 3 is close enough to the start to be held dense, unlike the far-apart
// weights that are kept as pairs. The vector then covers indices 0 to 3, four floats, while the
// declared dimension is kept as a number and written back unchanged.
TEST(ModelFile, MemoryFollowsTheWeightsRead) {
  std::string text =
      "sorvex-model 2\nlambda 1\nepochs 1\nexamples 1\ndimension 2147483647\nlabels 2 -1 1\n"
      "class-weights 1 1\nscale 0\nlearners 1\nclass 1\nstate 1 1 1\nbias 0\nnonzeros 1\n3:1\n";
  ModelFile m;
  std::string error;
  ASSERT_TRUE(read_text(text, m, error)) << error;
  EXPECT_EQ(m.dimension, 2147483647);
  EXPECT_EQ(m.learners[0].weights.size(), 4);
  EXPECT_EQ(text_of(m), text);
}

}  // namespace
