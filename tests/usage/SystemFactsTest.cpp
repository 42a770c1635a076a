// The CPU clock, load average, swap and login-session records over the fake kernel: what the
// library keeps of each answer, and what it leaves out as no reading.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZCPUFrequency.h>
#include <KZSystemMonitoring/KZLoadAverage.h>
#include <KZSystemMonitoring/KZLoggedInUsers.h>
#include <KZSystemMonitoring/KZSwapUsage.h>

#include <cmath>
#include <limits>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using namespace kz::platform;
using kz::testing::FakeKernel;

namespace {

class SystemFacts : public ::testing::Test {
protected:
    // The override refers to this fake, so the fake has to be declared first and destroyed last.
    // Tests assign its fields and then call the static collectors, which take no kernel argument.
    FakeKernel kernel;
    ScopedOverride<Kernel> use{kernel};
};

// A fake whose answers were never set fails each of these calls, and the collectors pass that on
// as a null record instead of an empty one.
TEST_F(SystemFacts, EachIsAbsentWhenTheCallFails) {
    EXPECT_EQ(KZCPUFrequency::collectCPUFrequencyData(), nullptr);
    EXPECT_EQ(KZLoadAverage::collectLoadAverageData(), nullptr);
    EXPECT_EQ(KZSwapUsage::collectSwapUsageData(), nullptr);
    EXPECT_EQ(KZLoggedInUsers::collectLoggedInUsersData(), nullptr);
}

TEST_F(SystemFacts, FrequencyMeanOverTheCpusWithAReading) {
    kernel.cpuFrequencies = std::vector<CpuFrequency>{
        {0, 2'000'000'000, 800'000'000, 4'000'000'000},
        {1, 0, 800'000'000, 4'000'000'000},              // no reading: left out of the list and the mean
        {2, 3'000'000'000, std::nullopt, std::nullopt},  // a source without bounds
        {5, 1'000'000'000, 4'000'000'000, 800'000'000},  // bounds the wrong way round: no range
        {6, 4'000'000'000, 800'000'000, std::nullopt},   // half a range is none
    };
    // Four of the five CPUs remain. Bad or partial bounds cost a CPU only its range, whereas a
    // current clock of 0 drops the whole CPU.
    const auto data = KZCPUFrequency::collectCPUFrequencyData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->processors().size(), 4u);
    // (2 + 3 + 1 + 4) GHz / 4 = 2.5 GHz. Counting the CPU that reads 0 would pull the mean down to
    // 2 GHz.
    EXPECT_DOUBLE_EQ(data->meanFrequency(), 2.5e9);
    const auto& p = data->processors();
    EXPECT_EQ(p[0]->processorId(), 0u);
    EXPECT_EQ(p[0]->minimumFrequency(), 800'000'000u);
    EXPECT_EQ(p[0]->maximumFrequency(), 4'000'000'000u);
    // Processor numbers are kept as the kernel gave them, so after a dropped CPU the list position
    // and the number differ: position 1 holds CPU 2.
    EXPECT_EQ(p[1]->processorId(), 2u);
    EXPECT_FALSE(p[1]->minimumFrequency());
    EXPECT_EQ(p[2]->processorId(), 5u);
    EXPECT_FALSE(p[2]->minimumFrequency());
    EXPECT_FALSE(p[2]->maximumFrequency());
    EXPECT_FALSE(p[3]->minimumFrequency());

    // Only readings of 0: no clock is known.
    kernel.cpuFrequencies = std::vector<CpuFrequency>{{0, 0, {}, {}}};
    EXPECT_EQ(KZCPUFrequency::collectCPUFrequencyData(), nullptr);
    // An empty list ends like a list of zeros: there would be nothing to divide the mean by, so no
    // record is made.
    kernel.cpuFrequencies = std::vector<CpuFrequency>{};
    EXPECT_EQ(KZCPUFrequency::collectCPUFrequencyData(), nullptr);
}

// Bad averages and bad task counts are treated differently: one unusable average voids the whole
// record, while unusable counts are left out and the averages stay.
TEST_F(SystemFacts, LoadAverageRefusesFiguresNoRunQueueHas) {
    struct Case {
        const char* what;
        LoadAverage load;
        bool present;
        bool counts;
    };
    // A NaN compares false with everything, so a test for negative values alone would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"sound", {0.5, 1.25, 2, 3, 400}, true, true},
        {"idle machine", {0, 0, 0, 1, 1}, true, true},
        {"counts not stated", {0.5, 1, 2, std::nullopt, std::nullopt}, true, false},
        {"more runnable than tasks", {0.5, 1, 2, 500, 400}, true, false},
        {"one count only", {0.5, 1, 2, 3, std::nullopt}, true, false},
        {"negative", {-0.5, 1, 2, 3, 400}, false, false},
        {"not a number", {0.5, nan, 2, 3, 400}, false, false},
        {"infinite", {0.5, 1, std::numeric_limits<double>::infinity(), 3, 400}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel.loadAverage = c.load;
        const auto data = KZLoadAverage::collectLoadAverageData();
        ASSERT_EQ(data != nullptr, c.present);
        if (!data) continue;
        // Exact comparison of doubles is fine here, because the averages are handed through
        // without arithmetic.
        EXPECT_EQ(data->oneMinuteLoad(), c.load.oneMinute);
        EXPECT_EQ(data->fiveMinuteLoad(), c.load.fiveMinutes);
        EXPECT_EQ(data->fifteenMinuteLoad(), c.load.fifteenMinutes);
        // The two counts stand or fall together: a runnable count of 3 without a total is dropped
        // as well, and so are 500 runnable out of 400.
        EXPECT_EQ(data->runnableTasks().has_value(), c.counts);
        EXPECT_EQ(data->totalTasks().has_value(), c.counts);
        if (c.counts) {
            EXPECT_EQ(*data->totalTasks(), *c.load.totalTasks);
        }
    }
}

// A swap area with impossible figures is left out by itself; the areas around it keep their order
// and the record stays valid.
TEST_F(SystemFacts, SwapAreasAndTraffic) {
    SwapFacts facts;
    facts.devices = {{"/dev/sda2", "partition", 8192, 1024, -2},
                     {"/bad", "file", 100, 200, 0},  // more in use than it holds: no reading
                     {"/swap file", "file", 4096, 0, 10}};
    // Only the inward traffic is set. The outward figure has to come back absent, not as 0, which
    // would claim that nothing was ever swapped out.
    facts.swappedInBytes = 4096;
    kernel.swapFacts = facts;
    const auto data = KZSwapUsage::collectSwapUsageData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->devices().size(), 2u);
    EXPECT_EQ(data->devices()[0]->path(), "/dev/sda2");
    EXPECT_EQ(data->devices()[0]->kind(), "partition");
    EXPECT_EQ(data->devices()[0]->size(), 8192u);
    EXPECT_EQ(data->devices()[0]->used(), 1024u);
    EXPECT_EQ(data->devices()[0]->priority(), -2);
    // The third area given moves up to position 1, since the one with 200 used of 100 is gone.
    EXPECT_EQ(data->devices()[1]->path(), "/swap file");
    EXPECT_EQ(data->swappedIn(), 4096u);
    EXPECT_FALSE(data->swappedOut());

    // No area in use is a record with an empty list, not an absent one.
    kernel.swapFacts = SwapFacts{};
    // Unlike the CPU clocks, where an empty list gives null, an empty list here is a real answer.
    // Null stays reserved for a failed call.
    const auto none = KZSwapUsage::collectSwapUsageData();
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->devices().empty());
}

// Sessions and users are counted apart: a user logged in on two terminals has two sessions but
// counts once.
TEST_F(SystemFacts, LoginSessionsAndDistinctUsers) {
    kernel.loginSessions = std::vector<LoginSession>{
        {"alice", "pts/0", "192.0.2.7", 1700000100, 500000, 4242},
        {"alice", "pts/1", "", 1700000200, 0, 4243},
        {"", "pts/2", "", 1700000300, 0, 77},  // no user: no login
        {"bob", "tty1", "", 1700000400, 0, 600},
    };
    const auto data = KZLoggedInUsers::collectLoggedInUsersData();
    ASSERT_NE(data, nullptr);
    // Four records go in and the one without a name is dropped, leaving two sessions of alice and
    // one of bob, hence 3 sessions and 2 users.
    ASSERT_EQ(data->sessions().size(), 3u);
    EXPECT_EQ(data->userCount(), 2u);
    const auto& first = *data->sessions()[0];
    EXPECT_EQ(first.userName(), "alice");
    EXPECT_EQ(first.terminal(), "pts/0");
    EXPECT_EQ(first.host(), "192.0.2.7");
    // Seconds and microseconds are joined into one date: 500000 microseconds add half a second,
    // which a double holds exactly at this size.
    EXPECT_DOUBLE_EQ(first.loginDate().timeIntervalSince1970(), 1700000100.5);
    EXPECT_EQ(first.processIdentifier(), 4242);
    EXPECT_EQ(data->sessions()[2]->userName(), "bob");

    // No accounting database answers an empty list: a record of nobody.
    kernel.loginSessions = std::vector<LoginSession>{};
    // The list is set but empty, which differs from the unset answer of a failed call: the record
    // exists and both its counts are 0.
    const auto nobody = KZLoggedInUsers::collectLoggedInUsersData();
    ASSERT_NE(nobody, nullptr);
    EXPECT_TRUE(nobody->sessions().empty());
    EXPECT_EQ(nobody->userCount(), 0u);
}

}  // namespace
