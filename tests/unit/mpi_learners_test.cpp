// sorvex-fit-mpi's learners on one rank's examples: a training pass with
// class weights refuses an example whose label is none of the training
// set's (above, between or below them) instead of reading a weight that is
// not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exit_status.h"
#include "mpi_learners.h"
#include "rank_examples.h"
#include "run.h"

using namespace sorvex;

namespace {

TEST(MpiLearners, AWeightedPassRefusesALabelOutsideTheTrainingSet) {
  const std::string path = scratch_dir() + "/shard.txt";
  for (bool streamed : {false, true})
    for (const char *label : {"7", "1.5", "-3"}) {
      SCOPED_TRACE(std::string(label) + (streamed ? ", streamed" : ", held"));
      write_file(path, std::string("1 1:1\n2 2:1\n") + label + " 3:1\n1 1:0.5\n");
      ShardPlan plan;
      plan.files = {path};
      RankExamples data(plan, LibsvmSyntax(), streamed);
      std::string failed;
      ASSERT_FALSE(data.load(failed)) << failed;
      // The learners of the labels 1 and 2, weighted.
      MpiLearners learners(sgd::LossKind::hinge, 1e-3, data.dim(), {1, 2}, {1.5, 0.5});
      Failure f = learners.train_pass(data, data.size(), failed);
      EXPECT_EQ(f.status, exit_status::bad_data);
      EXPECT_EQ(f.msg, std::string("label ") + label + " is none of the training set's labels");
      EXPECT_EQ(failed, path);
    }
}

}  // namespace
