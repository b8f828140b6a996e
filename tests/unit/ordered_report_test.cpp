// The reports of side-by-side jobs on one stream: whatever order the jobs
// finish in, the stream reads as their reports in job order, the first
// unfinished job's lines appear as they are written and a later job's only
// once every job before it is done.
#include "ordered_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "job_runner.h"

using namespace sorvex;

namespace {

// One step of a run: job `job` writes text, or (text null) is done; `shown`
// is what the stream holds after it.
struct Step {
  size_t job;
  const char *text;
  const char *shown;
};

struct Case {
  const char *name;
  size_t jobs;
  std::vector<Step> steps;
};

class OrderedReportSteps : public ::testing::TestWithParam<Case> {};

TEST_P(OrderedReportSteps, ShowsEachJobsLinesOnlyOnceTheJobsBeforeItAreDone) {
  const Case &c = GetParam();
  std::ostringstream out;
  OrderedReport report(out, c.jobs);
  for (size_t s = 0; s < c.steps.size(); s++) {
    const Step &step = c.steps[s];
    SCOPED_TRACE("step " + std::to_string(s));
    if (step.text)
      report.stream(step.job) << step.text;
    else
      report.done(step.job);
    EXPECT_EQ(out.str(), step.shown);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, OrderedReportSteps,
    ::testing::Values(
        Case{"first_job_writes_through",
             1,
             {{0, "a", "a"}, {0, "b\n", "ab\n"}, {0, "c\n", "ab\nc\n"}, {0, nullptr, "ab\nc\n"}}},
        Case{"later_job_held_until_the_first_is_done",
             2,
             {{1, "B\n", ""},
              {0, "a\n", "a\n"},
              {1, "C\n", "a\n"},
              {0, nullptr, "a\nB\nC\n"},
              {1, "D\n", "a\nB\nC\nD\n"},
              {1, nullptr, "a\nB\nC\nD\n"}}},
        Case{"jobs_done_in_reverse",
             3,
             {{2, "z\n", ""},
              {2, nullptr, ""},
              {1, "y\n", ""},
              {1, nullptr, ""},
              {0, "x\n", "x\n"},
              {0, nullptr, "x\ny\nz\n"}}},
        Case{"a_middle_job_done_first_waits_for_the_first",
             3,
             {{1, "y\n", ""},
              {1, nullptr, ""},
              {2, "z", ""},
              {0, "x\n", "x\n"},
              {0, nullptr, "x\ny\nz"},
              {2, "!\n", "x\ny\nz!\n"},
              {2, nullptr, "x\ny\nz!\n"}}},
        Case{"silent_jobs", 3, {{1, nullptr, ""}, {0, nullptr, ""}, {2, "z\n", "z\n"}}}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Jobs on threads writing many lines each: the stream holds every job's
// lines whole and in job order.
TEST(OrderedReport, JobsOnThreadsReadAsOneThreadsRun) {
  const size_t jobs = 24;
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    std::ostringstream out;
    OrderedReport report(out, jobs);
    run_jobs<char>(jobs, threads, [&](size_t k, char &) {
      for (int line = 0; line < 200; line++)
        report.stream(k) << "job " << k << " line " << line << std::endl;
      report.done(k);
    });
    std::string want;
    for (size_t k = 0; k < jobs; k++)
      for (int line = 0; line < 200; line++)
        want += "job " + std::to_string(k) + " line " + std::to_string(line) + "\n";
    EXPECT_EQ(out.str(), want);
  }
}

}  // namespace
