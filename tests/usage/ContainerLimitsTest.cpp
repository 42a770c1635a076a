/*
 * Checks how control group facts and the host's CPU count become the limits reported to a caller.
 * Each test fills a ControlGroupFacts, hands it to the fake kernel and reads the result of
 * collectContainerLimitsData, so no real control group is needed. Throughout, a limit has three
 * states that must stay apart: a number, an explicit "no limit", and not stated at all.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZContainerLimits.h>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using kz::platform::ControlGroupFacts;
using kz::platform::GroupLimit;
using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;

namespace {

// The fields are stated, unlimited and value. A default GroupLimit{} serves as the third state,
// where the kernel said nothing.
GroupLimit limit(std::uint64_t value) { return GroupLimit{true, false, value}; }
GroupLimit none() { return GroupLimit{true, true, 0}; }

class ContainerLimits : public ::testing::Test {
protected:
    // Eight logical CPUs are the host's ceiling that the effective counts below are measured
    // against.
    ContainerLimits() { kernel.setInt32("hw.logicalcpu", 8); }
    FakeKernel kernel;
    // Declared after kernel because it refers to it: members are built in order and destroyed in
    // reverse, so the override ends before the fake goes away.
    ScopedOverride<kz::platform::Kernel> use{kernel};
};

TEST_F(ContainerLimits, NoControlGroupIsAbsent) { EXPECT_EQ(KZContainerLimits::collectContainerLimitsData(), nullptr); }

TEST_F(ContainerLimits, EffectiveCpuCountIsTheTightestOfQuotaCpusetAndHost) {
    struct Case {
        const char* what;
        GroupLimit quota;
        std::uint64_t period;
        std::optional<std::uint32_t> cpuset;
        double effective;
    };
    // The smallest of quota / period, cpuset and host wins. 150000 / 100000 = 1.5 beats a cpuset
    // of 4; 400000 / 100000 = 4 loses to a cpuset of 2; a cpuset of 64 is cut to the host's 8. The
    // unstated quota comes with a period of 0, which must not end up as a divisor.
    const Case cases[] = {
        {"quota of one and a half CPUs", limit(150000), 100000, 4, 1.5},
        {"cpuset tighter than the quota", limit(400000), 100000, 2, 2.0},
        {"no quota, no cpuset: the host", none(), 100000, std::nullopt, 8.0},
        {"nothing stated: the host", GroupLimit{}, 0, std::nullopt, 8.0},
        {"cpuset wider than the host", none(), 100000, 64, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlGroupFacts facts;
        facts.version = 2;
        facts.cpuQuotaMicroseconds = c.quota;
        facts.cpuPeriodMicroseconds = c.period;
        facts.cpusetCpus = c.cpuset;
        kernel.controlGroup = facts;
        auto data = KZContainerLimits::collectContainerLimitsData();
        ASSERT_NE(data, nullptr);
        EXPECT_DOUBLE_EQ(data->effectiveCPUCount(), c.effective);
        EXPECT_EQ(data->cpuQuotaUnlimited(), c.quota.stated && c.quota.unlimited);
        // A quota value exists only for a stated, finite limit; "no limit" and "not stated" both
        // give nullopt, and cpuQuotaUnlimited tells them apart.
        EXPECT_EQ(data->cpuQuota().has_value(), c.quota.stated && !c.quota.unlimited);
    }
}

TEST_F(ContainerLimits, NoLimitIsSaidAsSuchAndUnknownStaysUnknown) {
    ControlGroupFacts facts;
    facts.version = 1;
    facts.path = "/box";
    facts.memoryLimitBytes = none();
    facts.memoryCurrentBytes = 4096;
    facts.pidsLimit = limit(64);
    facts.pidsCurrent = 3;
    kz::platform::Pressure cpu;
    // Only the "some" figures are filled in, so the "full" average must read as absent, not as 0.
    cpu.some.avg10 = 1.5;
    cpu.some.totalMicroseconds = 99;
    facts.cpuPressure = cpu;
    kernel.controlGroup = facts;
    auto data = KZContainerLimits::collectContainerLimitsData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->controlGroupVersion(), 1);
    EXPECT_EQ(data->controlGroupPath(), "/box");
    EXPECT_TRUE(data->memoryUnlimited());
    EXPECT_FALSE(data->memoryLimit());
    EXPECT_EQ(data->memoryUsage(), 4096u);
    EXPECT_FALSE(data->processUnlimited());
    EXPECT_EQ(data->processLimit(), 64u);
    EXPECT_EQ(data->processCount(), 3u);
    // Not stated: neither a value nor "no limit".
    EXPECT_FALSE(data->cpuQuota());
    EXPECT_FALSE(data->cpuQuotaUnlimited());
    EXPECT_FALSE(data->cpuThrottledPeriods());
    ASSERT_NE(data->cpuPressure(), nullptr);
    EXPECT_DOUBLE_EQ(data->cpuPressure()->someAvg10(), 1.5);
    EXPECT_FALSE(data->cpuPressure()->fullAvg10());
    EXPECT_EQ(data->memoryPressure(), nullptr);
}

}  // namespace
