// The live netlink facts inside network namespaces the tests create, against what `ip -j` says
// there, and the sysfs and id readers against this machine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/IdNames.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/network/SysfsNet.h"
#include "support/TestNetns.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
using nlohmann::json;

namespace {

using kz::test::commandOutput;

std::string text(const std::string& bytes) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (bytes.size() == 4) ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer);
    if (bytes.size() == 16) ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

std::string mac(const std::string& bytes) {
    std::string out;
    char part[4];
    for (unsigned char c : bytes) {
        std::snprintf(part, sizeof part, out.empty() ? "%02x" : ":%02x", c);
        out += part;
    }
    return out;
}

const char* operStateName(std::uint8_t state) {
    static const char* names[] = {"UNKNOWN", "NOTPRESENT", "DOWN", "LOWERLAYERDOWN", "TESTING", "DORMANT", "UP"};
    return state < 7 ? names[state] : "?";
}

// A network namespace of the test's own (deleted with every link made in it, whatever the
// test's outcome), with the facts source opened inside it.
class NetnsLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ns_.create()) GTEST_SKIP() << "this machine refuses to create network namespaces";
        ASSERT_TRUE(ns_.inside([&] { facts_ = net::NetlinkFacts::open(); }));  // its sockets stay in the namespace
        ASSERT_TRUE(facts_);
    }
    void TearDown() override { facts_.reset(); }
    bool ip(const std::string& arguments) { return ns_.ip(arguments); }
    json ipJson(const std::string& arguments) { return ns_.ipJson(arguments); }
    bool hasAddress(const net::Snapshot& s, const std::string& address) {
        return std::any_of(s.addresses.begin(), s.addresses.end(), [&](const net::Address& a) { return text(a.address) == address; });
    }

    kz::test::TestNetns ns_{"kzfacts"};
    std::unique_ptr<net::NetlinkFacts> facts_;
};

}  // namespace

TEST_F(NetnsLive, LinksAddressesAndRoutesMatchIp) {
    ASSERT_TRUE(ip("link add va type veth peer name vb"));
    ASSERT_TRUE(ip("link add br0 type bridge"));
    ASSERT_TRUE(ip("link set vb master br0"));
    const bool vlan = ip("link add link va name va.10 type vlan id 10");  // needs 8021q
    ASSERT_TRUE(ip("link set va up") && ip("link set vb up") && ip("link set br0 down"));
    ASSERT_TRUE(ip("addr add 10.1.0.2/24 brd + dev va"));
    ASSERT_TRUE(ip("addr add 10.1.0.3/24 dev va valid_lft 300 preferred_lft 200"));
    ASSERT_TRUE(ip("addr add 10.1.0.4/24 dev va label va:1"));
    ASSERT_TRUE(ip("addr add 2001:db8::2/64 dev va nodad"));
    ASSERT_TRUE(ip("route add default via 10.1.0.1 dev va metric 50"));
    ASSERT_TRUE(ip("-6 route add default via 2001:db8::1 dev va"));

    const auto snapshot = facts_->snapshot();
    ASSERT_TRUE(snapshot);

    const json links = ipJson("-d link");
    ASSERT_TRUE(links.is_array());
    ASSERT_EQ(snapshot->links.size(), links.size());
    for (const json& expected : links) {
        const std::string name = expected["ifname"];
        SCOPED_TRACE(name);
        const net::Link* link = snapshot->linkByIndex(expected["ifindex"]);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->name, name);
        EXPECT_EQ(link->mtu, expected["mtu"].get<unsigned>());
        if (expected.contains("min_mtu")) {
            EXPECT_EQ(link->minMtu, expected["min_mtu"].get<unsigned>());
        }
        if (expected.contains("max_mtu")) {
            EXPECT_EQ(link->maxMtu, expected["max_mtu"].get<unsigned>());
        }
        EXPECT_EQ(mac(link->address), expected.value("address", ""));
        EXPECT_EQ(operStateName(link->operState), expected["operstate"].get<std::string>());
        const auto flags = expected["flags"];
        auto flagged = [&](const char* f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
        EXPECT_EQ((link->flags & IFF_UP) != 0, flagged("UP"));
        EXPECT_EQ((link->flags & IFF_LOOPBACK) != 0, flagged("LOOPBACK"));
        EXPECT_EQ((link->flags & IFF_LOWER_UP) != 0, flagged("LOWER_UP"));
        const std::string kind = expected.contains("linkinfo") ? expected["linkinfo"].value("info_kind", "") : "";
        EXPECT_EQ(link->kind, kind);
        const std::string master = expected.value("master", "");
        EXPECT_EQ(link->master == 0 ? "" : snapshot->linkByIndex(link->master)->name, master);
    }
    if (vlan) {
        EXPECT_EQ(snapshot->linkByIndex(snapshot->linkByName("va.10")->link)->name, "va");
    }

    std::set<std::string> expectedAddresses, actualAddresses;
    std::map<std::string, std::uint32_t> expectedLifetimes, actualLifetimes;
    for (const json& link : ipJson("addr"))
        for (const json& a : link["addr_info"]) {
            const auto valid = a["valid_life_time"].get<std::uint32_t>();
            const std::string key = link["ifname"].get<std::string>() + " " + a["local"].get<std::string>() + "/" +
                                    std::to_string(a["prefixlen"].get<int>()) + " " + a.value("label", "") +
                                    " brd " + a.value("broadcast", "");
            // A finite lifetime counts down between the two reads: compared apart, within seconds.
            expectedAddresses.insert(key + (valid == net::Address::kForever ? " forever" : " finite"));
            if (valid != net::Address::kForever) expectedLifetimes[key] = valid;
        }
    for (const net::Address& a : snapshot->addresses) {
        const auto valid = a.validLifetime.value_or(0);
        const std::string key = snapshot->linkByIndex(a.index)->name + " " + text(a.address) + "/" +
                                std::to_string(a.prefixLength) + " " + a.label + " brd " + text(a.broadcast);
        actualAddresses.insert(key + (valid == net::Address::kForever ? " forever" : " finite"));
        if (valid != net::Address::kForever) actualLifetimes[key] = valid;
    }
    EXPECT_EQ(actualAddresses, expectedAddresses);
    for (const auto& [key, valid] : expectedLifetimes) {
        ASSERT_TRUE(actualLifetimes.contains(key)) << key;
        const std::int64_t apart = static_cast<std::int64_t>(actualLifetimes[key]) - valid;
        EXPECT_LE(apart < 0 ? -apart : apart, 5) << key;
    }
    for (const net::Address& a : snapshot->addresses) {
        if (text(a.address) == "10.1.0.3") {
            EXPECT_FALSE(a.flags & IFA_F_PERMANENT);
        }
        if (text(a.address) == "10.1.0.2") {
            EXPECT_TRUE(a.flags & IFA_F_PERMANENT);
        }
    }

    // Routes of the main tables, as `ip route` lists them.
    std::set<std::string> expectedRoutes, actualRoutes;
    for (const char* family : {"-4", "-6"})
        for (const json& r : ipJson(std::string(family) + " route"))
            expectedRoutes.insert(r["dst"].get<std::string>() + " via " + r.value("gateway", "") + " dev " +
                                  r.value("dev", "") + " metric " + std::to_string(r.value("metric", 0)));
    for (const net::Route& r : snapshot->routes) {
        if (r.table != RT_TABLE_MAIN || r.nextHops.size() != 1) continue;
        const std::string destination =
            r.isDefault() ? "default" : text(r.destination) + "/" + std::to_string(r.destinationLength);
        actualRoutes.insert(destination + " via " + text(r.nextHops[0].gateway) + " dev " +
                            snapshot->linkByIndex(r.nextHops[0].outputIndex)->name + " metric " +
                            std::to_string(r.priority.value_or(0)));
    }
    EXPECT_EQ(actualRoutes, expectedRoutes);
}

TEST_F(NetnsLive, EveryReadSeesTheChangeBeforeIt) {
    ASSERT_TRUE(ip("link add va type veth peer name vb") && ip("link set va up"));
    ASSERT_TRUE(facts_->snapshot());
    ASSERT_TRUE(ip("addr add 10.2.0.1/24 dev va"));
    EXPECT_TRUE(hasAddress(*facts_->snapshot(), "10.2.0.1"));
    ASSERT_TRUE(ip("addr del 10.2.0.1/24 dev va"));
    EXPECT_FALSE(hasAddress(*facts_->snapshot(), "10.2.0.1"));

    ASSERT_TRUE(ip("link set va down"));
    const auto down = facts_->snapshot();
    const std::int32_t index = down->linkByName("va")->index;
    EXPECT_FALSE(down->linkByIndex(index)->flags & IFF_UP);
    ASSERT_TRUE(ip("link set va name vx"));
    EXPECT_EQ(facts_->snapshot()->linkByIndex(index)->name, "vx");
    ASSERT_TRUE(ip("link del vx"));
    EXPECT_EQ(facts_->snapshot()->linkByIndex(index), nullptr);
}

namespace {
// A snapshot as a comparable whole: the links, each link's addresses in the kernel's order, the
// routes as a set (those applied from notifications come in arrival order, not the dump's), the
// looked-up routes and the sysfs facts.
struct Comparable {
    std::vector<net::Link> links;
    std::map<std::int32_t, std::vector<net::Address>> addresses;
    std::vector<std::string> routes;
    std::optional<net::Route> v4, v6;
    std::map<std::int32_t, net::SysfsInterface> sysfs;
    bool operator==(const Comparable&) const = default;
};

Comparable comparable(const net::Snapshot& s) {
    Comparable c{s.links, {}, {}, s.lookedUpDefaultV4, s.lookedUpDefaultV6, s.sysfs};
    for (const net::Address& a : s.addresses) c.addresses[a.index].push_back(a);
    for (const net::Route& r : s.routes) {
        std::string key = std::to_string(r.family) + "/" + std::to_string(r.table) + "/" + std::to_string(r.type) + "/" +
                          text(r.destination) + "/" + std::to_string(r.destinationLength) + "/" +
                          std::to_string(r.priority.value_or(0)) + "/" + std::to_string(r.protocol) + "/" +
                          std::to_string(r.scope);
        for (const net::NextHop& h : r.nextHops) key += " " + text(h.gateway) + "@" + std::to_string(h.outputIndex);
        c.routes.push_back(std::move(key));
    }
    std::sort(c.routes.begin(), c.routes.end());
    return c;
}
}  // namespace

// A refresh applies the notifications to the snapshot before: after each change, what it has
// built up must be what a whole dump of a second source finds, and a change of one link's
// address must cost that link's reading, not the whole tables.
TEST_F(NetnsLive, NotifiedChangesAppliedAgreeWithAWholeDump) {
    // No link-local addresses of their own: the kernel's duplicate address detection would
    // change them between the two readings.
    ASSERT_TRUE(ns_.inside([] {
        std::ofstream("/proc/sys/net/ipv6/conf/default/addr_gen_mode") << 1;
        std::ofstream("/proc/sys/net/ipv6/conf/all/addr_gen_mode") << 1;
    }));
    std::unique_ptr<net::NetlinkFacts> whole;
    ASSERT_TRUE(ns_.inside([&] { whole = net::NetlinkFacts::open(); }));
    ASSERT_TRUE(whole);
    ASSERT_TRUE(ip("link set lo up") && ip("link add va type veth peer name vb") && ip("link set va up") &&
                ip("link set vb up"));
    ASSERT_TRUE(facts_->snapshot());

    struct Step {
        const char* change;
        bool oneLinkAddress;  // only an address of one link (and its local route) changes
    };
    const Step steps[] = {
        {"addr add 10.9.0.1/32 dev va", true},
        {"addr add 10.9.0.2/32 dev vb", true},
        {"addr add 10.9.1.1/24 dev va", false},  // a prefix route in the main table
        {"addr add 2001:db8:9::1/64 dev va nodad", false},
        {"addr del 10.9.0.1/32 dev va", true},
        {"route add default via 10.9.1.254 dev va", false},
        {"link set va down", false},
        {"link set va up", false},
        {"link set vb name vc", false},
        {"link set va mtu 1400", false},
        {"link add br0 type bridge", false},
        {"link set vc master br0", false},  // the bridge's own messages about its port
        {"link add vd type veth peer name ve", false},
        {"addr add 10.9.2.1/32 dev vd", false},
        {"link del va", false},  // takes its peer vc along
        {"link add va type veth peer name vb", false},  // the same name, a new incarnation
        {"addr add 10.9.0.1/32 dev va", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        const std::uint64_t dumps = facts_->snapshotDumps();
        ASSERT_TRUE(ip(step.change));
        // Compared only when nothing changed while the second source dumped.
        bool compared = false;
        for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
            const auto applied = facts_->snapshot();
            ASSERT_TRUE(applied);
            if (attempt == 0 && step.oneLinkAddress) EXPECT_LT(facts_->snapshotDumps() - dumps, 3u);
            const auto dumped = whole->redump();
            ASSERT_TRUE(dumped);
            if (facts_->snapshot() != applied) continue;
            const Comparable a = comparable(*applied), d = comparable(*dumped);
            EXPECT_EQ(a.routes, d.routes);
            EXPECT_TRUE(a.links == d.links) << a.links.size() << " links, dumped " << d.links.size();
            for (std::size_t i = 0; i < std::min(a.links.size(), d.links.size()); ++i)
                EXPECT_TRUE(a.links[i] == d.links[i])
                    << a.links[i].name << " differs from its dumped record: flags " << a.links[i].flags << "/"
                    << d.links[i].flags << " operstate " << int(a.links[i].operState) << "/" << int(d.links[i].operState)
                    << " carrier " << a.links[i].carrier.value_or(2) << "/" << d.links[i].carrier.value_or(2) << " link "
                    << a.links[i].link << "/" << d.links[i].link << " master " << a.links[i].master << "/"
                    << d.links[i].master << " mtu " << a.links[i].mtu << "/" << d.links[i].mtu << " kind " << a.links[i].kind
                    << "/" << d.links[i].kind << " name " << a.links[i].name << "/" << d.links[i].name << " address "
                    << mac(a.links[i].address) << "/" << mac(d.links[i].address) << " perm "
                    << mac(a.links[i].permanentAddress) << "/" << mac(d.links[i].permanentAddress);
            EXPECT_TRUE(a.addresses == d.addresses);
            EXPECT_TRUE(a.v4 == d.v4 && a.v6 == d.v6) << "looked-up routes";
            EXPECT_TRUE(a.sysfs == d.sysfs) << a.sysfs.size() << " sysfs facts, dumped " << d.sysfs.size();
            compared = true;
        }
        EXPECT_TRUE(compared) << "the namespace never held still";
    }
}

TEST_F(NetnsLive, AnUnchangedSystemIsServedTheSameSnapshot) {
    ASSERT_TRUE(ip("link add va type veth peer name vb"));  // down: no address comes and goes
    const auto first = facts_->snapshot();
    ASSERT_TRUE(first);
    EXPECT_EQ(facts_->snapshot(), first);
    const auto forced = facts_->redump();
    ASSERT_TRUE(forced);
    EXPECT_NE(forced, first);
    EXPECT_EQ(forced->links, first->links);
    EXPECT_EQ(facts_->snapshot(), forced);
}

TEST_F(NetnsLive, KeepsOddNamesAsBytes) {
    const std::string odd = "v\xff\xfe-\xc3\xa9";
    ASSERT_TRUE(ip("link add '" + odd + "' type veth peer name vb"));
    const auto snapshot = facts_->snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_NE(snapshot->linkByName(odd), nullptr);
    EXPECT_FALSE(facts_->wireless(snapshot->linkByName(odd)->index));  // no nl80211 for a veth
}

TEST_F(NetnsLive, ReadersRacingChangesAlwaysGetWholeSnapshots) {
    ASSERT_TRUE(ip("link add va type veth peer name vb") && ip("link set va up"));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 6; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const auto s = facts_->snapshot();
                if (!s) {
                    ++failures;
                    continue;
                }
                for (const net::Address& a : s->addresses)
                    if (s->linkByIndex(a.index) == nullptr) ++failures;
            }
        });
    for (int i = 1; i <= 20; ++i) {
        const std::string address = "10.3.0." + std::to_string(i);
        ASSERT_TRUE(ip("addr add " + address + "/24 dev va"));
        EXPECT_TRUE(hasAddress(*facts_->snapshot(), address)) << address;
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A child forked after the facts were opened lists in a loop (from four threads) while the parent
// changes the namespace: neither drains the other's notifications. The child only calls the
// library and reports through a pipe: one byte per question, its exit status at the end.
TEST_F(NetnsLive, AForkedChildKeepsNoNotificationOfItsParent) {
    ASSERT_TRUE(ip("link add va type veth peer name vb") && ip("link set va up"));
    ASSERT_TRUE(facts_->snapshot());  // subscribed before the fork
    int ask[2], answer[2];
    ASSERT_EQ(::pipe2(ask, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ask[1]);
        ::close(answer[0]);
        const auto give = [&](char c) { return ::write(answer[1], &c, 1) == 1; };
        // Listers race the first call after the fork with the thread that answers.
        std::atomic<bool> stop{false}, failed{false};
        std::vector<std::thread> listers;
        for (int i = 0; i < 3; ++i)
            listers.emplace_back([&] {
                while (!stop.load())
                    if (!facts_->snapshot()) failed = true;
            });
        const auto end = [&](int status) {
            stop = true;
            for (auto& t : listers) t.join();
            ::_exit(failed.load() ? 3 : status);
        };
        if (!facts_->snapshot() || !give('r')) end(2);
        // Lists until asked, then tells whether 10.5.1.<n> is in its next read; 0 ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!facts_->snapshot()) end(3);
            pollfd question{ask[0], POLLIN, 0};
            if (::poll(&question, 1, 0) <= 0) continue;
            unsigned char n = 0;
            if (::read(ask[0], &n, 1) != 1 || n == 0) end(0);
            const auto s = facts_->snapshot();
            if (!give(s && hasAddress(*s, "10.5.1." + std::to_string(n)) ? 'y' : 'n')) end(4);
        }
        end(5);
    }
    ::close(ask[0]);
    ::close(answer[1]);
    const auto take = [&] {
        char c = 0;
        return ::read(answer[0], &c, 1) == 1 ? c : '\0';
    };
    const auto tell = [&](unsigned char n) { return ::write(ask[1], &n, 1) == 1; };
    const bool ready = take() == 'r';
    int missed = 0;
    for (int i = 1; ready && i <= 50; ++i) {
        const std::string address = "10.5.0." + std::to_string(i);
        if (!ip("addr add " + address + "/24 dev va")) break;
        if (!hasAddress(*facts_->snapshot(), address)) ++missed;
    }
    // The child's reads are its own, too: an address added after the fork is in its next one.
    const bool added = ip("addr add 10.5.1.7/24 dev va");
    const char childSaw = ready && added && tell(7) ? take() : '\0';
    tell(0);
    ::close(ask[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(answer[0]);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(added);
    EXPECT_EQ(missed, 0) << "reads of 50 that missed the parent's own just-added address";
    EXPECT_EQ(childSaw, 'y');
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

// A carrier loss is announced by the kernel's deferred link watch, not by the call that caused it:
// reads keep the old carrier until then, and the one after sees it with no other change. The
// peer is in a namespace of its own, so its own down notification does not refresh the facts.
// The delays are printed (measured, never asserted).
TEST(NetworkFactsLive, ACarrierLossReachesReadsAfterTheLinkWatch) {
    kz::test::TestNetns here{"kzfacts"}, peer{"kzfacts"};
    if (!here.create() || !peer.create()) GTEST_SKIP() << "this machine refuses to create network namespaces";
    ASSERT_TRUE(here.ip("link add name va type veth peer name vb netns " + peer.name()));
    ASSERT_TRUE(here.ip("link set va up") && peer.ip("link set vb up"));
    std::unique_ptr<net::NetlinkFacts> facts;
    ASSERT_TRUE(here.inside([&] { facts = net::NetlinkFacts::open(); }));
    ASSERT_TRUE(facts);
    using Clock = std::chrono::steady_clock;
    // Reads until va's carrier is `wanted`; the time it took, or none after 5 s.
    const auto readUntil = [&](bool wanted, Clock::time_point from) -> std::optional<Clock::duration> {
        while (Clock::now() - from < std::chrono::seconds(5)) {
            const auto s = facts->snapshot();
            const net::Link* va = s ? s->linkByName("va") : nullptr;
            if (va && va->carrier == wanted) return Clock::now() - from;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(readUntil(true, Clock::now()));
    // The link watch runs at most once a second unless urgent: measured after it idled for 1.5 s,
    // and right after the carrier came back (its last run).
    std::vector<double> delays[2];
    int staleFirstReads = 0;
    for (int round = 0; round < 10; ++round) {
        const bool idle = round % 2 == 0;
        if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(peer.ip("link set vb down"));
        const auto changed = Clock::now();
        const auto first = facts->snapshot();
        if (first && first->linkByName("va") && first->linkByName("va")->carrier == true) ++staleFirstReads;
        const auto delay = readUntil(false, changed);
        ASSERT_TRUE(delay) << "round " << round << ": the carrier loss never reached a read";
        delays[idle ? 0 : 1].push_back(std::chrono::duration<double, std::milli>(*delay).count());
        ASSERT_TRUE(peer.ip("link set vb up"));
        ASSERT_TRUE(readUntil(true, Clock::now()));
    }
    std::printf("carrier loss after `ip link set <peer> down` returned: first read stale in %d of 10 rounds\n",
                staleFirstReads);
    for (int busy = 0; busy < 2; ++busy) {
        auto& d = delays[busy];
        std::sort(d.begin(), d.end());
        std::printf("  %s: seen after min %.1f ms, median %.1f ms, max %.1f ms\n",
                    busy ? "right after the carrier came back" : "link watch idle 1.5 s", d.front(), d[d.size() / 2],
                    d.back());
    }
}

TEST(NetworkFactsLive, SysfsAgreesWithNetlinkOnThisMachine) {
    auto facts = net::NetlinkFacts::open();
    ASSERT_TRUE(facts);
    const auto snapshot = facts->snapshot();
    ASSERT_TRUE(snapshot);
    const lb::RootDir root("/");
    net::IdNames names(root);
    for (const net::Link& link : snapshot->links) {
        SCOPED_TRACE(link.name);
        // Read with the dumps, as a read of its own reads it.
        const auto found = snapshot->sysfs.find(link.index);
        ASSERT_NE(found, snapshot->sysfs.end());
        const auto* sysfs = &found->second;
        EXPECT_EQ(net::readSysfsInterface(root, link.name, link.index), *sysfs);
        EXPECT_EQ(sysfs->type, link.arpType);
        if (link.carrier && (link.flags & IFF_UP)) {
            EXPECT_EQ(sysfs->carrier, link.carrier);
        }
        // Only virtual links lack a device; they are exactly the ones netlink gives a kind.
        if (sysfs->bus != net::Bus::none) {
            EXPECT_TRUE(link.kind.empty());
        }
        if (sysfs->idBus == net::Bus::pci) {
            EXPECT_TRUE(names.pci(*sysfs->vendorId, *sysfs->deviceId).vendor);
        }
    }
}

// A recording keeps the links' counters: a root replaying it gives the counters and the
// snapshot of the same links, from the one source.
TEST(NetworkFactsLive, ARecordingReplaysTheCountersWithTheLinks) {
    const auto raw = net::recordLinkDumps();
    ASSERT_TRUE(raw);
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / ("kzrec" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "netlink");
    std::ofstream(root / net::kRecordingPath, std::ios::binary) << *raw;
    const auto facts = net::openLinkFacts(root.string());
    std::vector<net::Link> counters;
    ASSERT_TRUE(facts->linkStatistics(counters));
    const auto snapshot = facts->snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(counters.size(), snapshot->links.size());
    for (std::size_t i = 0; i < counters.size(); ++i) {
        EXPECT_EQ(counters[i].name, snapshot->links[i].name);
        EXPECT_TRUE(counters[i].statistics) << counters[i].name;
    }
    EXPECT_TRUE(snapshot->sysfs.empty());  // the tree holds no sys/class/net
    std::filesystem::remove_all(root);
}

TEST(NetworkFactsLive, PciNamesAreThoseLspciShows) {
    if (std::system("command -v lspci >/dev/null 2>&1") != 0) GTEST_SKIP() << "lspci (pciutils) is not installed";
    auto facts = net::NetlinkFacts::open();
    ASSERT_TRUE(facts);
    const auto snapshot = facts->snapshot();
    ASSERT_TRUE(snapshot);
    const lb::RootDir root("/");
    net::IdNames names(root);
    int checked = 0;
    for (const net::Link& link : snapshot->links) {
        const auto sysfs = net::readSysfsInterface(root, link.name, link.index);
        if (!sysfs || sysfs->idBus != net::Bus::pci) continue;
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", *sysfs->vendorId, *sysfs->deviceId);
        const auto named = names.pci(*sysfs->vendorId, *sysfs->deviceId);
        ASSERT_TRUE(named.vendor && named.device) << link.name;
        // "00:03.0 Ethernet controller [0200]: Red Hat, Inc. Virtio 1.0 network device [1af4:1041]"
        const std::string shown = commandOutput(std::string("lspci -nn -d ") + ids);
        EXPECT_NE(shown.find(": " + *named.vendor + " " + *named.device + " [" + ids + "]"), std::string::npos)
            << link.name << ": " << shown;
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no network interface on a PCI bus here";
}
