/*
 * Checks the load of each processor, computed from scripted tick counters, and compares the sum
 * with the whole-machine sampler. A sampler's first collection covers the time since boot, and
 * later ones cover the ticks since the sample it holds. An answer that fails or does not fit the
 * processor count gives an empty list and leaves the held sample as it was. After every test the
 * fixture also checks that the memory the fake kernel handed out was given back.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>
#include <KZSystemMonitoring/KZHardwareProcessorUsage.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using kz::platform::integer_t;
using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;

namespace {

using Cpu = FakeKernel::CpuTicks;

// The first three values of each processor are its user, system and idle ticks, in that order.
FakeKernel::CpuSample sample(const std::vector<Cpu>& cpus) { return FakeKernel::cpuSample(cpus); }

class ProcessorUsage : public ::testing::Test {
protected:
    // Runs after the test body has ended and its local samplers are gone, so a sample still held
    // by one does not count as live. It covers refused answers as well as good ones.
    void TearDown() override {
        EXPECT_EQ(kernel.liveAllocations(), 0u);
        EXPECT_EQ(kernel.badDeallocations(), 0);
    }
    FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> use{kernel};
};

TEST_F(ProcessorUsage, EachProcessorGetsItsOwnLoadsWithTheSameDeltaRules) {
    // cpu0: user work; cpu1: its user counter wraps past 2^32; cpu2: idle went backwards (no
    // ticks for it), so the interval is all system.
    kernel.cpuSamples = {sample({{100, 100, 800, 0}, {0xFFFFFFF0u, 0, 100, 0}, {0, 0, 5000, 0}}),
                         sample({{190, 100, 810, 0}, {0x00000010u, 0, 100, 0}, {0, 50, 4000, 0}})};
    KZHardwareProcessorUsage sampler;
    auto first = sampler.collectProcessorUsageData();
    ASSERT_EQ(first.size(), 3u);
    // 100 user ticks out of 100 + 100 + 800.
    EXPECT_DOUBLE_EQ(first[0]->userLoad(), 10.0);  // since boot
    EXPECT_EQ(first[0]->totalTime(), 1000);

    auto loads = sampler.collectProcessorUsageData();
    ASSERT_EQ(loads.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loads[i]->processorId(), i);
        EXPECT_TRUE(loads[i]->online());
    }
    // User ticks grew by 90, idle by 10 and system not at all.
    EXPECT_DOUBLE_EQ(loads[0]->userLoad(), 90.0);
    EXPECT_DOUBLE_EQ(loads[0]->idleLoad(), 10.0);
    EXPECT_EQ(loads[0]->idleTime(), 10);
    EXPECT_DOUBLE_EQ(loads[1]->userLoad(), 100.0);
    // From 0xFFFFFFF0 to 0x10 is 16 ticks up to the wrap and 16 after it.
    EXPECT_EQ(loads[1]->totalTime(), 32);
    // Idle fell from 5000 to 4000 and counts as 0 ticks, not as a huge unsigned difference. That
    // leaves the 50 system ticks as the whole interval.
    EXPECT_DOUBLE_EQ(loads[2]->systemLoad(), 100.0);
    EXPECT_DOUBLE_EQ(loads[2]->idleLoad(), 0.0);
}

TEST_F(ProcessorUsage, SumsOfTheProcessorsAgreeWithTheWholeMachineSampler) {
    const auto a = sample({{300, 100, 500, 100}, {100, 100, 800, 0}});
    const auto b = sample({{350, 130, 560, 110}, {101, 190, 850, 9}});
    // The pair is scripted twice because each sampler takes two samples of its own.
    kernel.cpuSamples = {a, b, a, b};
    KZHardwareProcessorUsage perCpu;
    perCpu.collectProcessorUsageData();
    auto loads = perCpu.collectProcessorUsageData();
    KZHardwareCPUUsage whole;
    whole.collectCPUUsageData();
    auto all = whole.collectCPUUsageData();
    ASSERT_EQ(loads.size(), 2u);
    ASSERT_NE(all, nullptr);
    // Each processor gained 150 ticks, 300 together, of which 60 + 50 were idle.
    EXPECT_EQ(loads[0]->totalTime() + loads[1]->totalTime(), all->totalMachineTime());
    EXPECT_EQ(loads[0]->idleTime() + loads[1]->idleTime(), all->idleTime());
    // Loads are percentages, so each is weighted by its processor's ticks before they are added.
    // The tolerance below absorbs the floating-point rounding.
    const double userTicks = loads[0]->userLoad() * static_cast<double>(loads[0]->totalTime()) +
                             loads[1]->userLoad() * static_cast<double>(loads[1]->totalTime());
    EXPECT_NEAR(userTicks / static_cast<double>(all->totalMachineTime()), all->userLoad(), 1e-9);
}

TEST_F(ProcessorUsage, AnOfflineProcessorIsReportedAsSuchWithoutLoads) {
    kernel.cpuSamples = {sample({{100, 0, 100, 0}, {7, 7, 7, 7}}), sample({{150, 0, 150, 0}, {7, 7, 7, 7}})};
    kernel.offlineCpus = {1};
    KZHardwareProcessorUsage sampler;
    sampler.collectProcessorUsageData();
    auto loads = sampler.collectProcessorUsageData();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_TRUE(loads[0]->online());
    EXPECT_DOUBLE_EQ(loads[0]->userLoad(), 50.0);
    EXPECT_FALSE(loads[1]->online());
    EXPECT_EQ(loads[1]->processorId(), 1u);
    // NaN rather than 0, so an offline processor cannot be mistaken for an idle one; online()
    // tells the reason.
    EXPECT_TRUE(std::isnan(loads[1]->userLoad()));
    EXPECT_TRUE(std::isnan(loads[1]->idleLoad()));
    EXPECT_EQ(loads[1]->totalTime(), 0);
}

TEST_F(ProcessorUsage, FailedOrMismatchedAnswersGiveTheEmptyListAndKeepTheHeldSample) {
    kernel.cpuSamples = {sample({{100, 0, 100, 0}})};
    KZHardwareProcessorUsage sampler;
    ASSERT_EQ(sampler.collectProcessorUsageData().size(), 1u);

    kernel.basicInfoResult = kz::platform::KERN_FAILURE;  // online state unknown
    // The tick counters themselves are good here, but without the online state this sample must
    // not become the held one.
    kernel.cpuSamples = {sample({{120, 0, 120, 0}})};
    EXPECT_TRUE(sampler.collectProcessorUsageData().empty());
    kernel.basicInfoResult = kz::platform::KERN_SUCCESS;
    kernel.basicInfoCount = 2;  // describes other processors than the loads
    EXPECT_TRUE(sampler.collectProcessorUsageData().empty());
    // Back to the fake's own processor count, so that the next refusal comes from the tick array
    // alone.
    kernel.basicInfoCount.reset();
    FakeKernel::CpuSample shortAnswer = sample({{1, 1, 1, 1}});
    // Claims two processors, which need eight entries, while the array has four.
    shortAnswer.cpuCount = 2;  // fewer than four entries per processor
    kernel.cpuSamples = {shortAnswer};
    EXPECT_TRUE(sampler.collectProcessorUsageData().empty());
    FakeKernel::CpuSample failed;
    failed.result = kz::platform::KERN_FAILURE;
    kernel.cpuSamples = {failed};
    EXPECT_TRUE(sampler.collectProcessorUsageData().empty());

    // The next good sample spans everything since the first one.
    kernel.cpuSamples = {sample({{150, 0, 150, 0}})};
    auto loads = sampler.collectProcessorUsageData();
    ASSERT_EQ(loads.size(), 1u);
    // 50 user and 50 idle ticks since the first sample. Had the refused sample of 120 been held,
    // this would be 60.
    EXPECT_EQ(loads[0]->totalTime(), 100);
}

TEST_F(ProcessorUsage, AChangedProcessorSetIsMeasuredFromBootAndNoTickIsNaN) {
    kernel.cpuSamples = {sample({{100, 0, 100, 0}}), sample({{100, 0, 100, 0}}), sample({{10, 0, 30, 0}, {5, 5, 5, 5}})};
    KZHardwareProcessorUsage sampler;
    sampler.collectProcessorUsageData();
    auto same = sampler.collectProcessorUsageData();
    ASSERT_EQ(same.size(), 1u);
    EXPECT_TRUE(same[0]->online());
    // No tick passed, so there is no total to divide by. The processor is still online, unlike the
    // other case that gives NaN.
    EXPECT_TRUE(std::isnan(same[0]->totalLoad()));
    auto grown = sampler.collectProcessorUsageData();
    ASSERT_EQ(grown.size(), 2u);
    // One processor became two, so the held sample is not used: 10 of 10 + 30 ticks since boot is
    // 25 %. The new processor's total is likewise its full 4 * 5 ticks.
    EXPECT_DOUBLE_EQ(grown[0]->userLoad(), 25.0);
    EXPECT_EQ(grown[1]->totalTime(), 20);
}

}  // namespace
