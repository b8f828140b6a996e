// A later pass checked against its first pass's counts: examples within
// them pass as they are, by either call; the first label the first pass did
// not find, or index past its dimension, ends the pass with that example's
// number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counted_examples.h"
#include "run.h"

using namespace sorvex;

namespace {

TEST(CountedExamples, TheFirstExampleBeyondTheCountsEndsThePass) {
  const std::string path = scratch_dir() + "/data.txt";
  // The first pass found the labels -1, 0 and 3 and the dimension 6 (one
  // past index 5).
  const std::vector<double> labels = {-1, 0, 3};
  struct Case {
    const char *name;
    const char *third;  // the third line
    const char *error;  // after the path; empty: none
  };
  const Case cases[] = {
      {"within", "-0 5:1", ""},
      {"a label not found", "2 1:1",
       ": example 3: the file changed since its first pass: label 2 is not one of the labels it "
       "held"},
      {"an index past the dimension", "3 1:1 6:1",
       ": example 3: the file changed since its first pass: an index lies past the dimension 6 it "
       "had"},
  };
  for (const Case &c : cases)
    for (bool pairs : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pairs ? ", pairs lent" : ""));
      write_file(path, std::string("3 1:0.5 5:2\n-1\n") + c.third + "\n0 2:1\n");
      std::string error;
      std::unique_ptr<ExampleStream> in = within_counts(
          open_examples(path, LibsvmSyntax(), error, LabelReading::as_written), labels, 6, path);
      ASSERT_TRUE(in) << error;
      std::vector<double> got;
      double y;
      SVector x;
      const SVector::Pair *p;
      size_t n;
      while (pairs ? in->next_pairs(y, p, n) : in->next(y, x)) got.push_back(y);
      EXPECT_EQ(in->error(), *c.error ? path + c.error : "");
      EXPECT_EQ(got.size(), *c.error ? 2u : 4u);
      EXPECT_FALSE(pairs ? in->next_pairs(y, p, n) : in->next(y, x));
    }
}

}  // namespace
