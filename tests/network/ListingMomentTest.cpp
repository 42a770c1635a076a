// One listing, one moment: the Linux store and registry over a facts source whose every
// consultation finds the links re-created (new index, hardware address, addresses and speed),
// as a source under steady change does. A listing consults it once, and every record it makes
// is of that one incarnation; reads outside a listing, and other threads, still follow it.
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_arp.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "network/sources/ReadBatch.h"
#include "platform/Platform.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;

namespace {

constexpr int kLinks = 4;

// Each call of snapshot() is a freshness check that found a change: incarnation n has link i
// at index 100 * n + i, hardware address 02:00:00:00:n:i, address 10.n.i.1/24 and a speed of
// 100 + n Mbit/s, so any field of a record tells which incarnation it came from.
class ChurningFacts final : public net::LinkFactsSource {
public:
    std::shared_ptr<const net::Snapshot> snapshot() override {
        const int n = ++consulted;
        auto s = std::make_shared<net::Snapshot>();
        for (int i = 0; i < kLinks; ++i) {
            net::Link l;
            l.index = 100 * n + i;
            l.name = "veth" + std::to_string(i);
            l.flags = IFF_UP | IFF_LOWER_UP | IFF_RUNNING;
            l.arpType = ARPHRD_ETHER;
            l.operState = IF_OPER_UP;
            l.carrier = true;
            l.mtu = 1500;
            l.address = std::string{'\x02', '\0', '\0', '\0', static_cast<char>(n), static_cast<char>(i)};
            s->links.push_back(l);
            net::Address a;
            a.family = AF_INET;
            a.index = l.index;
            a.address = std::string{10, static_cast<char>(n), static_cast<char>(i), 1};
            a.prefixLength = 24;
            a.flags = 0x80;  // IFA_F_PERMANENT
            s->addresses.push_back(a);
            s->sysfs[l.index].bus = net::Bus::pci;
            s->sysfs[l.index].speedMbps = 100 + n;
        }
        return s;
    }
    std::optional<net::Wireless> wireless(std::int32_t) override { return std::nullopt; }
    bool linkStatistics(std::vector<net::Link>&) override { return false; }

    std::atomic<int> consulted{0};
};

struct Backends {
    std::shared_ptr<ChurningFacts> facts = std::make_shared<ChurningFacts>();
    lb::LinuxSystemConfiguration store{"/nonexistent-root", nullptr, facts};
    lb::LinuxIORegistry registry{"/nonexistent-root", nullptr, facts};
    p::ScopedOverride<p::SystemConfiguration> useStore{store};
    p::ScopedOverride<p::IORegistry> useRegistry{registry};
};

// The incarnations a record's hardware address, IPv4 address and link speed came from, as
// "n n n"; a record of one moment repeats one number.
std::string incarnations(const KZNetworkInterface& i) {
    unsigned mac[6] = {};
    if (!i.hardwareAddress() ||
        std::sscanf(i.hardwareAddress()->c_str(), "%x:%x:%x:%x:%x:%x", &mac[0], &mac[1], &mac[2], &mac[3], &mac[4],
                    &mac[5]) != 6)
        return "no hardware address";
    std::string v4 = "none";
    if (const auto& c = i.configuration(); c && c->ipv4Config() && !c->ipv4Config()->adresses().elements().empty())
        if (const std::string* text = c->ipv4Config()->adresses().elements()[0].asString()) {
            unsigned a = 0, b = 0;
            if (std::sscanf(text->c_str(), "%u.%u.", &a, &b) == 2) v4 = std::to_string(b);
        }
    return std::to_string(mac[4]) + " " + v4 + " " + std::to_string(i.linkSpeed() / 1'000'000 - 100);
}

}  // namespace

TEST(ListingMoment, EachListingConsultsTheFactsOnceAndEveryRecordIsOfThatMoment) {
    Backends b;
    // Each listing kind, plain and nested (the filters run the full listing inside their own).
    const struct {
        const char* what;
        std::vector<std::shared_ptr<KZNetworkInterface>> (*list)();
    } listings[] = {
        {"networkInterfaces", KZNetworkInfo::networkInterfaces},
        {"activeNetworkInterfaces", KZNetworkInfo::activeNetworkInterfaces},
        {"activeBuiltinNetworkInterfaces", KZNetworkInfo::activeBuiltinNetworkInterfaces},
    };
    for (const auto& l : listings) {
        const int before = b.facts->consulted.load();
        const auto interfaces = l.list();
        ASSERT_EQ(interfaces.size(), static_cast<std::size_t>(kLinks)) << l.what;
        EXPECT_EQ(b.facts->consulted.load() - before, 1) << l.what;
        const std::string n = std::to_string(before + 1);
        for (const auto& i : interfaces) EXPECT_EQ(incarnations(*i), n + " " + n + " " + n) << l.what << " " << *i->name();
    }
    // The service listing is one moment too: its configured ids and services can't disagree.
    const int before = b.facts->consulted.load();
    EXPECT_EQ(KZSCNetworkServiceFactory::networkServices().size(), static_cast<std::size_t>(kLinks));
    EXPECT_EQ(b.facts->consulted.load() - before, 1);
}

// Outside a listing each read is as of its own call; a batch pins the reads of its own thread
// only, and lets go when it ends.
TEST(ListingMoment, ABatchPinsOnlyItsThreadAndOnlyUntilItEnds) {
    Backends b;
    const auto speed = [] {
        const auto hardware = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName(std::string("veth0"));
        return hardware ? hardware->linkSpeed() / 1'000'000 - 100 : -1;
    };
    EXPECT_EQ(speed(), 1);
    EXPECT_EQ(speed(), 2);
    {
        const kz::NetworkReadBatch batch;
        EXPECT_EQ(speed(), 3);
        EXPECT_EQ(speed(), 3);
        std::int64_t other = 0;
        std::thread([&] { other = speed(); }).join();
        EXPECT_EQ(other, 4);
        // The store in the same batch answers from the moment the registry took.
        const auto state = KZSCDynamicStore().networkInterfaceIPv4StateForInterfaceName("veth0");
        ASSERT_FALSE(state.valueForKey("Addresses").elements().empty());
        EXPECT_EQ(*state.valueForKey("Addresses").elements()[0].asString(), "10.3.0.1");
        EXPECT_EQ(speed(), 3);
    }
    EXPECT_EQ(speed(), 5);
}
