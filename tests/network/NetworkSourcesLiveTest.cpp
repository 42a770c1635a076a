// The live store, services and registry: inside network namespaces the tests create, against
// what `ip -j` says there; and on this machine, against `ip -j link` and `lspci -nn`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "platform/Platform.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/network/NetlinkFacts.h"
#include "platform/linux/network/Resolver.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "support/TestNetns.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;
using nlohmann::json;

namespace {

std::vector<std::string> texts(const kz::PropertyListValue& list) {
    std::vector<std::string> out;
    for (const auto& e : list.elements())
        if (e.asString()) out.push_back(*e.asString());
    return out;
}

bool hasFlag(const json& link, const char* flag) {
    return link.contains("flags") && std::find(link["flags"].begin(), link["flags"].end(), flag) != link["flags"].end();
}

// Whether a mount is still attached below the tree (an unmount that failed): then nothing is
// removed, so that no deletion reaches into what is mounted there.
bool holdsAMount(const std::filesystem::path& tree) {
    struct stat top{};
    if (::stat(tree.c_str(), &top) != 0) return false;
    for (const char* below : {"sys", "proc"}) {
        struct stat at{};
        if (::stat((tree / below).c_str(), &at) == 0 && at.st_dev != top.st_dev) return true;
    }
    return false;
}

// The backends of one root sharing one facts source opened inside a namespace of the test's own,
// reading a root whose sys is a sysfs mounted from inside that namespace (so /sys/class/net lists
// its links) and whose etc holds a resolv.conf of the test's.
class SourcesNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ns_.create()) GTEST_SKIP() << "this machine refuses to create network namespaces";
        root_ = std::filesystem::path(::testing::TempDir()) / ns_.name();
        std::filesystem::create_directories(root_ / "sys");
        std::filesystem::create_directories(root_ / "etc");
        std::ofstream(root_ / "etc/resolv.conf") << "# test\nnameserver 10.1.0.53\nsearch test.example\n";
        ASSERT_TRUE(ns_.inside([&] {
            mounted_ = ::mount("sysfs", (root_ / "sys").c_str(), "sysfs", 0, nullptr) == 0;
            facts_ = net::NetlinkFacts::open(root_.string());
        }));
        if (!mounted_) GTEST_SKIP() << "this machine refuses to mount a namespace's sysfs";
        ASSERT_TRUE(facts_);
        config_ = std::make_unique<lb::LinuxSystemConfiguration>(root_.string(), nullptr, facts_);
        registry_ = std::make_unique<lb::LinuxIORegistry>(root_.string(), nullptr, facts_);
        kernel_ = std::make_unique<lb::LinuxKernel>(root_.string(), nullptr, facts_);
        useConfig_.emplace(*config_);
        useRegistry_.emplace(*registry_);
    }
    void TearDown() override {
        useRegistry_.reset();
        useConfig_.reset();
        config_.reset();
        registry_.reset();
        kernel_.reset();
        facts_.reset();
        if (mounted_) ::umount2((root_ / "sys").c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!root_.empty() && !holdsAMount(root_)) std::filesystem::remove_all(root_, ignored);
    }

    // Service of an interface name, null when none.
    std::shared_ptr<KZSCNetworkService> service(const std::vector<std::shared_ptr<KZSCNetworkService>>& all,
                                                const std::string& name) {
        for (const auto& s : all)
            if (s->interface() && s->interface()->name() == name) return s;
        return nullptr;
    }

    kz::test::TestNetns ns_{"kzsrc"};
    std::filesystem::path root_;
    bool mounted_ = false;
    std::shared_ptr<net::NetlinkFacts> facts_;
    std::unique_ptr<lb::LinuxSystemConfiguration> config_;
    std::unique_ptr<lb::LinuxIORegistry> registry_;
    std::unique_ptr<lb::LinuxKernel> kernel_;
    std::optional<p::ScopedOverride<p::SystemConfiguration>> useConfig_;
    std::optional<p::ScopedOverride<p::IORegistry>> useRegistry_;
};

}  // namespace

TEST_F(SourcesNetns, StoreServicesAndRegistryMatchIp) {
    ASSERT_TRUE(ns_.ip("link add va type veth peer name vb"));
    ASSERT_TRUE(ns_.ip("link add vc type veth peer name vd"));
    ASSERT_TRUE(ns_.ip("link add br0 type bridge"));
    ASSERT_TRUE(ns_.ip("link set vb master br0"));
    const bool vlan = ns_.ip("link add link va name va.10 type vlan id 10");  // needs 8021q
    ASSERT_TRUE(ns_.ip("link set lo up") && ns_.ip("link set va up") && ns_.ip("link set vb up") &&
                ns_.ip("link set br0 up") && ns_.ip("link set vc up"));
    ASSERT_TRUE(ns_.ip("addr add 10.1.0.2/24 brd + dev va"));
    ASSERT_TRUE(ns_.ip("addr add 10.1.0.4/24 dev va label va:1"));
    ASSERT_TRUE(ns_.ip("addr add 2001:db8::2/64 dev va nodad"));
    ASSERT_TRUE(ns_.ip("addr add 10.2.0.3/24 dev vc valid_lft 300 preferred_lft 200"));
    ASSERT_TRUE(ns_.ip("route add default via 10.1.0.1 dev va"));

    const json links = ns_.ipJson("link");
    const json addrs = ns_.ipJson("addr");
    const json routes = ns_.ipJson("route show default");
    ASSERT_TRUE(links.is_array() && addrs.is_array() && routes.is_array() && routes.size() == 1);

    // One service per non-loopback link, in index order, every one enabled (down ones too).
    const auto services = KZSCNetworkServiceFactory::networkServices();
    std::vector<std::string> expectedNames, names;
    for (const auto& l : links)
        if (l["ifname"] != "lo") expectedNames.push_back(l["ifname"]);
    for (const auto& s : services) names.push_back(*s->interface()->name());
    EXPECT_EQ(names, expectedNames);
    for (const auto& l : links) {
        if (l["ifname"] == "lo") continue;
        auto s = service(services, l["ifname"]);
        ASSERT_TRUE(s) << l["ifname"];
        EXPECT_TRUE(s->enabled()) << l["ifname"];
        EXPECT_EQ(s->interface()->hardwareAddress(), l["address"].get<std::string>()) << l["ifname"];
        if (l.contains("max_mtu")) {
            EXPECT_EQ(s->interface()->maximalTransferUnit(), l["max_mtu"].get<int>()) << l["ifname"];
        }
    }
    EXPECT_EQ(*service(services, "br0")->interface()->type(), "Bridge");
    EXPECT_EQ(*service(services, "va")->interface()->type(), "Ethernet");
    if (vlan) {
        EXPECT_EQ(*service(services, "va.10")->interface()->type(), "VLAN");
    }

    // Per interface, the addresses `ip -j addr` lists, in its order, aliases included.
    KZSCDynamicStore store;
    for (const auto& l : addrs) {
        std::vector<std::string> v4;
        for (const auto& a : l["addr_info"])
            if (a["family"] == "inet") v4.push_back(a["local"]);
        const auto state = store.networkInterfaceIPv4StateForInterfaceName(l["ifname"].get<std::string>());
        EXPECT_EQ(texts(state.valueForKey("Addresses")), v4) << l["ifname"];
    }
    EXPECT_EQ(texts(store.networkInterfaceIPv4StateForInterfaceName("va").valueForKey("BroadcastAddresses")),
              (std::vector<std::string>{"10.1.0.255", ""}));  // va:1 was added without one

    const std::string va = *service(services, "va")->serviceId();
    const std::string vc = *service(services, "vc")->serviceId();
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(store.networkServiceIPv4SetupForServiceId(va), "ConfigMethod"), "Manual");
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(store.networkServiceIPv4SetupForServiceId(vc), "ConfigMethod"), "DHCP");
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(store.networkServiceIPv6SetupForServiceId(va), "ConfigMethod"), "Manual");
    const auto state = store.networkServiceIPv4StateForServiceId(va);
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(state, "Router"), routes[0]["gateway"].get<std::string>());
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(store.networkGlobalIPv4State(), "PrimaryInterface"),
              routes[0]["dev"].get<std::string>());
    EXPECT_EQ(texts(store.networkServiceDNSStateForServiceId(va).valueForKey("ServerAddresses")),
              std::vector<std::string>{"10.1.0.53"});
    EXPECT_TRUE(store.networkServiceDNSStateForServiceId(vc).isAbsent());

    // The registry: every link, virtual ones named by their kind, active as carrier and up say.
    const auto hardware = KZIONetworkInterfaceFactory::hardwareInterfaces();
    std::map<std::string, std::shared_ptr<KZIONetworkInterfaceImpl>> byName;
    for (const auto& h : hardware) byName[*h->name()] = h;
    EXPECT_EQ(byName.size(), links.size());
    for (const auto& l : links) {
        const std::string name = l["ifname"];
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_FALSE(byName[name]->builtin()) << name;
        EXPECT_EQ(byName[name]->linkActive(), hasFlag(l, "UP") && hasFlag(l, "LOWER_UP")) << name;
        if (l.contains("linkinfo")) {
            EXPECT_EQ(byName[name]->hardwareModel(), l["linkinfo"]["info_kind"].get<std::string>()) << name;
        }
    }
    EXPECT_EQ(registry_->outstandingHandles(), 0u);

    // A link taken down: its service still enabled and listed, its link and registry entry inactive.
    ASSERT_TRUE(ns_.ip("link set vc down"));
    EXPECT_TRUE(service(KZSCNetworkServiceFactory::networkServices(), "vc")->enabled());
    EXPECT_NE(service(KZSCNetworkServiceFactory::enabledNetworkServices(), "vc"), nullptr);
    EXPECT_FALSE(kz::boolValueForDynamicStoreKey(store.networkInterfaceLinkStateForInterfaceName("vc"), "Active"));
    EXPECT_FALSE(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("vc")->linkActive());
    EXPECT_FALSE(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("vd")->linkActive());  // its peer lost carrier
    EXPECT_EQ(registry_->outstandingHandles(), 0u);
}

// Every read sees the system as it is at that moment: no sleep between the change and the read.
// Policy routing, as VPNs and multi-homed hosts set it up: a rule sends everything to table 100,
// so the router and primary interface are those of table 100's default route, whatever the main
// table holds; a rule change is seen by the next read.
TEST_F(SourcesNetns, RouterFollowsPolicyRouting) {
    ASSERT_TRUE(ns_.ip("link add va type veth peer name vb") && ns_.ip("link add vc type veth peer name vd"));
    ASSERT_TRUE(ns_.ip("link set va up") && ns_.ip("link set vb up") && ns_.ip("link set vc up") &&
                ns_.ip("link set vd up"));
    ASSERT_TRUE(ns_.ip("addr add 10.1.0.2/24 dev va") && ns_.ip("addr add 10.2.0.2/24 dev vc"));
    ASSERT_TRUE(ns_.ip("addr add 2001:db8:2::2/64 dev vc nodad"));
    ASSERT_TRUE(ns_.ip("route add default via 10.2.0.1 dev vc table 100"));
    ASSERT_TRUE(ns_.ip("-6 route add default via 2001:db8:2::1 dev vc table 100"));
    ASSERT_TRUE(ns_.ip("rule add from all lookup 100 priority 100"));
    ASSERT_TRUE(ns_.ip("-6 rule add from all lookup 100 priority 100"));

    KZSCDynamicStore store;
    auto router = [&](const char* name) {
        const auto s = service(KZSCNetworkServiceFactory::networkServices(), name);
        return s ? kz::stringValueForDynamicStoreKey(store.networkServiceIPv4StateForServiceId(*s->serviceId()), "Router")
                 : std::string("(no service)");
    };
    const auto global4 = [&](const char* key) { return kz::stringValueForDynamicStoreKey(store.networkGlobalIPv4State(), key); };
    const auto global6 = [&](const char* key) { return kz::stringValueForDynamicStoreKey(store.networkGlobalIPv6State(), key); };
    // The default route lives only in table 100.
    EXPECT_EQ(global4("PrimaryInterface"), "vc");
    EXPECT_EQ(global4("Router"), "10.2.0.1");
    EXPECT_EQ(router("vc"), "10.2.0.1");
    EXPECT_EQ(global6("PrimaryInterface"), "vc");
    EXPECT_EQ(global6("Router"), "2001:db8:2::1");

    // A main-table default route does not win over the rule that comes first.
    ASSERT_TRUE(ns_.ip("route add default via 10.1.0.1 dev va"));
    EXPECT_EQ(global4("PrimaryInterface"), "vc");
    EXPECT_EQ(global4("Router"), "10.2.0.1");

    // The rule removed: the main table decides again.
    ASSERT_TRUE(ns_.ip("rule del from all lookup 100 priority 100"));
    EXPECT_EQ(global4("PrimaryInterface"), "va");
    EXPECT_EQ(global4("Router"), "10.1.0.1");
    EXPECT_EQ(router("va"), "10.1.0.1");
}

TEST_F(SourcesNetns, ChangesAreSeenByTheNextRead) {
    ASSERT_TRUE(ns_.ip("link add dummy0 type veth peer name peer0") && ns_.ip("link set dummy0 up"));
    KZSCDynamicStore store;
    EXPECT_TRUE(store.networkInterfaceIPv4StateForInterfaceName("dummy0").isAbsent());
    for (int i = 1; i <= 20; ++i) {
        const std::string address = "10.7.0." + std::to_string(i);
        ASSERT_TRUE(ns_.ip("addr add " + address + "/24 dev dummy0"));
        const auto found = texts(store.networkInterfaceIPv4StateForInterfaceName("dummy0").valueForKey("Addresses"));
        ASSERT_NE(std::find(found.begin(), found.end(), address), found.end()) << "round " << i;
    }
    ASSERT_TRUE(ns_.ip("link set dummy0 name renamed0"));
    EXPECT_TRUE(store.networkInterfaceLinkStateForInterfaceName("dummy0").isAbsent());
    EXPECT_FALSE(store.networkInterfaceLinkStateForInterfaceName("renamed0").isAbsent());
    EXPECT_EQ(*KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("renamed0")->name(), "renamed0");
    ASSERT_TRUE(ns_.ip("link del renamed0"));
    EXPECT_TRUE(KZSCNetworkServiceFactory::networkServices().empty());  // the peer went with it
    EXPECT_EQ(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("renamed0"), nullptr);
}

// One change costs one refresh of the shared facts (three dumps) whichever backend reads first,
// and the store, the registry and the counters then all tell of the same links. The namespace is
// kept quiet (no IPv6, links down) so that no notification but the test's own arrives.
TEST_F(SourcesNetns, OneChangeCostsOneDumpSetForEveryBackend) {
    ASSERT_EQ(std::system(("ip netns exec " + ns_.name() + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 "
                           "net.ipv6.conf.default.disable_ipv6=1 >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(ns_.ip("link add qa type veth peer name qb"));
    const auto names = [&] {
        std::vector<std::string> store, registry, counters;
        for (const auto& service : config_->model()->services) store.push_back(service->interface->bsdName);
        for (const auto& entry : registry_->model()->entries)
            if (entry.className == "IONetworkInterface") registry.push_back(*entry.properties.valueForKey("BSD Name").asString());
        std::vector<p::InterfaceCounters> links;
        EXPECT_EQ(kernel_->interface_counters(&links), 0);
        for (const auto& l : links) counters.push_back(l.name);
        std::vector<std::vector<std::string>> all{store, registry, counters};
        for (auto& list : all) {  // loopback has no service; the others list it
            std::erase(list, "lo");
            std::sort(list.begin(), list.end());
        }
        return all;
    };
    const auto same = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return std::vector<std::vector<std::string>>{names, names, names};
    };
    EXPECT_EQ(names(), same({"qa", "qb"}));

    for (const char* change : {"addr add 10.9.0.1/24 dev qa", "link set qa name qc"}) {
        SCOPED_TRACE(change);
        const std::uint64_t before = facts_->snapshotDumps();
        ASSERT_TRUE(ns_.ip(change));
        const auto told = names();
        // One refresh for all three backends, from the notifications: the address its link's
        // two filtered dumps; the rename the links and routes once and that link's addresses
        // (their labels follow the name).
        EXPECT_GE(facts_->snapshotDumps() - before, 1u);
        EXPECT_LE(facts_->snapshotDumps() - before, 4u);
        EXPECT_EQ(told, same({"qb", std::string(change).find("name") != std::string::npos ? "qc" : "qa"}));
    }
    const auto state = KZSCDynamicStore().networkInterfaceIPv4StateForInterfaceName("qc");
    EXPECT_EQ(texts(state.valueForKey("Addresses")), std::vector<std::string>{"10.9.0.1"});
}

TEST(NetworkSourcesLive, EveryNonLoopbackLinkHasOneService) {
    lb::LinuxSystemConfiguration backend;
    p::ScopedOverride<p::SystemConfiguration> use(backend);
    const auto ipLinks = [] {
        std::multiset<std::string> names;
        const json links = json::parse(kz::test::commandOutput("ip -j link"), nullptr, false);
        if (!links.is_array()) return std::optional<std::multiset<std::string>>();
        for (const auto& l : links)
            if (l["ifname"] != "lo") names.insert(l["ifname"].get<std::string>());
        return std::optional(names);
    };
    // The host's links may change at any moment (a container started, a VPN up): a listing counts
    // only when `ip` saw the same links just before and just after it.
    std::multiset<std::string> listed;
    std::set<std::string> ids;
    bool settled = false;
    for (int tries = 0; tries < 20 && !settled; ++tries) {
        const auto before = ipLinks();
        ASSERT_TRUE(before);
        listed.clear();
        ids.clear();
        for (const auto& s : KZSCNetworkServiceFactory::networkServices()) {
            listed.insert(*s->interface()->name());
            ids.insert(*s->serviceId());
        }
        const auto after = ipLinks();
        ASSERT_TRUE(after);
        if (*before != *after) continue;
        settled = true;
        EXPECT_EQ(listed, *before);
    }
    if (!settled) GTEST_SKIP() << "this machine's links kept changing through 20 readings";
    EXPECT_EQ(ids.size(), listed.size());
}

TEST(NetworkSourcesLive, Eth0IsTheDeviceLspciNames) {
    std::error_code error;
    auto at = std::filesystem::canonical("/sys/class/net/eth0/device", error);
    if (error) GTEST_SKIP() << "this machine has no eth0 with a device";
    // The PCI function at or above the device (a virtio NIC sits on one).
    while (!at.empty() && at != at.root_path() &&
           !(std::filesystem::exists(at / "vendor") && std::filesystem::exists(at / "class") &&
             std::filesystem::canonical(at / "subsystem", error).filename() == "pci"))
        at = at.parent_path();
    if (at.empty() || at == at.root_path()) GTEST_SKIP() << "eth0 has no PCI device";
    const std::string line = kz::test::commandOutput("lspci -nn -s " + at.filename().string());
    // "00:03.0 Ethernet controller [0200]: Red Hat, Inc. Virtio 1.0 network device [1af4:1041] (rev 01)"
    const auto start = line.find("]: ");
    const auto end = line.rfind(" [");
    if (start == std::string::npos || end == std::string::npos || end <= start) GTEST_SKIP() << "lspci gave: " << line;
    const std::string named = line.substr(start + 3, end - start - 3);
    if (named.find('[') == 0 || named.find("Device ") == 0) GTEST_SKIP() << "lspci has no name for it: " << line;

    lb::LinuxIORegistry backend;
    p::ScopedOverride<p::IORegistry> use(backend);
    const auto eth0 = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("eth0");
    ASSERT_TRUE(eth0);
    EXPECT_TRUE(eth0->builtin());
    EXPECT_EQ(eth0->hardwareModel(), named);
    EXPECT_EQ(backend.outstandingHandles(), 0u);
}

// A process that joined a namespace (setns(), `nsenter --net`) keeps the /sys it had: its
// /sys/class/net lists the host's links. The registry still lists every link of the namespace
// with what netlink says (carrier, type), and never takes a host link's facts for a namespace
// link that has the same name and index.
TEST(JoinedNamespaceLive, RegistryListsTheNamespacesLinksWithTheHostsSys) {
    kz::test::TestNetns ns{"kzjoin"};
    if (!ns.create()) GTEST_SKIP() << "this machine refuses to create network namespaces";
    // A host link other than lo, copied by name and index into the namespace (made first, so
    // the index is free there).
    std::string hostName;
    std::string hostIndex;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path() / "ifindex");
        std::string index;
        if (name == "lo" || !(in >> index) || index == "1") continue;
        hostName = name, hostIndex = index;
        break;
    }
    if (!hostName.empty()) {
        ASSERT_TRUE(ns.ip("link add " + hostName + " index " + hostIndex + " type veth peer name kzpeer"));
    }
    ASSERT_TRUE(ns.ip("link add kzva type veth peer name kzvb"));
    ASSERT_TRUE(ns.ip("link set kzva up") && ns.ip("link set kzvb up"));
    ASSERT_TRUE(!std::filesystem::exists("/sys/class/net/kzva"));  // /sys is the host's

    std::shared_ptr<net::NetlinkFacts> facts;
    ASSERT_TRUE(ns.inside([&] { facts = net::NetlinkFacts::open("/"); }));
    ASSERT_TRUE(facts);
    lb::LinuxIORegistry registry("/", nullptr, facts);
    p::ScopedOverride<p::IORegistry> use(registry);

    const json links = ns.ipJson("link");
    ASSERT_TRUE(links.is_array());
    std::map<std::string, std::shared_ptr<KZIONetworkInterfaceImpl>> byName;
    for (const auto& h : KZIONetworkInterfaceFactory::hardwareInterfaces()) byName[*h->name()] = h;
    EXPECT_EQ(byName.size(), links.size());
    for (const auto& l : links) {
        const std::string name = l["ifname"];
        if (name == "lo") continue;
        ASSERT_TRUE(byName.count(name)) << name;
        const auto& h = byName[name];
        EXPECT_FALSE(h->builtin()) << name;
        EXPECT_EQ(h->linkActive(), hasFlag(l, "UP") && hasFlag(l, "LOWER_UP")) << name;
        EXPECT_EQ(h->linkSpeed(), 0) << name;
        EXPECT_EQ(h->hardwareModel(), std::optional<std::string>("veth")) << name;
    }
    EXPECT_TRUE(byName.count("kzva") && byName["kzva"]->linkActive());
    EXPECT_EQ(registry.outstandingHandles(), 0u);
}

// systemd-resolved's link files number the links of the initial namespace: inside the test's
// namespace, a file under the index of its link va is the host's, and va's service takes
// resolv.conf's servers instead. From the test's home thread, in PID 1's namespace, the same
// file is taken.
TEST_F(SourcesNetns, HostLinkFilesAreNotUsedInsideTheNamespace) {
    ASSERT_TRUE(ns_.ip("link add va type veth peer name vb") && ns_.ip("link set va up") && ns_.ip("link set vb up"));
    ASSERT_TRUE(ns_.ip("addr add 10.1.0.2/24 dev va") && ns_.ip("route add default via 10.1.0.1 dev va"));
    const json links = ns_.ipJson("link show va");
    ASSERT_TRUE(links.is_array() && links.size() == 1);
    const int index = links[0]["ifindex"];
    std::filesystem::create_directories(root_ / "run/systemd/resolve/netif");
    std::ofstream(root_ / "run/systemd/resolve/netif" / std::to_string(index)) << "DNS=192.0.2.99\nDOMAINS=host.example\n";
    // The live namespaces under the tree's proc: a bind mount of this machine's /proc, since a
    // tree's reads never follow a link out of it. Unmounted before the tree is removed.
    std::filesystem::create_directories(root_ / "proc");
    if (::mount("/proc", (root_ / "proc").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "this machine refuses to bind-mount /proc";
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() {
            if (::umount2(at.c_str(), MNT_DETACH) == 0) std::filesystem::remove(at);
        }
    } unmount{root_ / "proc"};

    auto dnsServers = [&] {
        const auto model = config_->model();
        EXPECT_TRUE(model);
        if (!model) return std::vector<std::string>{};
        for (const auto& [key, value] : model->entries())
            if (key.rfind("State:/Network/Service/", 0) == 0 && key.ends_with("/DNS"))
                return texts(value.valueForKey("ServerAddresses"));
        return std::vector<std::string>{};
    };
    std::vector<std::string> inside;
    bool describedInside = true;
    ASSERT_TRUE(ns_.inside([&] {
        inside = dnsServers();
        describedInside = net::ResolverFacts(lb::RootDir(root_.string())).linkFilesDescribeThisNamespace();
    }));
    EXPECT_FALSE(describedInside);
    EXPECT_EQ(inside, std::vector<std::string>{"10.1.0.53"});

    // At home, when it shares PID 1's namespace, the same file is taken.
    struct stat ours{}, initial{};
    if (::stat("/proc/thread-self/net/dev", &ours) != 0 || ::stat("/proc/1/net/dev", &initial) != 0 ||
        ours.st_ino != initial.st_ino)
        GTEST_SKIP() << "the test does not run in PID 1's network namespace";
    const lb::RootDir root(root_.string());
    net::ResolverFacts home(root);
    EXPECT_TRUE(home.linkFilesDescribeThisNamespace());
    EXPECT_TRUE(home.linkDns()->contains(index));
}
