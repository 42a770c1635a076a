// Interface counters against `ip -s -j link` after known traffic over a veth pair in a network
// namespace of the test's own (deleted with its links however the test ends).
#include <gtest/gtest.h>

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <KZSystemMonitoring/KZNetworkIOUsage.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "support/TestNetns.h"

namespace {

std::shared_ptr<KZNetworkIOCountersData> named(const std::vector<std::shared_ptr<KZNetworkIOCountersData>>& all,
                                               const std::string& name) {
    for (const auto& c : all)
        if (c->name() == name) return c;
    return nullptr;
}

constexpr int kFrames = 40;
constexpr std::size_t kFrameBytes = 600;  // header included: what the veth counts

// Sends kFrames raw Ethernet frames of a local experimental type out of the link: no address,
// route or protocol of the namespace is involved.
bool sendFrames(const char* link) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(::if_nametoindex(link));
    to.sll_halen = ETH_ALEN;
    std::array<unsigned char, kFrameBytes> frame{};
    frame.fill(0xff);                                // broadcast destination
    frame[6] = 0x02;                                 // a locally administered source
    frame[12] = 0x88, frame[13] = 0xb5;              // IEEE 802 local experimental EtherType
    bool sent = to.sll_ifindex > 0;
    for (int i = 0; sent && i < kFrames; ++i)
        sent = ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(frame.size());
    ::close(fd);
    return sent;
}

// Whether every named link of the namespace is up and past the no-op qdisc, polled up to 30 s.
bool waitUntilReady(const kz::test::TestNetns& ns, const std::vector<std::string>& names) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const auto links = ns.ipJson("link show");
        std::size_t ready = 0;
        if (links.is_array())
            for (const auto& link : links)
                if (std::find(names.begin(), names.end(), link.value("ifname", "")) != names.end() &&
                    link.value("operstate", "") == "UP" && link.value("qdisc", "noop") != "noop")
                    ++ready;
        if (ready == names.size()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(NetworkIOLive, CountersMatchIpAfterKnownTrafficOverAVethPair) {
    kz::test::TestNetns ns("kznetio");
    if (!ns.create()) GTEST_SKIP() << "this machine refuses to create a network namespace";
    // No IPv6 on the links: nothing but the test's frames crosses them.
    ASSERT_EQ(std::system(("ip netns exec " + ns.name() + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
                           "net.ipv6.conf.default.disable_ipv6=1 >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(ns.ip("link add va type veth peer name vb") && ns.ip("link set va up") && ns.ip("link set vb up"));
    // Until the kernel's link watch has run (later on a loaded host) the links keep the qdisc that
    // drops every frame, and sendto still succeeds: wait for both to be up with their own.
    ASSERT_TRUE(waitUntilReady(ns, {"va", "vb"})) << "the veth pair did not come up";

    // The counters come through network facts opened inside the namespace, which they then
    // answer for from any thread.
    std::shared_ptr<kz::platform::linux_backend::net::NetlinkFacts> facts;
    ASSERT_TRUE(ns.inside([&] { facts = kz::platform::linux_backend::net::NetlinkFacts::open(); }));
    ASSERT_TRUE(facts);
    kz::platform::linux_backend::LinuxKernel kernel("/", nullptr, facts);
    kz::platform::ScopedOverride<kz::platform::Kernel> use(kernel);

    std::vector<std::shared_ptr<KZNetworkIOCountersData>> before, after;
    std::vector<std::shared_ptr<KZNetworkIOUsageData>> rates;
    KZNetworkIOUsage sampler;
    bool sent = false;
    ASSERT_TRUE(ns.inside([&] {
        before = KZNetworkIOCounters::collectNetworkIOCounters();
        sampler.collectNetworkIOUsageData();
        sent = sendFrames("va");
        after = KZNetworkIOCounters::collectNetworkIOCounters();
        rates = sampler.collectNetworkIOUsageData();
    }));
    ASSERT_TRUE(sent);
    const auto ip = ns.ipJson("-s link show");
    ASSERT_TRUE(ip.is_array());

    for (const char* name : {"va", "vb"}) {
        SCOPED_TRACE(name);
        const auto b = named(before, name), a = named(after, name);
        ASSERT_TRUE(b && a);
        const bool sender = std::string(name) == "va";
        const std::uint64_t sentBytes = a->bytesSent() - b->bytesSent();
        const std::uint64_t receivedBytes = a->bytesReceived() - b->bytesReceived();
        EXPECT_EQ(sender ? sentBytes : receivedBytes, kFrames * kFrameBytes);
        EXPECT_EQ(sender ? a->packetsSent() - b->packetsSent() : a->packetsReceived() - b->packetsReceived(),
                  static_cast<std::uint64_t>(kFrames));
        EXPECT_EQ(sender ? receivedBytes : sentBytes, 0u);
        EXPECT_EQ(a->errorsReceived() + a->errorsSent(), 0u);

        // ip read the same counters after the library did, with no traffic since.
        const nlohmann::json* entry = nullptr;
        for (const auto& link : ip)
            if (link.value("ifname", "") == name) entry = &link;
        ASSERT_TRUE(entry && entry->contains("stats64"));
        const auto& stats = (*entry)["stats64"];
        EXPECT_EQ(stats["rx"]["bytes"].get<std::uint64_t>(), a->bytesReceived());
        EXPECT_EQ(stats["tx"]["bytes"].get<std::uint64_t>(), a->bytesSent());
        EXPECT_EQ(stats["rx"]["packets"].get<std::uint64_t>(), a->packetsReceived());
        EXPECT_EQ(stats["tx"]["packets"].get<std::uint64_t>(), a->packetsSent());
        EXPECT_EQ(stats["rx"]["dropped"].get<std::uint64_t>(), a->dropsReceived());
        EXPECT_EQ(stats["tx"]["dropped"].get<std::uint64_t>(), a->dropsSent());
        EXPECT_EQ((*entry)["ifindex"].get<std::uint32_t>(), a->index());
    }
    bool measured = false;
    for (const auto& r : rates) {
        if (r->name() != "va") continue;
        measured = true;
        ASSERT_GT(r->interval(), 0.0);
        EXPECT_NEAR(r->bytesSentPerSecond() * r->interval(), static_cast<double>(kFrames * kFrameBytes), 1.0);
        EXPECT_GE(r->bytesReceivedPerSecond(), 0.0);
    }
    EXPECT_TRUE(measured);
}

}  // namespace
