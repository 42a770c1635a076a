// The network facts read from fixture trees: sysfs per interface, the id databases, the resolver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/RootDir.h"
#include "platform/linux/network/IdNames.h"
#include "platform/linux/network/Resolver.h"
#include "platform/linux/network/SysfsNet.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
using lb::parsers::Duplex;

namespace {

const std::string kDesktop = std::string(KZ_FIXTURES_DIR) + "/linux/network-desktop";
const std::string kVm = std::string(KZ_FIXTURES_DIR) + "/linux/network-vm";

struct TempRoot {
    std::filesystem::path path;
    TempRoot() {
        char pattern[] = "/tmp/kz-netfacts-XXXXXX";
        path = ::mkdtemp(pattern);
        std::filesystem::create_directories(path / "etc");
    }
    ~TempRoot() { std::filesystem::remove_all(path); }
    void write(const std::string& relative, const std::string& text) const {
        std::ofstream(path / relative, std::ios::trunc) << text;
    }
};

}  // namespace

TEST(SysfsInterfaceLinux, ReadsEachKindOfInterface) {
    const lb::RootDir root(kDesktop);
    struct Case {
        const char* name;
        net::SysfsInterface expected;
    };
    net::SysfsInterface eth0;
    eth0.index = 2, eth0.type = 1, eth0.speedMbps = 1000, eth0.duplex = Duplex::full, eth0.carrier = true;
    eth0.operState = IF_OPER_UP, eth0.bus = net::Bus::pci, eth0.busName = "pci", eth0.driver = "e1000e";
    eth0.idBus = net::Bus::pci, eth0.vendorId = 0x8086, eth0.deviceId = 0x15bc;
    net::SysfsInterface usb;  // the ids come from the USB device above the interface
    usb.index = 4, usb.type = 1, usb.speedMbps = 100, usb.duplex = Duplex::half, usb.carrier = true;
    usb.operState = IF_OPER_UP, usb.bus = net::Bus::usb, usb.busName = "usb", usb.driver = "r8152";
    usb.idBus = net::Bus::usb, usb.vendorId = 0x0bda, usb.deviceId = 0x8153;
    net::SysfsInterface wlan0;  // down: no speed, duplex or carrier to read
    wlan0.index = 3, wlan0.type = 1, wlan0.operState = IF_OPER_DOWN, wlan0.bus = net::Bus::pci;
    wlan0.busName = "pci", wlan0.driver = "iwlwifi", wlan0.idBus = net::Bus::pci, wlan0.vendorId = 0x8086;
    wlan0.deviceId = 0xa0f0, wlan0.wireless = true;
    net::SysfsInterface veth0;
    veth0.index = 5, veth0.type = 1, veth0.speedMbps = 10000, veth0.duplex = Duplex::full, veth0.carrier = false;
    veth0.operState = IF_OPER_LOWERLAYERDOWN;
    net::SysfsInterface tun0;  // speed -1 and duplex "unknown": absent, not figures
    tun0.index = 6, tun0.type = 65534, tun0.carrier = true, tun0.operState = IF_OPER_UNKNOWN;
    const Case cases[] = {{"eth0", eth0}, {"enx00e04c680001", usb}, {"wlan0", wlan0}, {"veth0", veth0}, {"tun0", tun0}};
    for (const auto& c : cases) {
        const auto facts = net::readSysfsInterface(root, c.name);
        ASSERT_TRUE(facts) << c.name;
        EXPECT_EQ(*facts, c.expected) << c.name;
    }
}

TEST(SysfsInterfaceLinux, NamesAVirtioInterfaceByThePciFunctionCarryingIt) {
    const lb::RootDir root(kVm);
    const auto eth0 = net::readSysfsInterface(root, "eth0", 2);
    ASSERT_TRUE(eth0);
    EXPECT_EQ(eth0->bus, net::Bus::virtio);
    EXPECT_EQ(eth0->driver, "virtio_net");
    EXPECT_EQ(eth0->idBus, net::Bus::pci);
    EXPECT_EQ(eth0->vendorId, 0x1af4);
    EXPECT_EQ(eth0->deviceId, 0x1000);
    EXPECT_EQ(eth0->speedMbps, std::nullopt);
}

TEST(SysfsInterfaceLinux, RefusesMissingUnsafeAndRenamedInterfaces) {
    const lb::RootDir root(kDesktop);
    for (const char* name : {"", ".", "..", "eth0/../wlan0", "nosuch0"})
        EXPECT_FALSE(net::readSysfsInterface(root, name)) << name;
    EXPECT_FALSE(net::readSysfsInterface(root, std::string_view("eth0\0x", 6)));
    // The name now belongs to another link than the one netlink listed under it.
    EXPECT_FALSE(net::readSysfsInterface(root, "eth0", 7));
    EXPECT_TRUE(net::readSysfsInterface(root, "eth0", 2));
}

TEST(IdNamesLinux, NamesPciAndUsbIdsFromTheDatabasesBelowTheRoot) {
    const lb::RootDir root(kDesktop);
    net::IdNames names(root);
    EXPECT_EQ(names.pci(0x8086, 0x15bc), (net::DeviceNames{"Intel Corporation", "Ethernet Connection (7) I219-V"}));
    EXPECT_EQ(names.pci(0x1af4, 0x1000), (net::DeviceNames{"Red Hat, Inc.", "Virtio network device"}));
    EXPECT_EQ(names.pci(0x8086, 0x0001), (net::DeviceNames{"Intel Corporation", std::nullopt}));
    EXPECT_EQ(names.pci(0x8086, 0x15bc), names.pci(0x8086, 0x15bc));  // answered again from the cache
    EXPECT_EQ(names.usb(0x0bda, 0x8153), (net::DeviceNames{"Realtek Semiconductor Corp.", "RTL8153 Gigabit Ethernet Adapter"}));
    EXPECT_EQ(names.usb(0x0bda, 0x0002), (net::DeviceNames{"Realtek Semiconductor Corp.", std::nullopt}));
}

TEST(IdNamesLinux, AbsentDatabasesGiveAbsentNames) {
    const lb::RootDir root(kVm);
    net::IdNames names(root);
    EXPECT_EQ(names.pci(0x1af4, 0x1000), net::DeviceNames{});
    EXPECT_EQ(names.usb(0x0bda, 0x8153), net::DeviceNames{});

    TempRoot unreadable;  // a directory where the database should be
    std::filesystem::create_directories(unreadable.path / "usr/share/misc/pci.ids");
    std::filesystem::create_directories(unreadable.path / "usr/share/misc/usb.ids");
    const lb::RootDir tempRoot(unreadable.path.string());
    net::IdNames none(tempRoot);
    EXPECT_EQ(none.pci(0x1af4, 0x1000), net::DeviceNames{});
    EXPECT_EQ(none.usb(0x0bda, 0x8153), net::DeviceNames{});
}

TEST(ResolverLinux, ReadsResolvConfOnceWhileItStaysTheSame) {
    const lb::RootDir root(kDesktop);
    net::ResolverFacts resolver(root);
    const auto first = resolver.resolvConf();
    EXPECT_EQ(first->nameservers, (std::vector<std::string>{"192.168.1.1", "fe80::1%eth0"}));
    EXPECT_EQ(first->search, (std::vector<std::string>{"lan", "example.com"}));
    EXPECT_EQ(resolver.resolvConf(), first);  // the same parse: only a stat was made
}

TEST(ResolverLinux, SeesEveryChangeOfResolvConf) {
    TempRoot temp;
    const lb::RootDir root(temp.path.string());
    net::ResolverFacts resolver(root);
    EXPECT_TRUE(resolver.resolvConf()->nameservers.empty());  // none at all

    temp.write("etc/resolv.conf", "nameserver 10.0.0.1\n");
    EXPECT_EQ(resolver.resolvConf()->nameservers, (std::vector<std::string>{"10.0.0.1"}));
    // Same size, within the same timestamp tick: still seen.
    temp.write("etc/resolv.conf", "nameserver 10.0.0.2\n");
    EXPECT_EQ(resolver.resolvConf()->nameservers, (std::vector<std::string>{"10.0.0.2"}));

    // Replaced by a link to another file (how resolvconf and systemd-resolved install it).
    temp.write("etc/stub.conf", "nameserver 127.0.0.53\n");
    std::filesystem::remove(temp.path / "etc/resolv.conf");
    std::filesystem::create_symlink("stub.conf", temp.path / "etc/resolv.conf");
    EXPECT_EQ(resolver.resolvConf()->nameservers, (std::vector<std::string>{"127.0.0.53"}));

    std::filesystem::remove(temp.path / "etc/stub.conf");
    EXPECT_TRUE(resolver.resolvConf()->nameservers.empty());
}

TEST(ResolverLinux, ReadsTheLinkFilesOfSystemdResolved) {
    const lb::RootDir root(kDesktop);
    net::ResolverFacts resolver(root);
    const auto table = resolver.linkDns();
    ASSERT_EQ(table->size(), 1u);
    const auto& dns = table->at(2);
    EXPECT_EQ(dns.servers, (std::vector<std::string>{"192.168.1.1", "fe80::1%2", "1.1.1.1"}));
    EXPECT_EQ(dns.domains, (std::vector<std::string>{"lan"}));
    EXPECT_EQ(resolver.linkDns(), table);  // unchanged files: the same table
}

// resolved numbers its files by the links of the initial namespace: they are taken only when
// this thread's namespace is PID 1's (by the namespace links, else by PID 1's net entries being
// ours), never when that can't be told.
TEST(ResolverLinux, LinkFilesOnlyForTheNamespaceOfPid1) {
    enum class Entries { none, same, different };  // proc/{thread-self,1}/net/dev
    struct Case {
        const char* what;
        const char* ours;     // proc/thread-self/ns/net, nullptr: none
        const char* initial;  // proc/1/ns/net
        Entries entries;
        bool used;
    };
    const std::vector<Case> cases{
        {"the initial namespace", "net:[4026531840]", "net:[4026531840]", Entries::none, true},
        {"another namespace (ip netns exec, unshare -n)", "net:[4026532173]", "net:[4026531840]", Entries::same, false},
        {"PID 1's namespace unreadable, nothing else", "net:[4026531840]", nullptr, Entries::none, false},
        {"PID 1's unreadable, its net entries are ours", "net:[4026531840]", nullptr, Entries::same, true},
        {"PID 1's unreadable, its net entries are another's", "net:[4026531840]", nullptr, Entries::different, false},
        {"no namespace of ours", nullptr, "net:[4026531840]", Entries::none, false},
    };
    for (const Case& c : cases) {
        TempRoot temp;
        std::filesystem::create_directories(temp.path / "run/systemd/resolve/netif");
        temp.write("run/systemd/resolve/netif/3", "DNS=10.3.0.53\n");
        for (auto [link, target] : {std::pair{"proc/thread-self/ns/net", c.ours}, std::pair{"proc/1/ns/net", c.initial}}) {
            if (target == nullptr) continue;
            std::filesystem::create_directories((temp.path / link).parent_path());
            std::filesystem::create_symlink(target, temp.path / link);
        }
        if (c.entries != Entries::none) {
            std::filesystem::create_directories(temp.path / "proc/thread-self/net");
            std::filesystem::create_directories(temp.path / "proc/1/net");
            temp.write("proc/thread-self/net/dev", "Inter-|\n");
            if (c.entries == Entries::same)
                std::filesystem::create_hard_link(temp.path / "proc/thread-self/net/dev", temp.path / "proc/1/net/dev");
            else
                temp.write("proc/1/net/dev", "Inter-|\n");
        }
        const lb::RootDir root(temp.path.string());
        net::ResolverFacts resolver(root);
        EXPECT_EQ(resolver.linkFilesDescribeThisNamespace(), c.used) << c.what;
        EXPECT_EQ(resolver.linkDns()->contains(3), c.used) << c.what;
    }
}

// A link file written, renamed over (as resolved replaces it), added or removed is seen by the
// next read, as resolv.conf is; so is one rewritten in place before it has settled.
TEST(ResolverLinux, SeesEveryChangeOfTheLinkFiles) {
    TempRoot temp;
    for (const char* link : {"proc/thread-self/ns/net", "proc/1/ns/net"}) {
        std::filesystem::create_directories((temp.path / link).parent_path());
        std::filesystem::create_symlink("net:[4026531840]", temp.path / link);
    }
    const lb::RootDir root(temp.path.string());
    net::ResolverFacts resolver(root);
    EXPECT_TRUE(resolver.linkDns()->empty());  // no directory yet
    std::filesystem::create_directories(temp.path / "run/systemd/resolve/netif");
    temp.write("run/systemd/resolve/netif/2", "DNS=10.0.0.1\n");
    auto servers = [&](std::int32_t index) {
        const auto table = resolver.linkDns();
        const auto it = table->find(index);
        return it == table->end() ? std::vector<std::string>{"<no file>"} : it->second.servers;
    };
    EXPECT_EQ(servers(2), std::vector<std::string>{"10.0.0.1"});
    temp.write("run/systemd/resolve/netif/2", "DNS=10.0.0.2\n");  // in place
    EXPECT_EQ(servers(2), std::vector<std::string>{"10.0.0.2"});
    temp.write("run/systemd/resolve/netif/7", "DNS=10.0.0.7\n");
    EXPECT_EQ(servers(7), std::vector<std::string>{"10.0.0.7"});
    temp.write("run/systemd/resolve/netif/.#7tmp", "DNS=10.9.9.9\n");  // resolved's temporary file
    std::filesystem::rename(temp.path / "run/systemd/resolve/netif/.#7tmp", temp.path / "run/systemd/resolve/netif/7");
    EXPECT_EQ(servers(7), std::vector<std::string>{"10.9.9.9"});
    std::filesystem::remove(temp.path / "run/systemd/resolve/netif/2");
    EXPECT_EQ(servers(2), std::vector<std::string>{"<no file>"});
    EXPECT_EQ(resolver.linkDns()->size(), 1u);
}

#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/network/NetlinkMessages.h"

TEST(RecordedFactsLinux, AFixtureRootServesTheDumpsRecordedInIt) {
    const auto source = net::openLinkFacts(std::string(KZ_FIXTURES_DIR) + "/linux/network-recorded");
    const auto snapshot = source->snapshot();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> names;
    for (const auto& link : snapshot->links) names.push_back(link.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lo", "veth1", "eth0", "br0"}));  // index order
    const net::Link* eth0 = snapshot->linkByName("eth0");
    const net::Link* veth1 = snapshot->linkByName("veth1");
    ASSERT_TRUE(eth0 && veth1);
    EXPECT_EQ(eth0->kind, "veth");
    EXPECT_EQ(veth1->master, snapshot->linkByName("br0")->index);

    const auto at = [&](const char* text) -> const net::Address* {
        for (const auto& a : snapshot->addresses)
            if (a.family == AF_INET) {
                char buffer[16];
                ::inet_ntop(AF_INET, a.address.data(), buffer, sizeof buffer);
                if (std::string(buffer) == text) return &a;
            }
        return nullptr;
    };
    ASSERT_TRUE(at("192.168.7.20") && at("192.168.7.21") && at("192.168.7.22"));
    EXPECT_TRUE(at("192.168.7.20")->flags & IFA_F_PERMANENT);
    EXPECT_FALSE(at("192.168.7.21")->flags & IFA_F_PERMANENT);
    EXPECT_LE(at("192.168.7.21")->validLifetime.value_or(0), 300u);
    EXPECT_EQ(at("192.168.7.22")->label, "eth0:1");
    const bool defaultRoute = std::any_of(snapshot->routes.begin(), snapshot->routes.end(), [&](const net::Route& r) {
        return r.family == AF_INET && r.isDefault() && r.nextHops.size() == 1 && r.nextHops[0].outputIndex == eth0->index;
    });
    EXPECT_TRUE(defaultRoute);
    EXPECT_EQ(source->wireless(eth0->index), std::nullopt);
}

TEST(RecordedFactsLinux, MissingOrCutRecordingsGiveNoFacts) {
    EXPECT_EQ(net::openLinkFacts(kVm)->snapshot(), nullptr);
    const auto recording =
        lb::RootDir(std::string(KZ_FIXTURES_DIR) + "/linux/network-recorded").readFile(net::kRecordingPath);
    ASSERT_TRUE(recording);
    EXPECT_TRUE(net::snapshotFromMessages(*recording));
    EXPECT_EQ(net::snapshotFromMessages(recording->substr(0, recording->size() - 10)), nullptr);
    EXPECT_EQ(net::snapshotFromMessages(""), nullptr);
}
