/*
 * Checks which job a launch picks from the settings, given a launch type and a value. With type 2
 * the value is a button: the job on that button is taken, else the job numbered -1, else the first
 * in the list, and button 0 picks none. With type 1 the value is a job number, which must be in
 * the list, as nothing stands in for it. Type 0 picks no job.
 */
#include "job_choice.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

Settings jobs(std::vector<Job> list) {
    Settings s;
    s.jobs = std::move(list);
    return s;
}

struct LaunchCase {
    const char* name;
    std::vector<Job> jobs;
    long long launchType;
    long long data;
    std::optional<std::int32_t> expected;  // the job number, or no job
};

class JobForLaunch : public testing::TestWithParam<LaunchCase> {};

TEST_P(JobForLaunch, PicksTheJob) {
    const LaunchCase& c = GetParam();
    const auto job = jobForLaunch(jobs(c.jobs), c.launchType, c.data);
    ASSERT_EQ(job.has_value(), c.expected.has_value());
    if (job) {
        EXPECT_EQ(job->number, *c.expected);
    }
}

// The second field is the job's number and the third its button, so kEmail below is job 2 on
// button 3.
const Job kFirst{"First", 4, 7, 0, std::nullopt};
const Job kFirstScan{"Quick", -1, 1, 0, std::nullopt};
const Job kEmail{"Mail", 2, 3, 1, std::nullopt};

INSTANTIATE_TEST_SUITE_P(
    Cases, JobForLaunch,
    testing::Values(LaunchCase{"ButtonOfAJob", {kFirst, kFirstScan, kEmail}, 2, 3, 2},
                    LaunchCase{"ButtonOfNoJobTakesTheFirstScanJob", {kFirst, kEmail, kFirstScan}, 2, 9, -1},
                    LaunchCase{"ButtonOfNoJobNoFirstScanJobTakesTheFirst", {kFirst, kEmail}, 2, 9, 4},
                    LaunchCase{"ButtonWithNoJobsAtAll", {}, 2, 3, std::nullopt},
                    LaunchCase{"ButtonZeroIsNoPress", {kFirst}, 2, 0, std::nullopt},
                    LaunchCase{"MenuJobByNumber", {kFirst, kFirstScan, kEmail}, 1, 2, 2},
                    LaunchCase{"MenuFirstScanJob", {kFirst, kFirstScan}, 1, -1, -1},
                    LaunchCase{"MenuJobNotInTheList", {kFirst}, 1, 5, std::nullopt},
                    LaunchCase{"StartedWithNothingPending", {kFirst}, 0, 0, std::nullopt}),
    [](const testing::TestParamInfo<LaunchCase>& param) { return param.param.name; });

TEST(JobForButton, ButtonAboveTwoToTheThirtyOneMatchesNoNegativeButtonState) {
    // Read as a signed 32-bit number, 0xFFFFFFFF would be -1 and would wrongly match job 6. With
    // no match and no job numbered -1, the first job, 4, is taken.
    const auto job = jobForButton(jobs({kFirst, Job{"None", 6, -1, 0, std::nullopt}}), 0xFFFFFFFFu);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->number, 4);
}

}  // namespace
}  // namespace companion
