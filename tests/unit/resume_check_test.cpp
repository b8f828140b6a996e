// The check of a resumed run against its model: each field that differs is
// named with both values, in order, and equal shapes pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "resume_check.h"

using namespace sorvex;

namespace {

// The common starting point of these tests, returned by value so that each can change its own
// copy. Its numbers are quoted in the expected messages below (100, "-1 1", 5000, 1e-04), so a
// change here must be made there too. The scale and the loss keep their defaults, which the
// messages show as "none" and "hinge".
TrainingShape shape() {
  TrainingShape s;
  s.dimension = 100;
  s.labels = {-1, 1};
  s.examples = 5000;
  s.lambda = 1e-4;
  s.class_weights = {1, 1};
  return s;
}

TEST(ResumeCheck, EqualShapesAgree) { EXPECT_TRUE(shape_differences(shape(), shape()).empty()); }

TEST(ResumeCheck, EachDifferenceIsNamedWithBothValues) {
  struct Case {
    const char *name;
    // A plain function pointer is enough, as the lambdas below capture nothing and edit only the
    // shape passed in.
    void (*change)(TrainingShape &);
    const char *said;
  };
  // The lambda row takes the next double above 1e-4, so the comparison must be exact and the
  // printed text must carry enough digits to tell the two apart.
  const Case cases[] = {
      {"dimension", [](TrainingShape &s) { s.dimension = 101; },
       "the dimension: 100 in the model, 101 in this run"},
      {"labels", [](TrainingShape &s) { s.labels = {0, 1, 2}; },
       "the labels: -1 1 in the model, 0 1 2 in this run"},
      {"examples", [](TrainingShape &s) { s.examples = 4999; },
       "the training examples: 5000 in the model, 4999 in this run"},
      {"lambda", [](TrainingShape &s) { s.lambda = 1.0000000000000002e-4; },
       "lambda: 1e-04 in the model, 0.00010000000000000002 in this run"},
      {"class weights", [](TrainingShape &s) { s.class_weights = {2, 1}; },
       "the class weights: 1 1 in the model, 2 1 in this run"},
      {"scale", [](TrainingShape &s) { s.scale = {{3, 2.0f}}; },
       "the scale: none in the model, 1 factors in this run"},
      {"loss", [](TrainingShape &s) { s.loss = sgd::LossKind::squared_hinge; },
       "the loss: hinge in the model, squared-hinge in this run"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TrainingShape run = shape();
    c.change(run);
    // The model comes first and the run second; swapped, the two values would trade places in the
    // words. Comparing with a list of one also fails if an unchanged field is reported.
    EXPECT_EQ(shape_differences(shape(), run), std::vector<std::string>{c.said});
  }
  // Several at once, in the fields' order; a scale factor's value counts.
  TrainingShape a = shape(), b = shape();
  // One factor at the same index on both sides, so only 2 against 2.5 can tell the scales apart.
  a.scale = {{3, 2.0f}};
  b.scale = {{3, 2.5f}};
  // Set after the scale yet expected first, so the order cannot come from the order of the edits.
  b.dimension = 7;
  std::vector<std::string> d = shape_differences(a, b);
  ASSERT_EQ(d.size(), 2u);
  // rfind from position 0 can match only at the start, so a result of 0 means the message begins
  // with these words.
  EXPECT_EQ(d[0].rfind("the dimension", 0), 0u);
  EXPECT_EQ(d[1].rfind("the scale", 0), 0u);
}

// The verdict: any difference refuses unless forced; with it, the run goes
// on after a warning unless the labels or the loss differ, which refuse it
// even then.
TEST(ResumeCheck, ForceGoesOnUnlessTheLabelsOrTheLossDiffer) {
  TrainingShape other_lambda = shape(), other_labels = shape(), other_loss = shape();
  other_lambda.lambda = 1e-3;
  // As many labels as the model has, so the refusal must rest on their values, not their count.
  other_labels.labels = {0, 1};
  other_loss.loss = sgd::LossKind::logistic;
  struct Row {
    const char *name;
    TrainingShape run;
    bool force;
    bool refused;
    std::string said;  // the failure's words, or the warning's
  };
  const Row rows[] = {
      {"the same", shape(), false, false, ""},
      {"other lambda", other_lambda, false, true,
       "fit: cannot resume from m.model: lambda: 1e-04 in the model, 0.001 in this run "
       "(force goes on all the same)"},
      {"other lambda, forced", other_lambda, true, false,
       "fit: warning: resuming from m.model all the same: lambda: 1e-04 in the model, 0.001 in "
       "this run"},
      {"other labels", other_labels, false, true,
       "fit: cannot resume from m.model: the labels: -1 1 in the model, 0 1 in this run (the "
       "learners are those of other labels, even when forced)"},
      {"other labels, forced", other_labels, true, true,
       "fit: cannot resume from m.model: the labels: -1 1 in the model, 0 1 in this run (the "
       "learners are those of other labels, even when forced)"},
      {"other loss, forced", other_loss, true, true,
       "fit: cannot resume from m.model: the loss: hinge in the model, logistic in this run (the "
       "learners minimise another loss, even when forced)"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Starts non-empty so that a call which leaves it untouched is caught: both a refusal and
    // equal shapes must clear it.
    std::string warning = "left over";
    Failure f = resume_refusal("fit", "m.model", r.force, shape(), r.run, warning);
    EXPECT_EQ(bool(f), r.refused);
    if (r.refused) {
      EXPECT_EQ(f.status, exit_status::usage);
      EXPECT_EQ(f.msg, r.said);
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_EQ(warning, r.said);
    }
  }
}

}  // namespace
