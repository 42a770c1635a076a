// Interface counters from recorded rtnetlink link dumps (tests/fixtures/linux/netio-*): the
// second recording has one link whose counters went backwards, one renamed, one re-created with
// a new index, and one the kernel sent without statistics. Each file is one link dump as a
// socket receives it (RTM_NEWLINK messages with IFLA_IFNAME, IFLA_MTU and a 24-counter
// IFLA_STATS64, then NLMSG_DONE), written byte by byte.
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "support/FakeKernel.h"

using namespace kz::platform;
using kz::platform::linux_backend::LinuxKernel;

namespace {

std::string fixture(const std::string& name) { return std::string(KZ_FIXTURES_DIR) + "/linux/" + name; }

TEST(LinuxInterfaceCounters, RecordedDumpGivesEachLinkWithStatistics) {
    LinuxKernel k(fixture("netio-before"));
    std::vector<InterfaceCounters> links;
    ASSERT_EQ(k.interface_counters(&links), 0);
    std::vector<std::string> names;
    for (const auto& l : links) names.push_back(l.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "eth0", "wlan0", "veth0"}));  // tun0 sent no statistics
    const InterfaceCounters& eth0 = links[1];
    EXPECT_EQ(eth0.index, 2u);
    EXPECT_EQ(eth0.packetsReceived, 1000u);
    EXPECT_EQ(eth0.packetsSent, 500u);
    EXPECT_EQ(eth0.bytesReceived, 1500000u);
    EXPECT_EQ(eth0.bytesSent, 40000u);
    EXPECT_EQ(eth0.errorsReceived, 1u);
    EXPECT_EQ(eth0.errorsSent, 2u);
    EXPECT_EQ(eth0.dropsReceived, 3u);
    EXPECT_EQ(eth0.dropsSent, 4u);

    LinuxKernel none(fixture("usage-old-kernel"));  // no recording: the call fails
    EXPECT_EQ(none.interface_counters(&links), -1);
    EXPECT_EQ(k.interface_counters(nullptr), -1);
}

TEST(LinuxInterfaceCounters, RenamedRecreatedAndResetLinksStartAfresh) {
    LinuxKernel before(fixture("netio-before")), after(fixture("netio-after"));
    // The sampler asks one backend for the clock and the counters: the fake's scripted clock,
    // the counters relayed from the recordings.
    struct Relay : kz::testing::FakeKernel {
        Kernel* counters = nullptr;
        int interface_counters(std::vector<InterfaceCounters>* out) override { return counters->interface_counters(out); }
    } relay;
    relay.clockTimes = {1000000000, 3000000000};
    ScopedOverride<Kernel> use{relay};
    KZNetworkIOUsage sampler;
    relay.counters = &before;
    ASSERT_EQ(sampler.collectNetworkIOUsageData().size(), 4u);
    relay.counters = &after;
    auto rates = sampler.collectNetworkIOUsageData();
    ASSERT_EQ(rates.size(), 4u);
    std::vector<std::string> names;
    for (const auto& r : rates) names.push_back(r->name());
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "eth0", "wlp3s0", "veth0"}));
    EXPECT_DOUBLE_EQ(rates[1]->interval(), 2.0);
    EXPECT_DOUBLE_EQ(rates[1]->bytesReceivedPerSecond(), 500000.0);
    EXPECT_DOUBLE_EQ(rates[1]->bytesSentPerSecond(), 10000.0);
    EXPECT_DOUBLE_EQ(rates[1]->packetsReceivedPerSecond(), 100.0);
    EXPECT_DOUBLE_EQ(rates[1]->dropsReceivedPerSecond(), 1.0);
    EXPECT_DOUBLE_EQ(rates[1]->errorsSentPerSecond(), 0.0);
    for (std::size_t i : {0u, 2u, 3u}) {  // went backwards, renamed, re-created
        EXPECT_TRUE(std::isnan(rates[i]->bytesReceivedPerSecond())) << names[i];
        EXPECT_TRUE(std::isnan(rates[i]->packetsSentPerSecond())) << names[i];
    }
    EXPECT_EQ(rates[3]->index(), 7u);
}

}  // namespace
