#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareProcessUsage.h>

#include <cerrno>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;
using Names = std::vector<std::string>;

namespace {

TEST(ProcessUsage, InactiveMeansStoppedOrZombie) {
    for (int state = -128; state <= 127; ++state) {
        const bool expected = state == 4 || state == 5;
        EXPECT_EQ(KZHardwareProcessUsage::isInactiveProcessForProcessState(static_cast<std::int8_t>(state)), expected)
            << state;
    }
}

TEST(ProcessUsage, CountsEveryProcessAndNamesTheInactiveInOrder) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.processes = {FakeKernel::makeProc(0, 4, "kernel_task"), FakeKernel::makeProc(10, 2, "running"),
                   FakeKernel::makeProc(11, 5, "zombie"),     FakeKernel::makeProc(12, 3, "sleeping"),
                   FakeKernel::makeProc(13, 4, "stopped"),    FakeKernel::makeProc(14, 4, "zombie"),
                   FakeKernel::makeProc(15, 1, "idle")};
    auto data = KZHardwareProcessUsage::collectProcessesUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->numberOfProcesses(), 6u);
    ASSERT_NE(data->inactiveProcesses(), nullptr);
    EXPECT_EQ(*data->inactiveProcesses(), (Names{"zombie", "stopped", "zombie"}));
}

TEST(ProcessUsage, NoInactiveProcessGivesAnEmptyListNotAnAbsentOne) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.processes = {FakeKernel::makeProc(1, 3, "a"), FakeKernel::makeProc(2, 2, "b")};
    auto data = KZHardwareProcessUsage::collectProcessesUsageData();
    EXPECT_EQ(data->numberOfProcesses(), 2u);
    ASSERT_NE(data->inactiveProcesses(), nullptr);
    EXPECT_TRUE(data->inactiveProcesses()->empty());
}

TEST(ProcessUsage, FailedListingGivesZeroAndAnEmptyList) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.processes = {FakeKernel::makeProc(1, 4, "stopped")};
    k.processTableErrors = {EPERM};
    auto data = KZHardwareProcessUsage::collectProcessesUsageData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->numberOfProcesses(), 0u);
    ASSERT_NE(data->inactiveProcesses(), nullptr);
    EXPECT_TRUE(data->inactiveProcesses()->empty());
}

TEST(ProcessUsage, InactiveProcessWithoutANameStandsUnderItsPid) {
    FakeKernel k;
    ScopedOverride<kz::platform::Kernel> use(k);
    k.processes = {FakeKernel::makeProc(21, 4, "\xC3"), FakeKernel::makeProc(22, 3, "\xC3"),
                   FakeKernel::makeProc(23, 5, "named")};
    auto data = KZHardwareProcessUsage::collectProcessesUsageData();
    EXPECT_EQ(data->numberOfProcesses(), 3u);
    EXPECT_EQ(*data->inactiveProcesses(), (Names{"(pid 21)", "named"}));
}

TEST(ProcessUsage, RecordStartsEmptyAndHoldsTheListItIsGiven) {
    KZHardwareProcessUsageData data;
    EXPECT_EQ(data.numberOfProcesses(), 0u);
    EXPECT_EQ(data.inactiveProcesses(), nullptr);
    auto names = std::make_shared<const Names>(Names{"a", "a"});
    data.setInactiveProcesses(names);
    data.setNumberOfProcesses(UINT64_MAX);
    EXPECT_EQ(data.inactiveProcesses().get(), names.get());  // shared, not copied
    EXPECT_EQ(data.numberOfProcesses(), UINT64_MAX);
    data.setInactiveProcesses(nullptr);
    EXPECT_EQ(data.inactiveProcesses(), nullptr);
}

}  // namespace
