// The live facts and listing under address churn, inside a network namespace the test makes:
// 2,000 addresses on one link while threads add and remove addresses, on that link and on
// another. Every snapshot and every listing must hold every interface, each whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include <KZSystemMonitoring/KZNetworkInfo.h>
#include <KZSystemMonitoring/KZNetworkInterfaceConfiguration.h>
#include <KZSystemMonitoring/KZNetworkInterfaceIPv4Configuration.h>

#include "platform/Platform.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "support/AddressChange.h"
#include "support/TestNetns.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;

namespace {

constexpr int kAddresses = 2000;

// 10.1.<i / 250>.<i % 250 + 1>: the big link's fixed addresses.
std::string fixedAddress(int i) {
    return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// Adds and removes 10.<net>.0.<n>/32 on a link, one netlink request at a time, pausing between
// them, until stopped; counts the changes it made.
class Churn {
public:
    Churn(const kz::test::TestNetns& ns, std::string link, int net, std::chrono::microseconds pause)
        : thread_([this, &ns, link = std::move(link), net, pause] {
              ns.inside([&] { run(link, net, pause); });
          }) {}
    ~Churn() {
        stop_ = true;
        thread_.join();
    }
    long changes() const { return changes_.load(); }

private:
    void run(const std::string& link, int net, std::chrono::microseconds pause) {
        const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        const unsigned index = ::if_nametoindex(link.c_str());
        for (unsigned i = 0; fd >= 0 && index != 0 && !stop_; ++i) {
            for (int type : {RTM_NEWADDR, RTM_DELADDR}) {
                const std::uint32_t address = (10u << 24) | (static_cast<unsigned>(net) << 16) | (i % 200 + 1);
                if (!kz::test::changeIPv4Address(fd, index, address, type == RTM_NEWADDR)) break;
                ++changes_;
                std::this_thread::sleep_for(pause);
            }
        }
        if (fd >= 0) ::close(fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> changes_{0};
    std::thread thread_;
};

class ChurnNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ns_.create()) GTEST_SKIP() << "this machine refuses to create network namespaces";
        ASSERT_TRUE(ns_.ip("link add kzbig0 type veth peer name kzbig1") && ns_.ip("link add kzq0 type veth peer name kzq1"));
        ASSERT_TRUE(ns_.ip("link add kzdown0 type veth peer name kzdown1"));  // left down
        ASSERT_TRUE(ns_.ip("link set lo up") && ns_.ip("link set kzbig0 up") && ns_.ip("link set kzbig1 up") &&
                    ns_.ip("link set kzq0 up") && ns_.ip("link set kzq1 up"));
        ASSERT_TRUE(ns_.ip("addr add 10.2.0.1/24 dev kzq0") && ns_.ip("addr add 2001:db8:2::1/64 dev kzq0 nodad"));
        const std::string batch = ::testing::TempDir() + "/" + ns_.name() + ".batch";
        if (FILE* file = std::fopen(batch.c_str(), "w")) {
            for (int i = 0; i < kAddresses; ++i) std::fprintf(file, "addr add %s/16 dev kzbig0\n", fixedAddress(i).c_str());
            std::fclose(file);
        }
        const bool added = ns_.ip("-batch " + batch);
        std::remove(batch.c_str());
        ASSERT_TRUE(added);
        ASSERT_TRUE(ns_.inside([&] { facts_ = net::NetlinkFacts::open("/"); }));
        ASSERT_TRUE(facts_);
        for (const net::Link& link : facts_->redump()->links) index_[link.name] = link.index;
    }

    // Every link of the namespace, the big one with each fixed address once, the quiet one with
    // its two; the churned addresses may or may not be there.
    void expectWhole(const net::Snapshot& snapshot) {
        std::set<std::string> names;
        for (const net::Link& link : snapshot.links) names.insert(link.name);
        EXPECT_EQ(names, (std::set<std::string>{"lo", "kzbig0", "kzbig1", "kzq0", "kzq1", "kzdown0", "kzdown1"}));
        std::map<std::string, int> big;
        int quiet = 0;
        for (const net::Address& a : snapshot.addresses) {
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(a.family, a.address.data(), text, sizeof text);
            if (a.index == index_["kzbig0"] && a.family == AF_INET && std::string(text).rfind("10.1.", 0) == 0) ++big[text];
            if (a.index == index_["kzq0"] && (std::string(text) == "10.2.0.1" || std::string(text) == "2001:db8:2::1"))
                ++quiet;
        }
        EXPECT_EQ(big.size(), static_cast<std::size_t>(kAddresses)) << "a fixed address of the big link is missing";
        for (const auto& [address, count] : big) EXPECT_EQ(count, 1) << address << " listed twice";
        EXPECT_EQ(quiet, 2);
    }

    kz::test::TestNetns ns_{"kzchurn"};
    std::shared_ptr<net::NetlinkFacts> facts_;
    std::map<std::string, std::int32_t> index_;
};

}  // namespace

// Churn on the big link itself (some two hundred changes a second, as a busy host makes) and,
// as fast as the kernel takes them, on another: whole-table address dumps come back interrupted,
// yet every snapshot is whole.
TEST_F(ChurnNetns, EverySnapshotHoldsEveryInterfaceWhole) {
    Churn onBig(ns_, "kzbig0", 99, std::chrono::microseconds(5000));
    Churn onOther(ns_, "kzq1", 98, std::chrono::microseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int taken = 0;
    for (int i = 0; i < 12; ++i) {
        const auto snapshot = facts_->redump();
        ASSERT_NE(snapshot, nullptr) << "no consistent view after " << taken << " snapshots, errno " << errno;
        expectWhole(*snapshot);
        ++taken;
        if (HasFailure()) break;
    }
    EXPECT_GT(onBig.changes() + onOther.changes(), 100) << "the churn did not run";
}

// A link whose own addresses change faster than it can be dumped can't be read whole: it keeps
// the addresses of its last whole reading (here the one before the churn began), every fixed
// address once, rather than failing the refresh.
TEST_F(ChurnNetns, ALinkThatNeverHoldsStillKeepsItsLastWholeReading) {
    Churn onBig(ns_, "kzbig0", 99, std::chrono::microseconds(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 3; ++i) {
        const auto snapshot = facts_->redump();
        ASSERT_NE(snapshot, nullptr) << "errno " << errno;
        expectWhole(*snapshot);
    }
}

// The same through the library's listing, over backends of the namespace's facts: every
// interface listed, the down one too (inactive), the big one with every fixed address.
TEST_F(ChurnNetns, EveryListingHoldsEveryInterface) {
    lb::LinuxSystemConfiguration config("/", nullptr, facts_);
    lb::LinuxIORegistry registry("/", nullptr, facts_);
    p::ScopedOverride<p::SystemConfiguration> useConfig(config);
    p::ScopedOverride<p::IORegistry> useRegistry(registry);
    Churn onBig(ns_, "kzbig0", 99, std::chrono::microseconds(5000));
    Churn onOther(ns_, "kzq1", 98, std::chrono::microseconds(0));
    for (int i = 0; i < 2; ++i) {
        std::map<std::string, std::shared_ptr<KZNetworkInterface>> byName;
        for (const auto& interface : KZNetworkInfo::networkInterfaces()) byName[interface->name().value_or("")] = interface;
        for (const char* name : {"kzbig0", "kzbig1", "kzq0", "kzq1", "kzdown0", "kzdown1"})
            EXPECT_TRUE(byName.contains(name)) << name << " missing from listing " << i;
        if (byName.contains("kzdown0")) EXPECT_FALSE(byName["kzdown0"]->linkActive());
        if (byName.contains("kzbig0")) {
            const auto ipv4 = byName["kzbig0"]->configuration()->ipv4Config();
            ASSERT_NE(ipv4, nullptr);
            std::set<std::string> fixed;
            for (const auto& address : ipv4->adresses().elements())
                if (address.asString() && address.asString()->rfind("10.1.", 0) == 0) fixed.insert(*address.asString());
            EXPECT_EQ(fixed.size(), static_cast<std::size_t>(kAddresses)) << "listing " << i;
        }
    }
}
