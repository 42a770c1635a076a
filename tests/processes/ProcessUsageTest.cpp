/*
 * Checks the process count and the names of inactive processes against a scripted process table,
 * along with the record that carries both. The collector takes no kernel as an argument, so each
 * case puts a fake in its place before collecting. The record holds the names through a shared
 * pointer, where null means that no list was set and an empty list means that there is nothing to
 * name.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareProcessUsage.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;
using Names = std::vector<std::string>;

namespace {

TEST(ProcessUsage, InactiveMeansStoppedOrZombie) {
    // Covers every value of the 8-bit state, negative ones included. The counter is an int because
    // an int8_t could not pass 127 to end the loop.
    for (int state = -128; state <= 127; ++state) {
        const bool expected = state == 4 || state == 5;
        EXPECT_EQ(KZHardwareProcessUsage::isInactiveProcessForProcessState(static_cast<std::int8_t>(state)), expected)
            << state;
    }
}

TEST(ProcessUsage, CountsEveryListedProcessAndNamesTheInactiveInOrder) {
    using kz::platform::KinfoProc;
    // In the first case pid 0 is dropped despite its state 4, leaving 6 of 7. Names follow table
    // order, repeats are kept, and the state decides, not the text: pid 14 is called "zombie" but
    // is in state 4.
    struct Case {
        const char* what;
        std::vector<KinfoProc> processes;
        // Errors for the table read; with EPERM the stopped process in the table is neither
        // counted nor named.
        std::deque<int> tableErrors;
        std::uint64_t count;
        Names inactive;  // never absent: an empty list when there is none
    } cases[] = {
        {"pid 0 left out, states 4 and 5 inactive",
         {FakeKernel::makeProc(0, 4, "kernel_task"), FakeKernel::makeProc(10, 2, "running"),
          FakeKernel::makeProc(11, 5, "zombie"), FakeKernel::makeProc(12, 3, "sleeping"),
          FakeKernel::makeProc(13, 4, "stopped"), FakeKernel::makeProc(14, 4, "zombie"),
          FakeKernel::makeProc(15, 1, "idle")},
         {},
         6,
         {"zombie", "stopped", "zombie"}},
        {"none inactive", {FakeKernel::makeProc(1, 3, "a"), FakeKernel::makeProc(2, 2, "b")}, {}, 2, {}},
        {"listing fails", {FakeKernel::makeProc(1, 4, "stopped")}, {EPERM}, 0, {}},
        {"an inactive process without a name stands under its pid",
         {FakeKernel::makeProc(21, 4, "\xC3"), FakeKernel::makeProc(22, 3, "\xC3"), FakeKernel::makeProc(23, 5, "named")},
         {},
         3,
         {"(pid 21)", "named"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel k;
        ScopedOverride<kz::platform::Kernel> use(k);
        k.processes = c.processes;
        k.processTableErrors = c.tableErrors;
        auto data = KZHardwareProcessUsage::collectProcessesUsageData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->numberOfProcesses(), c.count);
        // A failed listing must also give an empty list here, as the next line dereferences the
        // pointer.
        ASSERT_NE(data->inactiveProcesses(), nullptr);
        EXPECT_EQ(*data->inactiveProcesses(), c.inactive);
    }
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
    // Null is accepted and takes the record back to having no list.
    data.setInactiveProcesses(nullptr);
    EXPECT_EQ(data.inactiveProcesses(), nullptr);
}

}  // namespace
