// The network facts read from fixture trees: sysfs per interface, the id databases, the resolver.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/RootDir.h"
#include "platform/linux/ioregistry/RegistryModel.h"
#include "platform/linux/network/IdNames.h"
#include "platform/linux/network/NetFacts.h"
#include "platform/linux/network/Resolver.h"
#include "platform/linux/network/SysfsNet.h"
#include "platform/linux/systemconfiguration/StoreModel.h"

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

// Out of descriptors, a link's sysfs facts and the id databases are refused, not missing: the
// reads say so (starved, unreadable) and keep nothing, so the same calls answer in full once
// descriptors are back. A root opened while none were left answers every path as missing, which
// is told too. In a child, whose descriptor limit is its own.
TEST(SysfsInterfaceLinux, OutOfDescriptorsIsToldNotTakenForAMissingLink) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const lb::RootDir vm(kVm);
        const lb::RootDir desktop(kDesktop);
        net::IdNames names(desktop);
        const rlimit low{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
        std::vector<int> held;
        for (int fd; (fd = ::dup(0)) >= 0;) held.push_back(fd);
        if (errno != EMFILE) ::_exit(11);

        bool starved = false;
        if (net::readSysfsInterface(vm, "eth0", 2, &starved) || !starved) ::_exit(1);
        const lb::RootDir late(kVm);  // its directory could not be opened
        starved = false;
        if (net::readSysfsInterface(late, "eth0", 2, &starved) || !starved) ::_exit(2);
        const net::DeviceNames refused = names.pci(0x8086, 0x15bc);
        if (!refused.unreadable || refused.vendor || refused.device) ::_exit(3);

        for (int fd : held) ::close(fd);
        starved = false;
        if (!net::readSysfsInterface(vm, "eth0", 2, &starved) || starved) ::_exit(4);
        if (names.pci(0x8086, 0x15bc) != net::DeviceNames{"Intel Corporation", "Ethernet Connection (7) I219-V"})
            ::_exit(5);
        // A link that is not there is no starvation.
        if (net::readSysfsInterface(vm, "nosuch0", std::nullopt, &starved) || starved) ::_exit(6);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1-2: a refused sysfs read taken for a missing link, 3: a refused database "
                                         "taken for no names, 4-5: a refusal kept, 6: a missing link taken for one, "
                                         "10-11: the child could not run out of descriptors";
}

namespace {
// The registry's model of one link of a fixture tree: the snapshot's sysfs facts read as a
// refresh reads them, the names from the tree's own id databases.
std::shared_ptr<const lb::ioreg::RegistryModel> registryOf(const lb::RootDir& root, const net::Link& link) {
    auto s = std::make_shared<net::Snapshot>();
    s->links = {link};
    net::readSysfsFacts(*s, root);
    auto names = std::make_shared<net::IdNames>(root);
    lb::ioreg::RegistryFacts f;
    f.snapshot = s;
    f.sysfs = s->sysfs;
    f.names = [names](net::Bus bus, std::uint16_t vendor, std::uint16_t device) {
        return bus == net::Bus::pci ? names->pci(vendor, device) : names->usb(vendor, device);
    };
    return lb::ioreg::buildRegistryModel(f);
}

net::Link etherLink(std::int32_t index, std::string name, std::string address = "") {
    net::Link l;
    l.index = index;
    l.name = std::move(name);
    l.flags = IFF_UP | IFF_LOWER_UP;
    l.arpType = 1;  // ARPHRD_ETHER
    l.address = std::move(address);
    return l;
}
}  // namespace

// The NICs of cloud guests, s390 and boards: their bus, driver and port, and what the registry
// makes of them: built in, and the driver as the model where no database names the device.
TEST(SysfsInterfaceLinux, CloudS390AndBoardNicsAreBuiltInAndNamedByTheirDriver) {
    using lb::parsers::UsbPort;
    struct Case {
        const char* fixture;
        const char* name;
        std::int32_t index;
        net::Bus bus;
        const char* driver;
        std::optional<UsbPort> port;
        bool builtin;
        const char* model;
    };
    const Case cases[] = {
        {"network-hyperv", "eth0", 2, net::Bus::vmbus, "hv_netvsc", {}, true, "hv_netvsc"},
        {"network-xen", "eth0", 2, net::Bus::xen, "vif", {}, true, "vif"},
        {"network-s390", "encf500", 2, net::Bus::ccwgroup, "qeth", {}, true, "qeth"},
        {"network-board", "wlan0", 3, net::Bus::sdio, "brcmfmac", {}, true, "brcmfmac"},
        {"network-board", "eth0", 2, net::Bus::usb, "r8152", UsbPort::fixed, true, "r8152"},
        {"network-board", "eth1", 4, net::Bus::usb, "r8152", UsbPort::removable, false, "r8152"},
        // usb.ids names it; its port is not told: a dongle as before.
        {"network-desktop", "enx00e04c680001", 4, net::Bus::usb, "r8152", {}, false, "RTL8153 Gigabit Ethernet Adapter"},
        {"network-vm", "eth0", 2, net::Bus::virtio, "virtio_net", {}, true, "virtio_net"},  // no pci.ids there
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.fixture) + " " + c.name;
        const lb::RootDir root(std::string(KZ_FIXTURES_DIR) + "/linux/" + c.fixture);
        const auto facts = net::readSysfsInterface(root, c.name, c.index);
        ASSERT_TRUE(facts) << where;
        EXPECT_EQ(facts->bus, c.bus) << where;
        EXPECT_EQ(facts->driver, c.driver) << where;
        EXPECT_EQ(facts->usbPort, c.port) << where;
        EXPECT_EQ(net::isBuiltin(*facts), c.builtin) << where;
        // vmbus and SDIO functions carry ids of their own bus: not looked up as PCI ids.
        if (c.bus != net::Bus::usb && c.bus != net::Bus::virtio) {
            EXPECT_EQ(facts->idBus, net::Bus::none) << where;
        }

        const auto model = registryOf(root, etherLink(c.index, c.name, facts->address.value_or("")));
        ASSERT_EQ(model->entries.size(), 2u) << where;
        EXPECT_EQ(model->entries[0].properties.valueForKey("IOBuiltin"), kz::PropertyListValue::boolean(c.builtin)) << where;
        EXPECT_EQ(model->entries[1].properties.valueForKey("IOModel"), kz::PropertyListValue::string(c.model)) << where;
    }
}

// A Wi-Fi radio switched off: the kill switch below its phy (or its device) blocks it, by
// software or by hardware, and the interface's AirPort power is off although the link is up; a
// link taken down is off as well. Either way it is listed, enabled, its link inactive.
TEST(SysfsInterfaceLinux, RadioKillSwitchesTurnThePowerStatusOff) {
    const lb::RootDir root(std::string(KZ_FIXTURES_DIR) + "/linux/network-radio");
    const struct {
        const char* name;
        std::int32_t index;
        std::optional<bool> blocked;
        std::uint32_t flags;
        int power;
    } cases[] = {
        {"wlan0", 2, true, IFF_UP, 0},   // soft-blocked (rfkill block, airplane mode)
        {"wlan1", 3, true, IFF_UP, 0},   // hard-blocked (a switch)
        {"wlan2", 4, false, IFF_UP, 1},  // a switch letting it on
        {"wlan3", 5, true, IFF_UP, 0},   // the device's own switch, none below the phy
        {"wlan2", 4, false, 0, 0},       // not blocked, but administratively down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.flags & IFF_UP ? " up" : " down"));
        const auto facts = net::readSysfsInterface(root, c.name, c.index);
        ASSERT_TRUE(facts);
        EXPECT_TRUE(facts->wireless);
        EXPECT_EQ(facts->radioBlocked, c.blocked);

        auto snapshot = std::make_shared<net::Snapshot>();
        net::Link link = etherLink(c.index, c.name);
        link.flags = c.flags;
        snapshot->links = {link};
        net::readSysfsFacts(*snapshot, root);
        lb::sc::StoreFacts store;
        store.snapshot = snapshot;
        store.sysfs = snapshot->sysfs;
        const auto model = lb::sc::buildStoreModel(store);
        const std::string prefix = std::string("State:/Network/Interface/") + c.name;
        const auto* airport = model->find(prefix + "/AirPort");
        ASSERT_NE(airport, nullptr);
        EXPECT_EQ(airport->valueForKey("Power Status").asNumber()->int64Value(), c.power);
        ASSERT_EQ(model->services.size(), 1u);
        EXPECT_TRUE(model->services[0]->enabled);
        EXPECT_EQ(model->find(prefix + "/Link")->valueForKey("Active"), kz::PropertyListValue::boolean(false));
    }
    // A wireless link without a switch is not taken for a blocked one.
    const lb::RootDir desktop(std::string(KZ_FIXTURES_DIR) + "/linux/network-desktop");
    const auto plain = net::readSysfsInterface(desktop, "wlan0");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->radioBlocked, std::nullopt);
}

// sysfs may show another namespace (a process that joined one with setns() keeps its /sys): a
// directory of the link's name and index is taken only when its type and address agree too;
// otherwise the registry lists the link with netlink's facts alone.
TEST(SysfsInterfaceLinux, TakesSysfsFactsOnlyOfTheSameLink) {
    const lb::RootDir root(std::string(KZ_FIXTURES_DIR) + "/linux/network-hyperv");
    const std::string own("\x00\x0d\x3a\x6e\x45\x48", 6);
    struct Case {
        const char* why;
        net::Link link;
        bool taken;
    };
    net::Link otherType = etherLink(2, "eth0", own);
    otherType.arpType = 65534;  // ARPHRD_NONE
    const Case cases[] = {
        {"same index, type and address", etherLink(2, "eth0", own), true},
        {"another namespace's link of that name and index", etherLink(2, "eth0", std::string("\x02\x42\xac\x11\x00\x02", 6)), false},
        {"another type", otherType, false},
        {"another index", etherLink(3, "eth0", own), false},
        {"no such directory", etherLink(2, "veth0", own), false},
    };
    for (const Case& c : cases) {
        net::Snapshot s;
        s.links = {c.link};
        net::readSysfsFacts(s, root);
        EXPECT_EQ(s.sysfs.count(c.link.index), c.taken ? 1u : 0u) << c.why;

        const auto model = registryOf(root, c.link);
        ASSERT_EQ(model->entries.size(), 2u) << c.why;  // listed either way
        const auto& ctrl = model->entries[1].properties;
        EXPECT_EQ(model->entries[0].properties.valueForKey("IOBuiltin"), kz::PropertyListValue::boolean(c.taken)) << c.why;
        EXPECT_EQ(ctrl.valueForKey("IOLinkStatus").asNumber()->int64Value(), c.taken ? 3 : 0) << c.why;
        EXPECT_EQ(ctrl.valueForKey("IOLinkSpeed").isAbsent(), !c.taken) << c.why;
        EXPECT_EQ(ctrl.valueForKey("IOModel").isAbsent(), !c.taken) << c.why;
    }
}

// A link whose netlink record is unchanged keeps the sysfs facts of the snapshot before (each sysfs
// read takes the kernel's RTNL lock, which address churn holds); a changed record, or a snapshot
// before whose reads were starved, reads them again.
TEST(SysfsInterfaceLinux, AnUnchangedLinkKeepsItsFactsAndAChangedOneReadsThemAgain) {
    namespace fs = std::filesystem;
    const fs::path tree = fs::path(KZ_TEST_BINARY_DIR) / "sysfs-kept";
    fs::remove_all(tree);
    fs::copy(std::string(KZ_FIXTURES_DIR) + "/linux/network-vm", tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path speed = tree / "sys/devices/pci0000:00/0000:00:03.0/virtio2/net/eth0/speed";
    const lb::RootDir root(tree.string());
    const auto speedOf = [](const net::Snapshot& s) { return s.sysfs.at(2).speedMbps; };

    std::ofstream(speed) << "1000\n";
    net::Snapshot before;
    before.links = {etherLink(2, "eth0")};
    net::readSysfsFacts(before, root);
    ASSERT_EQ(before.sysfs.count(2), 1u);
    EXPECT_EQ(speedOf(before), 1000u);

    std::ofstream(speed) << "10000\n";
    net::Snapshot same;
    same.links = {etherLink(2, "eth0")};
    same.links[0].statistics = net::LinkStatistics{};  // counters alone are no change
    net::readSysfsFacts(same, root, &before);
    EXPECT_EQ(speedOf(same), 1000u);

    net::Snapshot changed;
    changed.links = {etherLink(2, "eth0")};
    changed.links[0].carrier = true;
    net::readSysfsFacts(changed, root, &before);
    EXPECT_EQ(speedOf(changed), 10000u);

    before.sysfsStarved = true;
    net::Snapshot afterStarved;
    afterStarved.links = {etherLink(2, "eth0")};
    net::readSysfsFacts(afterStarved, root, &before);
    EXPECT_EQ(speedOf(afterStarved), 10000u);
    fs::remove_all(tree);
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
