#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareCPUUsage.h>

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

FakeKernel::CpuSample sample(const std::vector<Cpu>& cpus) { return FakeKernel::cpuSample(cpus); }

FakeKernel::CpuSample failure() {
    FakeKernel::CpuSample s;
    s.result = kz::platform::KERN_FAILURE;
    return s;
}

class CPUUsage : public ::testing::Test {
protected:
    FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> use{kernel};
};

TEST_F(CPUUsage, FirstSampleReportsTheCountersSinceBoot) {
    kernel.cpuSamples = {sample({{300, 100, 500, 100}, {100, 100, 800, 0}})};
    KZHardwareCPUUsage sampler;
    EXPECT_EQ(sampler.previousCPUInfo(), nullptr);
    EXPECT_EQ(sampler.previousCPUInfoCount(), 0u);
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->idleTime(), 1300);
    EXPECT_EQ(data->totalMachineTime(), 2000);
    EXPECT_DOUBLE_EQ(data->userLoad(), 20.0);
    EXPECT_DOUBLE_EQ(data->systemLoad(), 10.0);
    EXPECT_DOUBLE_EQ(data->totalLoad(), 35.0);
    EXPECT_DOUBLE_EQ(data->idleLoad(), 65.0);
    EXPECT_NE(sampler.previousCPUInfo(), nullptr);
    EXPECT_EQ(sampler.previousCPUInfoCount(), 8u);
}

TEST_F(CPUUsage, FirstSampleReadsLargeCountersAsUnsigned) {
    // 3e9 ticks do not fit a signed 32-bit entry; read as signed they would be negative.
    kernel.cpuSamples = {sample({{3000000000u, 0, 1000000000u, 0}})};
    KZHardwareCPUUsage sampler;
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->totalMachineTime(), 4000000000);
    EXPECT_DOUBLE_EQ(data->userLoad(), 75.0);
}

TEST_F(CPUUsage, LaterSamplesMeasureTheIntervalEvenAcrossA32BitWrap) {
    kernel.cpuSamples = {sample({{0xFFFFFF00u, 10, 0xFFFFFFF0u, 5}}),
                         sample({{0x00000100u, 10, 0x00000010u, 5}})};  // +512 user, +32 idle
    KZHardwareCPUUsage sampler;
    ASSERT_NE(sampler.collectCPUUsageData(), nullptr);
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->totalMachineTime(), 544);
    EXPECT_EQ(data->idleTime(), 32);
    EXPECT_DOUBLE_EQ(data->userLoad(), 512 * (100.0 / 544));
    EXPECT_EQ(kernel.liveAllocations(), 1u);  // only the held array
    EXPECT_EQ(kernel.badDeallocations(), 0);
}

// Counters that go backwards (a hypervisor, suspend, a kernel accounting fix) against counters
// that wrap at 2^32: a state whose mod-2^32 delta reads negative contributes no ticks, a small
// positive one across the wrap is measured. One CPU; the other states stand still.
TEST_F(CPUUsage, ACounterThatWentBackContributesNothingWhileAWrapIsMeasured) {
    struct Case {
        const char* name;
        Cpu before, after;
        std::int64_t idleTime, totalMachineTime;
    };
    const Case cases[] = {
        {"idle went back while user ran", {100, 100, 1000, 0}, {150, 150, 990, 0}, 0, 100},
        {"user went back", {900, 0, 100, 0}, {800, 0, 150, 0}, 50, 50},
        {"every state went back", {900, 900, 900, 900}, {800, 800, 800, 800}, 0, 0},
        {"user wrapped at 2^32", {0xFFFFFFF0u, 0, 100, 0}, {0x10u, 0, 100, 0}, 0, 32},
        {"idle went back across zero", {0, 0, 5, 0}, {10, 0, 0xFFFFFFFBu, 0}, 0, 10},
        // The largest forward step the signed reading allows, and the first one it refuses.
        {"idle moved 2^31 - 1", {0, 0, 0, 0}, {0, 0, 0x7FFFFFFFu, 0}, 0x7FFFFFFF, 0x7FFFFFFF},
        {"idle moved 2^31", {0, 0, 0, 0}, {1, 0, 0x80000000u, 0}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kernel.cpuSamples = {sample({c.before}), sample({c.after})};
        KZHardwareCPUUsage sampler;
        ASSERT_NE(sampler.collectCPUUsageData(), nullptr);
        auto data = sampler.collectCPUUsageData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->idleTime(), c.idleTime);
        EXPECT_EQ(data->totalMachineTime(), c.totalMachineTime);
        if (c.totalMachineTime == 0) continue;  // NaN loads, covered below
        for (double load : {data->systemLoad(), data->userLoad(), data->totalLoad(), data->idleLoad()}) {
            EXPECT_GE(load, 0.0);
            EXPECT_LE(load, 100.0);
        }
        EXPECT_NEAR(data->totalLoad() + data->idleLoad(), 100.0, 1e-9);
    }
}

// 11 x (100/11) is 100.00000000000001 in doubles: a share that is the whole interval reads 100.
TEST_F(CPUUsage, AShareOfTheWholeIntervalIsExactly100) {
    kernel.cpuSamples = {sample({{0, 0, 0, 0}}), sample({{0, 0, 11, 0}}), sample({{11, 0, 11, 0}}),
                         sample({{11, 11, 11, 0}})};
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    auto idle = sampler.collectCPUUsageData();
    auto user = sampler.collectCPUUsageData();
    auto system = sampler.collectCPUUsageData();
    ASSERT_NE(idle, nullptr);
    ASSERT_NE(user, nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(idle->idleLoad(), 100.0);
    EXPECT_EQ(idle->totalLoad(), 0.0);
    EXPECT_EQ(user->userLoad(), 100.0);
    EXPECT_EQ(user->totalLoad(), 100.0);
    EXPECT_EQ(system->systemLoad(), 100.0);
}

TEST_F(CPUUsage, NoTickInTheIntervalGivesNaNLoads) {
    kernel.cpuSamples = {sample({{5, 5, 5, 5}}), sample({{5, 5, 5, 5}})};
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->idleTime(), 0);
    EXPECT_EQ(data->totalMachineTime(), 0);
    for (double load : {data->systemLoad(), data->userLoad(), data->totalLoad(), data->idleLoad()})
        EXPECT_TRUE(std::isnan(load));
}

TEST_F(CPUUsage, NiceTicksCountOnlyTowardTheTotal) {
    kernel.cpuSamples = {sample({{0, 0, 0, 0}, {0, 0, 0, 0}}), sample({{0, 0, 0, 400}, {0, 0, 400, 0}})};
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->systemLoad(), 0.0);
    EXPECT_EQ(data->userLoad(), 0.0);
    EXPECT_DOUBLE_EQ(data->totalLoad(), 50.0);
    EXPECT_DOUBLE_EQ(data->idleLoad(), 50.0);
    EXPECT_EQ(data->totalMachineTime(), 800);
}

TEST_F(CPUUsage, FourCpusOneBusyInUser) {
    kernel.cpuSamples = {sample({{10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, 10}, {10, 10, 10, 10}}),
                         sample({{110, 10, 10, 10}, {10, 10, 110, 10}, {10, 10, 110, 10}, {10, 10, 110, 10}})};
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_DOUBLE_EQ(data->userLoad(), 25.0);
    EXPECT_DOUBLE_EQ(data->totalLoad(), 25.0);
    EXPECT_DOUBLE_EQ(data->systemLoad(), 0.0);
    EXPECT_DOUBLE_EQ(data->idleLoad(), 75.0);
}

TEST_F(CPUUsage, LoadsAreSumsTimesOneSharedFactor) {
    // 1/3-style fractions where a x (100/t) and a x 100 / t can differ in the last bit.
    kernel.cpuSamples = {sample({{1, 1, 1, 0}}), sample({{1 + 7, 1 + 13, 1 + 29, 0}})};
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    const double factor = 100.0 / 49.0;
    EXPECT_EQ(data->userLoad(), 7.0 * factor);
    EXPECT_EQ(data->systemLoad(), 13.0 * factor);
    EXPECT_EQ(data->idleLoad(), 29.0 * factor);
    EXPECT_EQ(data->totalLoad(), 20.0 * factor);
}

TEST_F(CPUUsage, AFailedQueryKeepsTheHeldSampleSoTheNextSpansBothIntervals) {
    kernel.cpuSamples = {sample({{0, 0, 0, 0}}), failure(), sample({{100, 0, 300, 0}})};
    KZHardwareCPUUsage sampler;
    ASSERT_NE(sampler.collectCPUUsageData(), nullptr);
    integer_t* held = sampler.previousCPUInfo();
    EXPECT_EQ(sampler.collectCPUUsageData(), nullptr);
    EXPECT_EQ(sampler.previousCPUInfo(), held);
    EXPECT_EQ(kernel.deallocations(), 0);
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->totalMachineTime(), 400);
    EXPECT_DOUBLE_EQ(data->userLoad(), 25.0);
}

TEST_F(CPUUsage, EveryArrayIsGivenBackExactlyOnce) {
    kernel.cpuSamples = {sample({{1, 2, 3, 4}, {5, 6, 7, 8}}), failure(), sample({{2, 2, 3, 4}, {5, 6, 8, 8}})};
    {
        KZHardwareCPUUsage sampler;
        for (int i = 0; i < 5; ++i) sampler.collectCPUUsageData();
        EXPECT_EQ(kernel.liveAllocations(), 1u);
        KZHardwareCPUUsage moved(std::move(sampler));
        EXPECT_EQ(sampler.previousCPUInfo(), nullptr);
        KZHardwareCPUUsage other;
        other.collectCPUUsageData();
        other = std::move(moved);  // other's own array goes back, moved's is taken over
        EXPECT_EQ(kernel.liveAllocations(), 1u);
    }
    EXPECT_EQ(kernel.liveAllocations(), 0u);
    EXPECT_EQ(kernel.badDeallocations(), 0);
    EXPECT_EQ(kernel.deallocations(), 5);  // five arrays were handed out, each given back once
}

// Samples whose layout cannot be compared, or whose array is shorter than 4 x N entries: the
// sampler reads neither array past its end (ASan watches the fake's exact-size arrays).
TEST_F(CPUUsage, MismatchedOrShortSamples) {
    // A second CPU appears: the new sample is measured from boot, like a first one.
    kernel.cpuSamples = {sample({{100, 0, 100, 0}}), sample({{150, 0, 150, 0}, {0, 0, 100, 0}})};
    KZHardwareCPUUsage sampler;
    sampler.collectCPUUsageData();
    auto grown = sampler.collectCPUUsageData();
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->totalMachineTime(), 400);
    EXPECT_EQ(sampler.previousCPUInfoCount(), 8u);

    // A CPU disappears: again from boot, and only the new array's entries are read.
    kernel.cpuSamples = {sample({{200, 0, 200, 0}})};
    auto shrunk = sampler.collectCPUUsageData();
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk->totalMachineTime(), 400);

    // A kernel that claims 2 CPUs but hands out 5 entries: absent, the array goes straight back
    // and the held sample stays.
    auto shortSample = sample({{1, 1, 1, 1}});
    shortSample.ticks.push_back(9);
    shortSample.cpuCount = 2;
    kernel.cpuSamples = {shortSample, sample({{300, 0, 300, 0}})};
    integer_t* held = sampler.previousCPUInfo();
    EXPECT_EQ(sampler.collectCPUUsageData(), nullptr);
    EXPECT_EQ(sampler.previousCPUInfo(), held);
    EXPECT_EQ(kernel.liveAllocations(), 1u);
    auto next = sampler.collectCPUUsageData();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->totalMachineTime(), 200);

    // Extra entries beyond 4 x N with an unchanged count are fine: the loop is bounded by N.
    auto padded = sample({{400, 0, 400, 0}});
    padded.ticks.push_back(0);
    padded.cpuCount = 1;
    kernel.cpuSamples = {padded, padded};
    sampler.collectCPUUsageData();
    auto same = sampler.collectCPUUsageData();
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->totalMachineTime(), 0);
    EXPECT_EQ(kernel.badDeallocations(), 0);
}

TEST_F(CPUUsage, NoProcessorsGiveZeroTicksAndNaN) {
    kernel.cpuSamples = {FakeKernel::CpuSample{}};
    KZHardwareCPUUsage sampler;
    auto data = sampler.collectCPUUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->totalMachineTime(), 0);
    EXPECT_TRUE(std::isnan(data->idleLoad()));
}

}  // namespace
