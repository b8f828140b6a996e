/*
 * Deals the training files to the ranks: whole shards in turn, or one file that all ranks read and
 * split by index.
 */
#include "shard_plan.h"

#include "data_form.h"
#include "exit_status.h"

namespace sorvex {

namespace {

const char *form_name(DataForm f) {
  switch (f) {
    case DataForm::dat:
      return ".dat.gz";
    case DataForm::bin:
      return ".bin.gz";
    default:
      return "LIBSVM text";
  }
}

}  // namespace

Failure plan_shards(const std::vector<std::string> &train, int rank, int ranks, ShardPlan &plan) {
  plan = ShardPlan();
  plan.rank = rank;
  plan.ranks = ranks;
  if (train.empty()) return Failure(exit_status::usage, "no training file");
  // The first file sets the form that the others are compared with.
  DataForm first = data_form(train[0]);
  for (const std::string &f : train)
    if (data_form(f) != first)
      return Failure(exit_status::usage, "the shards are of different forms: " + train[0] +
                                             " is " + form_name(first) + ", " + f + " is " +
                                             form_name(data_form(f)));
  if (train.size() == 1) {
    plan.split = ranks > 1;
    plan.files = train;
    return Failure();
  }
  // Rank 1 of 2 takes shards 1 and 3 of five. With more ranks than shards the last ranks end up
  // with no files, which is not a failure here.
  for (size_t k = static_cast<size_t>(rank); k < train.size(); k += static_cast<size_t>(ranks))
    plan.files.push_back(train[k]);
  return Failure();
}

}  // namespace sorvex
