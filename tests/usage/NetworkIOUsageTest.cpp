/*
 * Checks interface counters and the per-second rates derived from them against a scripted kernel.
 * The fixture puts the fake in place of the real kernel, and each test loads it with clock
 * readings and interface lists before collecting. Each successful collection takes the next list,
 * and the last one repeats when the script runs out. The sampler holds the previous sample, so the
 * order of the calls decides what every rate is measured from.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "support/FakeKernel.h"

using kz::platform::InterfaceCounters;
using kz::platform::ScopedOverride;
using kz::testing::FakeKernel;

namespace {

// Counters that grow together: bytes = n * 1000 in, n * 100 out; packets n; errors and drops n / 10.
InterfaceCounters link(const std::string& name, std::uint32_t index, std::uint64_t n) {
    // With n = 500 this gives 500000 bytes in, 50000 out, 500 packets and 50 errors and drops each
    // way. The division is integral, so errors and drops stay 0 for n below 10.
    InterfaceCounters c;
    c.name = name;
    c.index = index;
    c.bytesReceived = n * 1000;
    c.bytesSent = n * 100;
    c.packetsReceived = c.packetsSent = n;
    c.errorsReceived = c.errorsSent = c.dropsReceived = c.dropsSent = n / 10;
    return c;
}

// The scripted clock counts nanoseconds, while intervals are reported in seconds.
constexpr std::uint64_t kSecond = 1000000000;

class NetworkIO : public ::testing::Test {
protected:
    // Declared before the override, so it is destroyed after it and the override never refers to a
    // dead kernel.
    FakeKernel kernel;
    ScopedOverride<kz::platform::Kernel> use{kernel};
};

TEST_F(NetworkIO, CountersAndRatesOfEachDirection) {
    kernel.clockTimes = {10 * kSecond, 14 * kSecond};
    kernel.interfaces = {{link("eth0", 2, 100)}, {link("eth0", 2, 500)}};
    auto counters = KZNetworkIOCounters::collectNetworkIOCounters();
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0]->name(), "eth0");
    EXPECT_EQ(counters[0]->index(), 2u);
    EXPECT_EQ(counters[0]->bytesReceived(), 100000u);
    EXPECT_EQ(counters[0]->bytesSent(), 10000u);
    EXPECT_EQ(counters[0]->dropsSent(), 10u);

    // The plain collection above used up the first list, so the lists are scripted again. The
    // clock readings are not, because that call takes none.
    kernel.interfaces = {{link("eth0", 2, 100)}, {link("eth0", 2, 500)}};
    KZNetworkIOUsage sampler;
    auto first = sampler.collectNetworkIOUsageData();
    ASSERT_EQ(first.size(), 1u);
    // With no earlier sample there is nothing to measure from: the rates are NaN, not 0, and the
    // interval is 0.
    EXPECT_TRUE(std::isnan(first[0]->bytesReceivedPerSecond()));
    EXPECT_EQ(first[0]->interval(), 0.0);
    auto second = sampler.collectNetworkIOUsageData();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_DOUBLE_EQ(second[0]->interval(), 4.0);
    // (500000 - 100000) bytes over 4 s. Errors and drops go from 10 to 50, which gives 10 per
    // second.
    EXPECT_DOUBLE_EQ(second[0]->bytesReceivedPerSecond(), 100000.0);
    EXPECT_DOUBLE_EQ(second[0]->bytesSentPerSecond(), 10000.0);
    EXPECT_DOUBLE_EQ(second[0]->packetsReceivedPerSecond(), 100.0);
    EXPECT_DOUBLE_EQ(second[0]->packetsSentPerSecond(), 100.0);
    EXPECT_DOUBLE_EQ(second[0]->errorsReceivedPerSecond(), 10.0);
    EXPECT_DOUBLE_EQ(second[0]->errorsSentPerSecond(), 10.0);
    EXPECT_DOUBLE_EQ(second[0]->dropsReceivedPerSecond(), 10.0);
    EXPECT_DOUBLE_EQ(second[0]->dropsSentPerSecond(), 10.0);
}

TEST_F(NetworkIO, RenamedRecreatedOrResetInterfacesStartAfresh) {
    struct Case {
        const char* what;
        InterfaceCounters before, after;
    };
    InterfaceCounters dropsBack = link("wlan0", 3, 200);
    // The other counters still grow from n = 100 to n = 200; only this one falls, from 10 to 0.
    dropsBack.dropsSent = 0;  // one counter below the held one is enough
    const Case cases[] = {
        {"renamed: same index, new name", link("wlan0", 3, 100), link("wlp3s0", 3, 200)},
        {"re-created: same name, new index", link("wlan0", 3, 100), link("wlan0", 9, 200)},
        {"counters went backwards", link("wlan0", 3, 100), link("wlan0", 3, 50)},
        {"drops went backwards", link("wlan0", 3, 100), dropsBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel.clockTimes = {kSecond, 2 * kSecond, 3 * kSecond};
        InterfaceCounters later = c.after;
        // Adds 7000 bytes to the changed interface for the third sample, one second after its
        // fresh start.
        later.bytesReceived += 7000;
        kernel.interfaces = {{link("lo", 1, 10), c.before},
                             {link("lo", 1, 20), c.after, link("veth0", 5, 1)},
                             {later, link("veth0", 5, 2)}};
        // A new sampler for each case, so no sample held from the previous case is compared.
        KZNetworkIOUsage sampler;
        sampler.collectNetworkIOUsageData();
        auto second = sampler.collectNetworkIOUsageData();
        ASSERT_EQ(second.size(), 3u);
        // lo grew from 10000 to 20000 bytes in one second: a fresh start for one interface leaves
        // the others' rates alone.
        EXPECT_DOUBLE_EQ(second[0]->bytesReceivedPerSecond(), 10000.0);
        for (std::size_t i : {1u, 2u}) {  // the changed one, and one that appeared
            EXPECT_TRUE(std::isnan(second[i]->bytesReceivedPerSecond())) << i;
            EXPECT_TRUE(std::isnan(second[i]->dropsSentPerSecond())) << i;
            EXPECT_EQ(second[i]->interval(), 0.0);
        }
        // lo vanished; the fresh start is measured from.
        auto third = sampler.collectNetworkIOUsageData();
        ASSERT_EQ(third.size(), 2u);
        EXPECT_EQ(third[0]->name(), c.after.name);
        EXPECT_DOUBLE_EQ(third[0]->bytesReceivedPerSecond(), 7000.0);
        EXPECT_DOUBLE_EQ(third[1]->bytesReceivedPerSecond(), 1000.0);
    }
}

TEST_F(NetworkIO, FailuresGiveEmptyListsAndKeepTheHeldSample) {
    kernel.interfacesError = ENOSYS;
    EXPECT_TRUE(KZNetworkIOCounters::collectNetworkIOCounters().empty());
    kernel.interfacesError = 0;

    kernel.clockTimes = {kSecond, kSecond, 2 * kSecond, 3 * kSecond};
    kernel.interfaces = {{link("eth0", 2, 0)}, {link("eth0", 2, 10)}};
    KZNetworkIOUsage sampler;
    sampler.collectNetworkIOUsageData();
    // Both readings are at 1 s. The rates are NaN, yet this sample (n = 10) still replaces the
    // held one.
    auto instant = sampler.collectNetworkIOUsageData();  // no time passed: no division by zero
    ASSERT_EQ(instant.size(), 1u);
    EXPECT_TRUE(std::isnan(instant[0]->bytesSentPerSecond()));
    kernel.interfacesError = EIO;
    EXPECT_TRUE(sampler.collectNetworkIOUsageData().empty());
    kernel.interfacesError = 0;
    // The failed call used the 2 s reading, so the interval runs from 1 s to 3 s. The list with n
    // = 10 repeats, hence a rate of 0; measured from the very first sample it would be 500.
    auto after = sampler.collectNetworkIOUsageData();  // measured from the sample before the failure
    ASSERT_EQ(after.size(), 1u);
    EXPECT_DOUBLE_EQ(after[0]->interval(), 2.0);
    EXPECT_DOUBLE_EQ(after[0]->bytesSentPerSecond(), 0.0);
    kernel.clockTimes = {0};  // the clock failed
    EXPECT_TRUE(sampler.collectNetworkIOUsageData().empty());
}

}  // namespace
