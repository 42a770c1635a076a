// The store, preferences and registry models as functions of recorded network facts, and the
// backends answering the library's classes from them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <optional>

#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "network/sources/KZSCDynamicStore.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "platform/Platform.h"
#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/ioregistry/RegistryModel.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "platform/linux/systemconfiguration/StoreModel.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace sc = lb::sc;
namespace ioreg = lb::ioreg;
namespace p = kz::platform;
using kz::PropertyListValue;

namespace {

std::string ip4(const char* text) {
    // Sized before the call, because inet_pton writes straight into the string's buffer. The
    // length of 4 matters afterwards too: address() and defaultVia() read the family from it.
    std::string out(4, '\0');
    ::inet_pton(AF_INET, text, out.data());
    return out;
}
// The IPv6 counterpart of ip4(): 16 bytes, so a caller passing its result to address() or
// defaultVia() gets AF_INET6 without naming a family. A scope such as "%eth0" has no place in
// these bytes.
std::string ip6(const char* text) {
    std::string out(16, '\0');
    ::inet_pton(AF_INET6, text, out.data());
    return out;
}
// The length is given because the bytes contain zeros: built from the literal alone, the string
// would stop after 0x02 and hold one byte instead of six.
const std::string kMac("\x02\x00\x00\x00\x00\x01", 6);
// Starts with a zero byte, so without the explicit 6 this would be an empty string. It differs
// from kMac so that a test can tell whether a value came from the current or the permanent
// address.
const std::string kPerm("\x00\x1b\x21\x0a\x0b\x0c", 6);

// A link as the kernel would dump it: by default an Ethernet one, up and with carrier, whose empty
// kind stands for real hardware. No permanent address, carrier or sysfs facts are set here; tests
// that need them add them. All links made here share kMac, so nothing that must differ between two
// of them can rest on that address.
net::Link link(std::int32_t index, std::string name, std::uint32_t flags = IFF_UP | IFF_LOWER_UP,
               std::string kind = "", std::uint16_t arp = ARPHRD_ETHER) {
    net::Link l;
    l.index = index;
    l.name = std::move(name);
    l.flags = flags;
    l.kind = std::move(kind);
    l.arpType = arp;
    l.mtu = 1500;
    // These two limits come back as the minimal and maximal transfer unit in
    // BackendAnswersTheLibraryAndFollowsTheFacts; a change here has to be made there as well.
    l.minMtu = 68;
    l.maxMtu = 9000;
    l.address = kMac;
    return l;
}

// An address of either family, told by the number of bytes. With permanent false it gets no
// IFA_F_PERMANENT and a lifetime of 300 seconds, which the store model reads as leased: "DHCP" for
// IPv4, "Automatic" for IPv6. Label, broadcast and protocol stay unset for the caller to fill in.
net::Address address(std::int32_t index, std::string bytes, std::uint8_t prefix, bool permanent = true) {
    net::Address a;
    // Read before the move below: once bytes has been moved from, its size no longer tells the
    // family.
    a.family = bytes.size() == 4 ? AF_INET : AF_INET6;
    a.index = index;
    a.address = std::move(bytes);
    a.prefixLength = prefix;
    a.flags = permanent ? IFA_F_PERMANENT : 0;
    a.validLifetime = permanent ? net::Address::kForever : 300;
    return a;
}

// A main-table unicast route without a destination, which makes it a default route. The family
// follows the gateway's length, so ip4() and ip6() results both fit.
net::Route defaultVia(std::string gateway, std::int32_t index, std::uint32_t metric = 100) {
    net::Route r;
    // Must come before the gateway is moved into the next hop, since the size is taken from it.
    r.family = gateway.size() == 4 ? AF_INET : AF_INET6;
    r.table = RT_TABLE_MAIN;
    r.type = RTN_UNICAST;
    r.priority = metric;
    r.nextHops.push_back({std::move(gateway), index});
    return r;
}

// Keeps a place for an element that is not a string instead of dropping it, so that a list with a
// wrong element fails the comparison rather than passing as a shorter one.
std::vector<std::string> texts(const PropertyListValue& list) {
    std::vector<std::string> out;
    for (const auto& e : list.elements()) out.push_back(e.asString() ? *e.asString() : "<not a string>");
    return out;
}

// The keys in the order entries() yields them; comparing the result with a vector therefore checks
// the order as well as the set of keys.
std::vector<std::string> keysOf(const sc::StoreModel& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m.entries()) out.push_back(k);
    return out;
}

// A home machine: lo, eth0 (hardware, DHCP plus a manual alias, SLAAC IPv6, default routes),
// br0 (bridge, down, no addresses), wlan0 (wireless, associated).
sc::StoreFacts homeFacts() {
    // The snapshot is handed out through a shared pointer. Tests that vary it make a copy first
    // and put the copy into the facts, so a model or recording made from the earlier one is not
    // changed underneath.
    auto s = std::make_shared<net::Snapshot>();
    s->links.push_back(link(1, "lo", IFF_UP | IFF_LOOPBACK | IFF_LOWER_UP, "", ARPHRD_LOOPBACK));
    auto eth0 = link(2, "eth0");
    // Here the permanent address differs from the current one (kMac): the service id comes from
    // the permanent one, while the interface's hardware address shows the current one.
    eth0.permanentAddress = kPerm;
    s->links.push_back(eth0);
    s->links.push_back(link(3, "br0", 0, "bridge"));
    s->links.push_back(link(4, "wlan0", IFF_UP));
    s->addresses.push_back(address(1, ip4("127.0.0.1"), 8));
    // The finite lifetime is what makes this the leased address. It stands first, so it also comes
    // first in the Addresses lists.
    auto dhcp = address(2, ip4("192.168.1.20"), 24, false);
    dhcp.broadcast = ip4("192.168.1.255");
    s->addresses.push_back(dhcp);
    // Left without a broadcast address, which has to appear as "" in the second place of eth0's
    // broadcast list. Its prefix of 8 against the 24 of the first address also shows whether masks
    // stay paired with their addresses.
    auto alias = address(2, ip4("10.0.0.5"), 8);
    alias.label = "eth0:1";
    s->addresses.push_back(alias);
    auto slaac = address(2, ip6("2001:db8::20"), 64, false);
    slaac.protocol = 2;  // from a router advertisement
    s->addresses.push_back(slaac);
    s->addresses.push_back(address(2, ip6("fe80::1"), 64));
    // Both default routes leave through link 2, so eth0 is the primary interface for IPv4 and IPv6
    // and its service takes the resolver's servers.
    s->routes.push_back(defaultVia(ip4("192.168.1.1"), 2));
    s->routes.push_back(defaultVia(ip6("fe80::99"), 2));
    sc::StoreFacts f;
    f.snapshot = s;
    net::SysfsInterface sys;
    sys.speedMbps = 1000;
    sys.duplex = lb::parsers::Duplex::full;
    // The maps of these facts are keyed by the kernel's link index, not by the position in links:
    // eth0 is at position 1 but has index 2.
    f.sysfs[2] = sys;
    net::SysfsInterface wsys;
    wsys.wireless = true;
    f.sysfs[4] = wsys;
    net::Wireless w;
    w.index = 4;
    w.ssid = "Home";
    f.wireless[4] = w;
    // The second server carries its scope after "%". It is kept as text, and the DNS entity has to
    // hand it on unchanged.
    f.resolver.nameservers = {"192.168.1.1", "fe80::1%eth0"};
    f.resolver.search = {"home.example"};
    return f;
}

}  // namespace

// Pins the whole key list and its order, then the values behind the keys, for one machine that has
// a leased, a bridged and a wireless link.
TEST(StoreModel, EveryKeyOfAHomeMachine) {
    const sc::StoreFacts facts = homeFacts();
    const auto m = sc::buildStoreModel(facts);
    ASSERT_EQ(m->services.size(), 3u);  // lo has none
    // Service ids are computed from the links, so they are read from the model and spliced into
    // the expected keys. Services follow the order of the links with lo left out: position 0 is
    // eth0, 1 is br0, 2 is wlan0.
    const std::string eth = m->services[0]->serviceID, br = m->services[1]->serviceID, wl = m->services[2]->serviceID;
    EXPECT_EQ(m->services[0]->interface->bsdName, "eth0");
    // Services come first, then interfaces, then the global keys. br0 and wlan0 have no addresses,
    // so they get their two Setup keys but no IPv4, IPv6 or DNS entity; lo has no service but does
    // have interface keys. An entity without content is left out, not stored empty.
    const std::vector<std::string> expected{
        "Setup:/Network/Service/" + eth, "Setup:/Network/Service/" + eth + "/Interface",
        "Setup:/Network/Service/" + eth + "/IPv4", "Setup:/Network/Service/" + eth + "/IPv6",
        "State:/Network/Service/" + eth + "/IPv4", "State:/Network/Service/" + eth + "/IPv6",
        "State:/Network/Service/" + eth + "/DNS",
        "Setup:/Network/Service/" + br, "Setup:/Network/Service/" + br + "/Interface",
        "Setup:/Network/Service/" + wl, "Setup:/Network/Service/" + wl + "/Interface",
        "State:/Network/Interface/lo/IPv4", "State:/Network/Interface/lo/Link",
        "State:/Network/Interface/eth0/IPv4", "State:/Network/Interface/eth0/IPv6", "State:/Network/Interface/eth0/Link",
        "State:/Network/Interface/br0/Link",
        "State:/Network/Interface/wlan0/Link", "State:/Network/Interface/wlan0/AirPort",
        "State:/Network/Interface", "Setup:/Network/Global/IPv4", "State:/Network/Global/IPv4",
        "State:/Network/Global/IPv6", "State:/Network/Global/DNS"};
    EXPECT_EQ(keysOf(*m), expected);

    // A missing key gives a default-constructed value instead of a null pointer to dereference, so
    // a comparison on it fails as an ordinary expectation.
    auto at = [&](const std::string& key) { return m->find(key) ? *m->find(key) : PropertyListValue(); };
    const auto ipv4 = at("State:/Network/Service/" + eth + "/IPv4");
    EXPECT_EQ(texts(ipv4.valueForKey("Addresses")), (std::vector<std::string>{"192.168.1.20", "10.0.0.5"}));
    EXPECT_EQ(texts(ipv4.valueForKey("SubnetMasks")), (std::vector<std::string>{"255.255.255.0", "255.0.0.0"}));
    EXPECT_EQ(*ipv4.valueForKey("Router").asString(), "192.168.1.1");
    EXPECT_EQ(*ipv4.valueForKey(p::kPropNetworkSignature).asString(), "IPv4.Router=192.168.1.1");
    EXPECT_EQ(texts(at("State:/Network/Interface/eth0/IPv4").valueForKey("BroadcastAddresses")),
              (std::vector<std::string>{"192.168.1.255", ""}));  // the alias has none
    // The link-local address is listed beside the global one, in snapshot order, and the router is
    // link-local too, as the IPv6 default route names it.
    const auto ipv6 = at("State:/Network/Service/" + eth + "/IPv6");
    EXPECT_EQ(texts(ipv6.valueForKey("Addresses")), (std::vector<std::string>{"2001:db8::20", "fe80::1"}));
    EXPECT_EQ(ipv6.valueForKey("PrefixLength").at(0).asNumber()->int64Value(), 64);
    EXPECT_EQ(*ipv6.valueForKey("Router").asString(), "fe80::99");
    // The leased address decides the method even though the alias beside it is permanent.
    EXPECT_EQ(*at("Setup:/Network/Service/" + eth + "/IPv4").valueForKey("ConfigMethod").asString(), "DHCP");
    // Likewise for IPv6: the permanent fe80::1 does not turn the method into "Manual" or
    // "LinkLocal" while an address with a finite lifetime is there.
    EXPECT_EQ(*at("Setup:/Network/Service/" + eth + "/IPv6").valueForKey("ConfigMethod").asString(), "Automatic");
    const auto dns = at("State:/Network/Service/" + eth + "/DNS");
    EXPECT_EQ(texts(dns.valueForKey("ServerAddresses")), (std::vector<std::string>{"192.168.1.1", "fe80::1%eth0"}));
    EXPECT_EQ(*dns.valueForKey("DomainName").asString(), "home.example");
    // The global DNS entity equals the one of the primary service, eth0's; a difference would give
    // readers of the two keys different servers.
    EXPECT_EQ(at("State:/Network/Global/DNS"), dns);

    const auto setupInterface = at("Setup:/Network/Service/" + eth + "/Interface");
    EXPECT_EQ(*setupInterface.valueForKey("DeviceName").asString(), "eth0");
    EXPECT_EQ(*setupInterface.valueForKey("Type").asString(), "Ethernet");
    // The primary service is given by its id, not by interface name, so it can be spliced into a
    // service key.
    EXPECT_EQ(*at("State:/Network/Global/IPv4").valueForKey("PrimaryService").asString(), eth);
    EXPECT_EQ(texts(at("State:/Network/Interface").valueForKey("Interfaces")),
              (std::vector<std::string>{"lo", "eth0", "br0", "wlan0"}));
    // eth0 has IFF_UP and IFF_LOWER_UP, br0 has no flags at all. The Link entity exists for both;
    // its value, not its presence, tells the state.
    EXPECT_EQ(at("State:/Network/Interface/eth0/Link").valueForKey("Active"), PropertyListValue::boolean(true));
    EXPECT_EQ(at("State:/Network/Interface/br0/Link").valueForKey("Active"), PropertyListValue::boolean(false));
    const auto airport = at("State:/Network/Interface/wlan0/AirPort");
    EXPECT_EQ(airport.valueForKey("Power Status").asNumber()->int64Value(), 1);
    EXPECT_EQ(*airport.valueForKey("SSID_STR").asString(), "Home");

    const auto& e = *m->services[0];
    EXPECT_TRUE(e.enabled);
    EXPECT_TRUE(m->services[1]->enabled);  // br0 is down: listed all the same, its link inactive
    EXPECT_EQ(e.name, "Ethernet (eth0)");
    EXPECT_EQ(m->services[2]->name, "Wi-Fi (wlan0)");
    // wlan0 has the same ARP type and empty kind as eth0; the wireless mark in its sysfs facts is
    // what makes it a Wi-Fi link.
    EXPECT_EQ(*m->services[2]->interface->type, "IEEE80211");
    // This is kMac written out, the address in use now, not kPerm.
    EXPECT_EQ(*e.interface->hardwareAddress, "02:00:00:00:00:01");
    // The sysfs speed of 1000 Mbit/s gives the subtype and the full duplex gives the single
    // option. Both sides are compared through their descriptions.
    EXPECT_EQ(e.interface->activeMedium.description(), PropertyListValue::dictionary({
        {"MediaSubType", PropertyListValue::string("1000baseT")},
        {"MediaOptions", PropertyListValue::array({PropertyListValue::string("full-duplex")})}}).description());
}

// Derives the ConfigMethod of each family from lifetimes, address scope and the protocol of the
// default route. Each case builds one link with its own addresses, so no state passes from one
// case to the next.
TEST(StoreModel, ConfigurationMethodsFollowHowAddressesCame) {
    struct Case {
        const char* what;
        std::vector<net::Address> addresses;
        bool dhcpRoute;
        // A null expected method means that the family must have no Setup entity at all, not one
        // with an empty method.
        const char* v4;
        const char* v6;
    };
    auto ll4 = address(2, ip4("169.254.3.4"), 16);
    auto dyn6 = address(2, ip6("2001:db8::5"), 64, false);
    const std::vector<Case> cases{
        {"permanent", {address(2, ip4("10.0.0.2"), 24), address(2, ip6("2001:db8::2"), 64)}, false, "Manual", "Manual"},
        {"finite lifetime", {address(2, ip4("10.0.0.2"), 24, false), dyn6}, false, "DHCP", "Automatic"},
        {"route from a DHCP client", {address(2, ip4("10.0.0.2"), 24)}, true, "DHCP", nullptr},
        {"only link-local", {ll4, address(2, ip6("fe80::2"), 64)}, false, "LinkLocal", "LinkLocal"},
        {"link-local beside manual", {ll4, address(2, ip4("10.0.0.2"), 24)}, false, "Manual", nullptr},
        {"no addresses", {}, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<net::Snapshot>();
        s->links.push_back(link(2, "eth0"));
        s->addresses = c.addresses;
        if (c.dhcpRoute) {
            net::Route r = defaultVia(ip4("10.0.0.1"), 2);
            // The route's protocol tells who installed it. This covers clients that set the
            // address without a lifetime, where the address itself looks like one set by hand.
            r.protocol = RTPROT_DHCP;
            s->routes.push_back(r);
        }
        sc::StoreFacts f;
        f.snapshot = s;
        const auto m = sc::buildStoreModel(f);
        const std::string id = m->services.at(0)->serviceID;
        // Both families are looked up in each case, so a case with IPv4 addresses alone also
        // proves that no IPv6 entity appears.
        for (auto [entity, want] : {std::pair{"IPv4", c.v4}, std::pair{"IPv6", c.v6}}) {
            const PropertyListValue* setup = m->find("Setup:/Network/Service/" + id + "/" + entity);
            if (want == nullptr) {
                EXPECT_EQ(setup, nullptr) << c.what << " " << entity;
            } else {
                // Stops the test here when the entity is missing, because the next line
                // dereferences the pointer.
                ASSERT_NE(setup, nullptr) << c.what << " " << entity;
                EXPECT_EQ(*setup->valueForKey("ConfigMethod").asString(), want) << c.what << " " << entity;
            }
        }
        // Without addresses the interface has no IPv4 state either, matching the missing Setup
        // entities.
        if (c.addresses.empty()) {
            EXPECT_EQ(m->find("State:/Network/Interface/eth0/IPv4"), nullptr);
        }
    }
}

// Maps link kind, ARP type and the wireless mark to an interface type. A loopback or CAN link has
// no type, which is told by nullopt and not by an empty string.
TEST(StoreModel, InterfaceTypesOfLinkKinds) {
    struct Case {
        const char* kind;
        std::uint16_t arp;
        bool wireless;
        std::optional<std::string_view> type;
    };
    // Bridge, bond and VLAN links carry the same ARP type as plain Ethernet, so their kind has to
    // decide. A veth has a kind too, yet counts as Ethernet. The PPP row has an empty kind, so
    // there the ARP type has to decide, and the wireless row differs from the first in the mark
    // alone.
    const std::vector<Case> cases{
        {"", ARPHRD_ETHER, false, "Ethernet"},      {"veth", ARPHRD_ETHER, false, "Ethernet"},
        {"", ARPHRD_ETHER, true, "IEEE80211"},      {"bridge", ARPHRD_ETHER, false, "Bridge"},
        {"bond", ARPHRD_ETHER, false, "Bond"},      {"vlan", ARPHRD_ETHER, false, "VLAN"},
        {"", ARPHRD_PPP, false, "PPP"},             {"sit", ARPHRD_SIT, false, "6to4"},
        {"ipip", ARPHRD_TUNNEL, false, "IPv4"},     {"gre", ARPHRD_IPGRE, false, "IPv4"},
        {"wireguard", ARPHRD_NONE, false, "IPv4"},  {"", ARPHRD_LOOPBACK, false, std::nullopt},
        {"vcan", ARPHRD_CAN, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sc::interfaceTypeForLink(link(2, "x", IFF_UP, c.kind, c.arp), c.wireless), c.type)
            << c.kind << " " << c.arp;
    }
}

// Turns a speed in Mbit/s and a duplex into a medium. An unknown speed and a speed of 0 both give
// an absent value, even with a known duplex, so a link without a speed does not claim a medium.
TEST(StoreModel, MediaOfSpeedsAndDuplex) {
    using lb::parsers::Duplex;
    EXPECT_TRUE(sc::mediumForSpeed(std::nullopt, Duplex::full).isAbsent());
    EXPECT_TRUE(sc::mediumForSpeed(0, Duplex::full).isAbsent());
    struct Case {
        std::uint64_t speed;
        std::optional<Duplex> duplex;
        const char* subtype;
        std::vector<std::string> options;
    };
    // The last two rows pass through different forms: 25000 becomes "25Gbase", while 1234, not a
    // whole number of gigabits, keeps its figure as "1234base". An unknown duplex gives an empty
    // option list and leaves the subtype as it is.
    for (const Case& c : std::vector<Case>{{10, Duplex::half, "10baseT/UTP", {"half-duplex"}},
                                           {100, Duplex::full, "100baseTX", {"full-duplex"}},
                                           {10000, std::nullopt, "10GbaseT", {}},
                                           {25000, Duplex::full, "25Gbase", {"full-duplex"}},
                                           {1234, Duplex::full, "1234base", {"full-duplex"}}}) {
        const auto m = sc::mediumForSpeed(c.speed, c.duplex);
        EXPECT_EQ(*m.valueForKey("MediaSubType").asString(), c.subtype);
        EXPECT_EQ(texts(m.valueForKey("MediaOptions")), c.options);
    }
}

// An id has to stay the same over restarts, renames and index changes, since it is part of the
// store's keys, and no two services of one model may share one.
TEST(StoreModel, ServiceIdsAreStableUpperCaseAndUnique) {
    auto a = link(2, "eth0");
    a.permanentAddress = kPerm;
    const std::string id = sc::serviceIDForLink(a);
    // 36 characters are 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(id.size(), 36u);
    // Position 14 is the first digit of the third group: eight digits, a hyphen, four digits and a
    // hyphen take positions 0 to 13.
    EXPECT_EQ(id[14], '5');  // version 5
    // Checks for lower-case hexadecimal letters; the digits are left to pass.
    EXPECT_EQ(id.find_first_of("abcdef"), std::string::npos);
    auto renamed = a;
    renamed.name = "enp3s0";
    // Both the name and the index change while the permanent address stays, so an id resting on
    // either of them would differ below.
    renamed.index = 7;
    EXPECT_EQ(sc::serviceIDForLink(renamed), id);  // the permanent address names it
    // Links made by link() have no permanent address but share kMac. Their ids differ by name, so
    // the shared current address does not name them, and the next check shows that the index (3
    // against 9) does not count either.
    auto virt = link(3, "veth0");
    EXPECT_NE(sc::serviceIDForLink(virt), sc::serviceIDForLink(link(3, "veth1")));
    EXPECT_EQ(sc::serviceIDForLink(virt), sc::serviceIDForLink(link(9, "veth0")));
    // The library's own key parser must recognise the id inside a service key; an id of another
    // shape would make the service's keys unusable to it.
    EXPECT_TRUE(KZSCDynamicStore().serviceUUIDFromServiceKey("Setup:/Network/Service/" + id + "/Interface"));

    // Two bond slaves share a permanent address: the second gets an id of its own.
    auto s = std::make_shared<net::Snapshot>();
    // A copy of the link above with its permanent address, so serviceIDForLink() gives both the
    // same id. Telling them apart is the work of buildStoreModel(), which sees all links at once.
    auto b = a;
    b.index = 3;
    b.name = "eth1";
    s->links = {a, b};
    sc::StoreFacts f;
    f.snapshot = s;
    const auto m = sc::buildStoreModel(f);
    ASSERT_EQ(m->services.size(), 2u);
    EXPECT_NE(m->services[0]->serviceID, m->services[1]->serviceID);
}

// Links the model cannot name or knows little about: they are dropped or lose single properties,
// and the rest of the model stays intact.
TEST(StoreModel, OddNamesAndMissingFacts) {
    auto s = std::make_shared<net::Snapshot>();
    s->links.push_back(link(2, "we\xff\xfe"));       // not UTF-8: no text can name it
    s->links.push_back(link(3, "a.b-c@d\xc3\xa9"));  // odd but legal, UTF-8
    // A tunnel without a hardware address or a lower MTU limit. Both have to come out as absent,
    // not as an empty text or 0.
    auto tun = link(4, "tun0", IFF_UP, "tun", ARPHRD_NONE);
    tun.address.clear();
    tun.minMtu.reset();
    s->links.push_back(tun);
    // Belongs to the link whose name cannot be written as text. Its address must go with it and
    // not surface under another key.
    s->addresses.push_back(address(2, ip4("10.9.9.9"), 24));
    sc::StoreFacts f;
    f.snapshot = s;
    const auto m = sc::buildStoreModel(f);
    // Two of the three links remain, and the services move up: tun0, third in the snapshot, is
    // services[1].
    ASSERT_EQ(m->services.size(), 2u);
    EXPECT_EQ(m->services[0]->interface->bsdName, "a.b-c@d\xc3\xa9");
    for (const auto& [key, value] : m->entries()) EXPECT_EQ(key.find("we\xff"), std::string::npos) << key;
    EXPECT_NE(m->find("State:/Network/Interface/a.b-c@d\xc3\xa9/Link"), nullptr);
    const auto& t = *m->services[1]->interface;
    EXPECT_FALSE(t.hardwareAddress);
    EXPECT_FALSE(t.minMtu);  // no limits from this kernel
    // No sysfs facts are recorded for index 4, so there is no speed to make a medium from.
    EXPECT_TRUE(t.activeMedium.isAbsent());
    EXPECT_EQ(m->find("State:/Network/Global/IPv4"), nullptr);  // no default route
    EXPECT_EQ(m->find("State:/Network/Global/DNS"), nullptr);   // no resolver configuration

    // No snapshot at all: an empty model, not a crash.
    EXPECT_TRUE(sc::buildStoreModel(sc::StoreFacts{})->empty());
}

// Each link's address texts are formatted once and read by its service and its interface: with
// the addresses of two links interleaved (and one of a link that doesn't exist), each entity holds
// its own link's addresses, in the snapshot's order, and the service and interface agree.
TEST(StoreModel, InterleavedAddressesLandWithTheirOwnLink) {
    auto s = std::make_shared<net::Snapshot>();
    s->links.push_back(link(2, "eth0"));
    s->links.push_back(link(3, "eth1"));
    // The two IPv4 addresses of eth0 have different prefixes (8 and 24), as have those of eth1 (16
    // and 30), so a mask taken from the neighbouring address would show.
    s->addresses.push_back(address(2, ip4("10.0.0.1"), 8));
    s->addresses.push_back(address(3, ip4("10.1.0.1"), 16));
    s->addresses.push_back(address(9, ip4("10.9.0.1"), 24));  // no such link
    s->addresses.push_back(address(3, ip6("2001:db8::31"), 64));
    s->addresses.push_back(address(2, ip4("10.0.0.2"), 24));
    s->addresses.push_back(address(3, ip4("10.1.0.2"), 30));
    sc::StoreFacts f;
    f.snapshot = s;
    const auto m = sc::buildStoreModel(f);
    ASSERT_EQ(m->services.size(), 2u);
    auto at = [&](const std::string& key) { return m->find(key) ? *m->find(key) : PropertyListValue(); };
    const std::string eth0 = m->services[0]->serviceID, eth1 = m->services[1]->serviceID;
    const auto service0 = at("State:/Network/Service/" + eth0 + "/IPv4");
    const auto service1 = at("State:/Network/Service/" + eth1 + "/IPv4");
    EXPECT_EQ(texts(service0.valueForKey("Addresses")), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(texts(service0.valueForKey("SubnetMasks")), (std::vector<std::string>{"255.0.0.0", "255.255.255.0"}));
    EXPECT_EQ(texts(service1.valueForKey("Addresses")), (std::vector<std::string>{"10.1.0.1", "10.1.0.2"}));
    EXPECT_EQ(texts(service1.valueForKey("SubnetMasks")), (std::vector<std::string>{"255.255.0.0", "255.255.255.252"}));
    // Pairs each service's entity with the interface entity of the same link; lists and masks must
    // be equal as whole values, order included.
    for (const auto& [service, name] : {std::pair{service0, "eth0"}, std::pair{service1, "eth1"}}) {
        const auto interface = at(std::string("State:/Network/Interface/") + name + "/IPv4");
        EXPECT_EQ(interface.valueForKey("Addresses"), service.valueForKey("Addresses")) << name;
        EXPECT_EQ(interface.valueForKey("SubnetMasks"), service.valueForKey("SubnetMasks")) << name;
    }
    // eth0 has no IPv6 address here, though one of eth1's lies between its two IPv4 ones; no
    // entity may appear for it.
    EXPECT_EQ(m->find("State:/Network/Service/" + eth0 + "/IPv6"), nullptr);
    EXPECT_EQ(texts(at("State:/Network/Interface/eth1/IPv6").valueForKey("Addresses")),
              std::vector<std::string>{"2001:db8::31"});
}

// A service's DNS: the link file's where it names servers; a link file without DNS= (the link
// takes the global servers) leaves the primary service with resolv.conf's, not with nothing.
TEST(StoreModel, LinkDnsOnlyWhereItNamesServers) {
    struct Case {
        const char* what;
        // Absent means that there is no link file, which is not the same as a file that names no
        // servers.
        std::optional<lb::parsers::LinkDns> eth0File;
        std::vector<std::string> servers;  // of eth0's service; empty: no DNS entity
    };
    const std::vector<Case> cases{
        {"no link file", std::nullopt, {"192.168.1.1", "fe80::1%eth0"}},
        {"a file with servers", lb::parsers::LinkDns{{"10.5.0.53"}, {"corp.example"}}, {"10.5.0.53"}},
        {"a file without DNS=", lb::parsers::LinkDns{{}, {}}, {"192.168.1.1", "fe80::1%eth0"}},
        {"a file with domains only", lb::parsers::LinkDns{{}, {"lan"}}, {"192.168.1.1", "fe80::1%eth0"}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that the link file of one case is not still there in the
        // next.
        sc::StoreFacts f = homeFacts();
        // Keyed by link index: 2 is eth0, the primary link, and 3 below is br0.
        if (c.eth0File) f.linkDns[2] = *c.eth0File;
        f.linkDns[3] = lb::parsers::LinkDns{{}, {"bridge.example"}};  // br0: not primary, no servers
        const auto m = sc::buildStoreModel(f);
        const PropertyListValue* dns = m->find("State:/Network/Service/" + m->services[0]->serviceID + "/DNS");
        ASSERT_NE(dns, nullptr) << c.what;
        EXPECT_EQ(texts(dns->valueForKey("ServerAddresses")), c.servers) << c.what;
        EXPECT_EQ(m->find("State:/Network/Service/" + m->services[1]->serviceID + "/DNS"), nullptr) << c.what;
        // Whichever source eth0's servers come from, the global entity has to exist.
        EXPECT_NE(m->find("State:/Network/Global/DNS"), nullptr) << c.what;
    }
}

// The router, primary interface and DNS follow the route the kernel said it would take (a
// default route of another table chosen by a policy rule); without a usable answer, as in a
// recording made before lookups were recorded, the main table's default route decides.
TEST(StoreModel, PrimaryFollowsTheLookedUpRoute) {
    struct Case {
        const char* what;
        std::optional<net::Route> lookedUp;
        const char* primary;
        const char* router;  // of State:/Network/Global/IPv4
        const char* wlanRouter;  // of wlan0's service; "" for none
    };
    // Shaped like a kernel answer to a lookup, not like a default route: it names one destination
    // with a length of 32 and the table the policy rule led to. The model must accept it as the
    // default path all the same.
    net::Route viaWlan = defaultVia(ip4("10.9.0.1"), 4);
    viaWlan.table = 100;
    viaWlan.destination = ip4("8.8.8.8");
    viaWlan.destinationLength = 32;
    // Copied after viaWlan is complete, then given a type and an empty hop list that leave no link
    // to send through. With no output link the answer cannot name a primary interface.
    net::Route unreachable = viaWlan;
    unreachable.type = RTN_UNREACHABLE;
    unreachable.nextHops.clear();
    const std::vector<Case> cases{
        {"no lookup answer", std::nullopt, "eth0", "192.168.1.1", ""},
        {"a rule sends it to table 100 through wlan0", viaWlan, "wlan0", "10.9.0.1", "10.9.0.1"},
        {"an answer without an output link", unreachable, "eth0", "192.168.1.1", ""},
    };
    for (const Case& c : cases) {
        sc::StoreFacts f = homeFacts();
        // Copies homeFacts()'s snapshot, so the main-table route through eth0 is still present in
        // each case and competes with the looked-up one.
        auto s = std::make_shared<net::Snapshot>(*f.snapshot);
        // wlan0 gets an address in all cases so that its IPv4 entity exists; then a missing router
        // can be told apart from a missing entity.
        s->addresses.push_back(address(4, ip4("10.9.0.7"), 24));
        s->lookedUpDefaultV4 = c.lookedUp;
        f.snapshot = s;
        const auto m = sc::buildStoreModel(f);
        const PropertyListValue* global = m->find("State:/Network/Global/IPv4");
        ASSERT_NE(global, nullptr) << c.what;
        EXPECT_EQ(*global->valueForKey("PrimaryInterface").asString(), c.primary) << c.what;
        EXPECT_EQ(*global->valueForKey("Router").asString(), c.router) << c.what;
        const std::string wlan = m->services[2]->serviceID, eth = m->services[0]->serviceID;
        const PropertyListValue* wlanState = m->find("State:/Network/Service/" + wlan + "/IPv4");
        ASSERT_NE(wlanState, nullptr) << c.what;
        // Null when the service has no Router; it is turned into "" below to match the table.
        const auto wlanRouter = wlanState->valueForKey("Router").asString();
        EXPECT_EQ(wlanRouter ? *wlanRouter : std::string(), c.wlanRouter) << c.what;
        // eth0 keeps its own main-table router; the DNS entity goes with the primary service.
        EXPECT_EQ(*m->find("State:/Network/Service/" + eth + "/IPv4")->valueForKey("Router").asString(), "192.168.1.1")
            << c.what;
        // Where the lookup leads through wlan0, the DNS entity must be found under wlan0's service
        // and not under eth0's.
        const std::string primaryService = std::string(c.primary) == "eth0" ? eth : wlan;
        EXPECT_NE(m->find("State:/Network/Service/" + primaryService + "/DNS"), nullptr) << c.what;
    }
}

// The broadcast list runs parallel to the addresses: entry i belongs to address i, "" where an
// address has none, and no list when no address has one.
TEST(StoreModel, BroadcastAddressesPairWithTheirAddresses) {
    // Makes an address of link 2; a null b leaves the broadcast unset, which is how a /31, a /32
    // or a hand-added address without one is described.
    auto withBroadcast = [](const char* a, std::uint8_t prefix, const char* b) {
        auto out = address(2, ip4(a), prefix);
        if (b != nullptr) out.broadcast = ip4(b);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<net::Address> addresses;
        std::optional<std::vector<std::string>> broadcasts;  // absent: no list
    };
    const std::vector<Case> cases{
        {"every address has one",
         {withBroadcast("10.0.0.1", 24, "10.0.0.255"), withBroadcast("10.1.0.1", 16, "10.1.255.255")},
         std::vector<std::string>{"10.0.0.255", "10.1.255.255"}},
        {"the first has none",
         {withBroadcast("10.0.0.1", 32, nullptr), withBroadcast("10.1.0.1", 16, "10.1.255.255")},
         std::vector<std::string>{"", "10.1.255.255"}},
        {"one in the middle has none",
         {withBroadcast("10.0.0.1", 24, "10.0.0.255"), withBroadcast("10.2.0.1", 31, nullptr),
          withBroadcast("10.1.0.1", 16, "10.1.255.255")},
         std::vector<std::string>{"10.0.0.255", "", "10.1.255.255"}},
        {"an IPv6 address between takes no place",
         {withBroadcast("10.0.0.1", 24, "10.0.0.255"), address(2, ip6("2001:db8::1"), 64),
          withBroadcast("10.2.0.1", 32, nullptr)},
         std::vector<std::string>{"10.0.0.255", ""}},
        {"none has one (point-to-point)", {withBroadcast("10.0.0.1", 32, nullptr), withBroadcast("10.0.0.2", 32, nullptr)},
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<net::Snapshot>();
        s->links.push_back(link(2, "eth0"));
        s->addresses = c.addresses;
        sc::StoreFacts f;
        f.snapshot = s;
        const auto m = sc::buildStoreModel(f);
        const PropertyListValue* state = m->find("State:/Network/Interface/eth0/IPv4");
        ASSERT_NE(state, nullptr) << c.what;
        const auto list = state->valueForKey("BroadcastAddresses");
        // Here the whole property has to be missing; a list of empty strings would be wrong.
        if (!c.broadcasts) {
            EXPECT_TRUE(list.isAbsent()) << c.what;
            continue;
        }
        EXPECT_EQ(texts(list), *c.broadcasts) << c.what;
        // Readers pair the two lists by position, so their lengths must be equal.
        EXPECT_EQ(list.elements().size(), state->valueForKey("Addresses").elements().size()) << c.what;
    }
}

// The live backend over recorded facts, through the library's classes: services in index order,
// unchanged snapshots served from the same model, a replaced one seen at once.
// A model built from the one before shares the parts of links whose facts did not change and
// answers every key, every key list and every service as a model built afresh does.
TEST(StoreModel, AModelBuiltFromTheOneBeforeSharesUnchangedLinksAndAnswersAsAFreshOne) {
    using Step = std::function<void(sc::StoreFacts&, net::Snapshot&)>;
    // The steps add up: each starts from the facts the one before left. They use positions in
    // links, where 1 is eth0, 2 is br0 and 3 is wlan0, while the addresses and routes use link
    // indexes, so br0 is links[2] but index 3.
    const std::vector<std::pair<const char*, Step>> steps = {
        {"an address added to eth0",
         [](sc::StoreFacts&, net::Snapshot& s) { s.addresses.push_back(address(2, ip4("10.0.0.6"), 8)); }},
        {"br0 up with an address",
         [](sc::StoreFacts&, net::Snapshot& s) {
             s.links[2].flags = IFF_UP | IFF_LOWER_UP;
             s.addresses.push_back(address(3, ip4("172.16.0.1"), 16));
         }},
        {"the default route moved to wlan0",
         [](sc::StoreFacts&, net::Snapshot& s) { s.routes = {defaultVia(ip4("192.168.2.1"), 4)}; }},
        {"the resolver changed", [](sc::StoreFacts& f, net::Snapshot&) { f.resolver.nameservers = {"9.9.9.9"}; }},
        {"wlan0 renamed", [](sc::StoreFacts&, net::Snapshot& s) { s.links[3].name = "wlp2s0"; }},
        {"br0 removed, its index re-used by a new link",
         [](sc::StoreFacts&, net::Snapshot& s) {
             // The new link takes over both the position and the index 3 of br0. Reuse decided by
             // index alone would go on answering with br0's name and type, so the link's own
             // record has to be compared.
             s.links[2] = link(3, "veth0");
             std::erase_if(s.addresses, [](const net::Address& a) { return a.index == 3; });
         }},
        {"a link added", [](sc::StoreFacts&, net::Snapshot& s) { s.links.push_back(link(9, "eth9")); }},
        {"nothing changed", [](sc::StoreFacts&, net::Snapshot&) {}},
    };
    // Gives the address of a link's part as an opaque pointer, so that equality means the same
    // object and not merely equal content. A name the model lacks gives null.
    auto linkOf = [](const sc::StoreModel& m, std::string_view name) -> const void* {
        auto it = m.byInterfaceName.find(name);
        return it != m.byInterfaceName.end() ? it->second : nullptr;
    };
    const auto pattern = kz::RegularExpression::compile("Setup:/Network/Service/.*/Interface");
    const auto every = kz::RegularExpression::compile(".*");
    ASSERT_TRUE(pattern && every);

    sc::StoreFacts f = homeFacts();
    auto before = sc::buildStoreModel(f);
    // Done before the loop so that the first model already holds a remembered match when the next
    // is built from it; the later comparisons then show whether such a match is still right after
    // a change.
    before->keysMatching("Setup:/Network/Service/.*/Interface", *pattern);  // the parts keep a match
    for (const auto& [what, change] : steps) {
        SCOPED_TRACE(what);
        // A new snapshot for each step; the one the previous model was built from stays as it was,
        // and the difference between the two is what the build has to notice.
        auto s = std::make_shared<net::Snapshot>(*f.snapshot);
        change(f, *s);
        f.snapshot = s;
        // Built without a predecessor, so nothing can be reused: this is the reference for the
        // model built from the one before.
        const auto fresh = sc::buildStoreModel(f);
        const auto built = sc::buildStoreModel(f, before.get());
        EXPECT_EQ(built->entries(), fresh->entries());
        // Checks lookup by key apart from the listing above: a key could be listed and yet not be
        // found, or be found with the value of an older part.
        for (const auto& [key, value] : fresh->entries()) {
            const PropertyListValue* found = built->find(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(*found, value) << key;
        }
        // Keys that do not exist must still miss, one for an unknown interface and one for an
        // unknown service.
        EXPECT_EQ(built->find("State:/Network/Interface/nosuch/Link"), nullptr);
        EXPECT_EQ(built->find("Setup:/Network/Service/NOSUCH"), nullptr);
        // Compares the answers for the pattern that was already asked of the first model, then for
        // one that matches the whole list.
        EXPECT_EQ(built->keysMatching("Setup:/Network/Service/.*/Interface", *pattern),
                  fresh->keysMatching("Setup:/Network/Service/.*/Interface", *pattern));
        EXPECT_EQ(built->keysMatching(".*", *every), fresh->keysMatching(".*", *every));
        ASSERT_EQ(built->services.size(), fresh->services.size());
        for (std::size_t i = 0; i < fresh->services.size(); ++i) {
            EXPECT_EQ(built->services[i]->serviceID, fresh->services[i]->serviceID);
            EXPECT_EQ(built->services[i]->name, fresh->services[i]->name);
        }
        // lo's facts never change here: its part is the one before, not a copy.
        EXPECT_EQ(linkOf(*built, "lo"), linkOf(*before, "lo"));
        // With no change at all, the remaining four links must be the same objects too. The names
        // are those the earlier steps left: br0 gave way to veth0 and wlan0 became wlp2s0.
        if (std::string_view(what) == "nothing changed")
            for (const char* name : {"eth0", "veth0", "wlp2s0", "eth9"}) EXPECT_EQ(linkOf(*built, name), linkOf(*before, name)) << name;
        // The next round builds on this result, so parts get passed on through several models. The
        // older model loses the test's reference here; a part still in use has to live on through
        // the newer one.
        before = built;
    }
}

// Runs the library's classes against a backend fed by recorded facts, then swaps the facts
// underneath it to see when the backend rebuilds its model.
TEST(StoreModel, BackendAnswersTheLibraryAndFollowsTheFacts) {
    sc::StoreFacts f = homeFacts();
    auto recorded = std::make_unique<net::RecordedLinkFacts>(f.snapshot);
    // Kept because ownership moves into the backend on the next line. The pointer is good as long
    // as the backend lives, and it is the way to change the facts later.
    net::RecordedLinkFacts* facts = recorded.get();
    // The root does not exist, so no file below it adds to the recorded facts.
    lb::LinuxSystemConfiguration backend("/nonexistent-root", std::move(recorded));
    // Makes the library's classes use this backend until the end of the test. It is declared after
    // the backend, so it is destroyed first and the override does not outlast what it points to.
    p::ScopedOverride<p::SystemConfiguration> use(backend);

    const auto services = KZSCNetworkServiceFactory::networkServices();
    ASSERT_EQ(services.size(), 3u);
    EXPECT_EQ(*services[0]->interface()->name(), "eth0");
    EXPECT_EQ(services[0]->interface()->minimalTransferUnit(), 68);
    EXPECT_EQ(services[0]->interface()->maximalTransferUnit(), 9000);
    EXPECT_EQ(KZSCNetworkServiceFactory::enabledNetworkServices().size(), 3u);  // the down br0 too
    // Two calls with the same snapshot must return the same object; building a model for each read
    // would show up here.
    EXPECT_EQ(backend.model(), backend.model());

    auto next = std::make_shared<net::Snapshot>(*f.snapshot);
    // br0 had no address before, so an answer for it can come from the new snapshot alone.
    next->addresses.push_back(address(3, ip4("172.16.0.1"), 16));
    facts->set(next);
    const auto state = KZSCDynamicStore().networkInterfaceIPv4StateForInterfaceName("br0");
    EXPECT_EQ(texts(state.valueForKey("Addresses")), std::vector<std::string>{"172.16.0.1"});

    facts->set(nullptr);  // facts lost: failures, never the old answer
    EXPECT_TRUE(KZSCDynamicStore().networkInterfaceIPv4StateForInterfaceName("br0").isAbsent());
    EXPECT_TRUE(KZSCNetworkServiceFactory::networkServices().empty());
}

// The store, the registry and the counters of one root share one facts source: after one
// change all three tell of the new moment (name, speed, counters), none of them of the old.
TEST(StoreModel, BackendsOfOneRootTellOfOneMoment) {
    // One state of a machine with a single link, where name, speed and received bytes vary
    // together. Each of the three backends reports at least one of them, so a backend left behind
    // at the old state is seen.
    const auto moment = [](const char* name, std::uint64_t speed, std::uint64_t received) {
        auto s = std::make_shared<net::Snapshot>();
        auto l = link(2, name);
        l.statistics = net::LinkStatistics{1, 2, received, 4};
        s->links = {l};
        // The sysfs facts are part of the snapshot here, so one set() replaces them together with
        // the link.
        s->sysfs[2].bus = net::Bus::pci;
        s->sysfs[2].speedMbps = speed;
        return s;
    };
    // Shared by the three backends below, unlike the recording that a single backend owns: one
    // set() reaches them all.
    auto facts = std::make_shared<net::RecordedLinkFacts>(moment("eth0", 1000, 100));
    const std::string root = "/nonexistent-root";
    lb::LinuxSystemConfiguration store(root, nullptr, facts);
    lb::LinuxIORegistry registry(root, nullptr, facts);
    lb::LinuxKernel kernel(root, nullptr, facts);
    // Each backend's account: the link's name, its speed as that backend tells it, the counters.
    const auto told = [&] {
        std::vector<std::string> out;
        const auto m = store.model();
        const auto& medium = m->services.at(0)->interface->activeMedium;
        out.push_back(m->services.at(0)->interface->bsdName + " " + *medium.valueForKey("MediaSubType").asString());
        // Each link takes two registry entries, the interface at 0 and its controller at 1; the
        // name is a property of the first and the speed of the second.
        const auto r = registry.model();
        out.push_back(*r->entries.at(0).properties.valueForKey("BSD Name").asString() + " " +
                      std::to_string(r->entries.at(1).properties.valueForKey("IOLinkSpeed").asNumber()->int64Value()));
        std::vector<p::InterfaceCounters> counters;
        EXPECT_EQ(kernel.interface_counters(&counters), 0);
        out.push_back(counters.at(0).name + " " + std::to_string(counters.at(0).bytesReceived));
        return out;
    };
    // The same 1000 Mbit/s is told in each backend's own terms: the store names a medium, the
    // registry gives 1000 × 1,000,000 bits per second.
    EXPECT_EQ(told(), (std::vector<std::string>{"eth0 1000baseT", "eth0 1000000000", "eth0 100"}));
    facts->set(moment("lan0", 2500, 900));  // renamed, faster, more traffic: one change
    EXPECT_EQ(told(), (std::vector<std::string>{"lan0 2500Base-T", "lan0 2500000000", "lan0 900"}));

    facts->set(nullptr);  // no facts: all three fail alike
    // The store and the registry tell of lost facts with a null model, the counters call with -1;
    // none of them goes on answering from the last good snapshot.
    EXPECT_EQ(store.model(), nullptr);
    EXPECT_EQ(registry.model(), nullptr);
    std::vector<p::InterfaceCounters> counters;
    EXPECT_EQ(kernel.interface_counters(&counters), -1);
}

// Wi-Fi has no speed in sysfs: an associated station's transmit bitrate (100 kbit/s units) is
// its speed; a radio not associated, or whose driver tells no rate, has none, and a wired link's
// sysfs speed is never replaced.
TEST(RegistryModel, WirelessLinkSpeedIsTheStationsTransmitBitrate) {
    // Returns a snapshot and the matching wireless facts as a pair, since both have to be given to
    // the recording together. The bitrate is the one of wlan0.
    const auto moment = [](std::optional<std::uint32_t> bitrate) {
        auto s = std::make_shared<net::Snapshot>();
        s->links = {link(2, "eth0"), link(3, "wlan0"), link(4, "wlan1")};
        s->sysfs[2].bus = net::Bus::pci;
        s->sysfs[2].speedMbps = 1000;
        // Both radios sit on PCI and have no sysfs speed, so any speed they report has to come
        // from the wireless facts.
        for (std::int32_t i : {3, 4}) {
            s->sysfs[i].bus = net::Bus::pci;
            s->sysfs[i].wireless = true;
        }
        std::vector<net::Wireless> wireless(2);
        wireless[0].index = 3;
        wireless[0].name = "wlan0";
        wireless[0].ssid = "home";
        wireless[0].txBitrate = bitrate;
        wireless[1].index = 4;
        wireless[1].name = "wlan1";  // not associated
        // Told of eth0 too: a wired link keeps its sysfs speed.
        net::Wireless wired;
        // 10 units would be 1 Mbit/s. If the wireless rate were preferred for a wired link, eth0
        // would report 1,000,000 instead of 1,000,000,000.
        wired.index = 2;
        wired.txBitrate = 10;
        wireless.push_back(wired);
        return std::pair{std::shared_ptr<const net::Snapshot>(s), wireless};
    };
    auto [snapshot, wireless] = moment(8667);
    auto facts = std::make_shared<net::RecordedLinkFacts>(snapshot, wireless);
    lb::LinuxIORegistry registry("/nonexistent-root", nullptr, facts);
    const auto speeds = [&] {
        std::vector<std::optional<std::int64_t>> out;
        const auto m = registry.model();
        // Controllers stand at the odd positions, right after their interface, so stepping by two
        // from 1 gives one speed per link in link order. A missing property becomes nullopt, to be
        // told apart from a speed of 0.
        for (std::size_t i = 1; i < m->entries.size(); i += 2) {
            const auto speed = m->entries[i].properties.valueForKey("IOLinkSpeed");
            out.push_back(speed.isAbsent() ? std::nullopt : std::optional(speed.asNumber()->int64Value()));
        }
        return out;
    };
    using Speeds = std::vector<std::optional<std::int64_t>>;
    // 8667 units of 100 kbit/s are 866,700,000 bits per second; the radio that is not associated
    // has no speed property.
    EXPECT_EQ(speeds(), (Speeds{1'000'000'000, 866'700'000, std::nullopt}));
    // Entry 3 is the controller of the second link, wlan0 (2 × 1 + 1); its class follows the
    // wireless mark.
    EXPECT_EQ(registry.model()->entries[3].className, "IO80211Controller");

    auto [slower, told] = moment(60);  // roamed to a weaker signal: 6 Mbit/s
    facts->set(slower, told);
    EXPECT_EQ(speeds(), (Speeds{1'000'000'000, 6'000'000, std::nullopt}));
    // An associated station without a rate: the speed must disappear and not stay at the 6,000,000
    // of the moment before.
    auto [silent, none] = moment(std::nullopt);
    facts->set(silent, none);
    EXPECT_EQ(speeds(), (Speeds{1'000'000'000, std::nullopt, std::nullopt}));
}

namespace {
// Sysfs facts of a device on the given bus. PCI and USB devices also get ids to look up, the same
// for both, so the tests' name functions answer by bus or by case and not by id. Speed and carrier
// stay unknown unless given.
net::SysfsInterface sysfsOn(net::Bus bus, std::optional<std::uint64_t> speed = std::nullopt,
                            std::optional<bool> carrier = std::nullopt) {
    net::SysfsInterface s;
    s.bus = bus;
    s.speedMbps = speed;
    s.carrier = carrier;
    if (bus == net::Bus::pci || bus == net::Bus::usb) {
        s.idBus = bus;
        s.vendorId = 0x8086;
        s.deviceId = 0x1533;
    }
    return s;
}
}  // namespace

// Five links cover the sources a registry entry draws on: sysfs with a PCI or USB device, sysfs
// without a device, and netlink alone.
TEST(RegistryModel, EntriesAndControllers) {
    auto s = std::make_shared<net::Snapshot>();
    auto down = link(2, "eth0", 0);
    down.carrier = false;
    auto foreign = link(5, "nosys0");
    foreign.carrier = true;
    // Positions and indexes differ: links[0] to links[4] have the indexes 2 to 6, and the sysfs
    // map below goes by index while the entries go by position.
    s->links = {down, link(3, "usb0"), link(4, "veth0", IFF_UP | IFF_LOWER_UP, "veth"), foreign,
                link(6, "nosys1", IFF_UP | IFF_LOWER_UP, "veth")};
    s->links[1].carrier = true;
    ioreg::RegistryFacts f;
    f.snapshot = s;
    f.sysfs[2] = sysfsOn(net::Bus::pci, 1000, false);
    f.sysfs[3] = sysfsOn(net::Bus::usb, std::nullopt, true);
    f.sysfs[4] = sysfsOn(net::Bus::none);
    // 5 and 6 have no sysfs facts (gone or renamed since the dump, or /sys shows another
    // namespace): listed with what netlink says, not built in, no speed, no device name.
    f.names = [](net::Bus bus, std::uint16_t, std::uint16_t) {
        if (bus == net::Bus::pci) return net::DeviceNames{"Intel Corporation", "I210 Gigabit Network Connection"};
        return net::DeviceNames{std::nullopt, "Some Adapter"};  // usb.ids with the device only
    };
    const auto m = ioreg::buildRegistryModel(f);
    // Two entries for each of the five links: the interface and its controller.
    ASSERT_EQ(m->entries.size(), 10u);
    // Interface i is at 2i and its controller at 2i + 1, so ctrl(3) is entry 7, the controller of
    // nosys0.
    auto iface = [&](std::size_t i) { return m->entries[2 * i]; };
    auto ctrl = [&](std::size_t i) { return m->entries[2 * i + 1]; };
    EXPECT_EQ(iface(0).className, "IONetworkInterface");
    // The parent is a position in entries: the interface at 0 hangs below the controller at 1.
    EXPECT_EQ(iface(0).parent, 1);
    EXPECT_EQ(iface(0).properties.valueForKey("IOBuiltin"), PropertyListValue::boolean(true));
    EXPECT_EQ(iface(1).properties.valueForKey("IOBuiltin"), PropertyListValue::boolean(false));
    EXPECT_EQ(iface(2).properties.valueForKey("IOBuiltin"), PropertyListValue::boolean(false));
    // The status is a pair of bits, 1 for a known state and 2 for an active link: a known missing
    // carrier gives 1, a present one gives 1 + 2 = 3.
    EXPECT_EQ(ctrl(0).properties.valueForKey("IOLinkStatus").asNumber()->int64Value(), 1);  // valid, not active
    EXPECT_EQ(ctrl(1).properties.valueForKey("IOLinkStatus").asNumber()->int64Value(), 3);
    // veth0 has IFF_LOWER_UP among its flags but no carrier value from either source; the flags
    // alone do not make the state known.
    EXPECT_EQ(ctrl(2).properties.valueForKey("IOLinkStatus").asNumber()->int64Value(), 0);  // carrier unknown
    EXPECT_EQ(ctrl(0).properties.valueForKey("IOLinkSpeed").asNumber()->int64Value(), 1'000'000'000);
    EXPECT_TRUE(ctrl(1).properties.valueForKey("IOLinkSpeed").isAbsent());
    EXPECT_EQ(*ctrl(0).properties.valueForKey("IOVendor").asString(), "Intel Corporation");
    EXPECT_TRUE(ctrl(1).properties.valueForKey("IOVendor").isAbsent());
    EXPECT_EQ(*ctrl(1).properties.valueForKey("IOModel").asString(), "Some Adapter");
    EXPECT_EQ(*ctrl(2).properties.valueForKey("IOModel").asString(), "veth");
    EXPECT_TRUE(ctrl(2).properties.valueForKey("IOVendor").isAbsent());
    EXPECT_EQ(*iface(3).properties.valueForKey("BSD Name").asString(), "nosys0");
    EXPECT_EQ(iface(3).properties.valueForKey("IOBuiltin"), PropertyListValue::boolean(false));
    EXPECT_EQ(ctrl(3).className, "IOEthernetController");
    EXPECT_EQ(ctrl(3).properties.valueForKey("IOLinkStatus").asNumber()->int64Value(), 3);  // netlink's carrier
    EXPECT_TRUE(ctrl(3).properties.valueForKey("IOLinkSpeed").isAbsent());
    // nosys0 has neither a kind nor sysfs facts, so there is nothing to name it by, and the
    // property is left out.
    EXPECT_TRUE(ctrl(3).properties.valueForKey("IOModel").isAbsent());
    EXPECT_EQ(*ctrl(4).properties.valueForKey("IOModel").asString(), "veth");  // the kind netlink names

    // No id databases: no names, nothing invented.
    f.names = [](net::Bus, std::uint16_t, std::uint16_t) { return net::DeviceNames{}; };
    const auto bare = ioreg::buildRegistryModel(f);
    // Entry 1 is eth0's controller. Its ids are still there, but without a name for them and
    // without a driver the model stays absent.
    EXPECT_TRUE(bare->entries[1].properties.valueForKey("IOModel").isAbsent());
}

// Built in by bus (a USB device by the port it is plugged into), and the driver's name as the
// model wherever no database names the device.
// A registry model built from the one before takes the entries of links whose record and sysfs
// facts are unchanged, asks the station's bitrate of a Wi-Fi link again, and reads as a fresh one.
TEST(RegistryModel, AModelBuiltFromTheOneBeforeReadsAsAFreshOne) {
    auto s = std::make_shared<net::Snapshot>();
    s->links = {link(2, "eth0"), link(3, "wlan0"), link(4, "veth0", IFF_UP | IFF_LOWER_UP, "veth")};
    // The steps below alter this same snapshot and these facts in place, so an unchanged snapshot
    // pointer does not mean unchanged links; the records themselves have to be compared.
    ioreg::RegistryFacts f;
    f.snapshot = s;
    f.sysfs[2] = sysfsOn(net::Bus::pci, 1000, false);
    f.sysfs[3] = sysfsOn(net::Bus::pci, std::nullopt, true);
    f.sysfs[3].wireless = true;
    f.names = [](net::Bus, std::uint16_t, std::uint16_t) { return net::DeviceNames{"Vendor", "Device"}; };
    std::uint32_t bitrate = 100;
    // Reads bitrate by reference when it is called, so a step can change the rate without touching
    // the link's record or its sysfs facts.
    f.wireless = [&](std::int32_t index) {
        net::Wireless w;
        w.index = index;
        w.txBitrate = bitrate;
        return std::optional<net::Wireless>(w);
    };
    // Compares what a reader can see of two models: class, properties and parent of each entry, in
    // order. The length is checked first, so the loop cannot run past the shorter list.
    auto same = [](const ioreg::RegistryModel& a, const ioreg::RegistryModel& b) {
        if (a.entries.size() != b.entries.size()) return false;
        for (std::size_t i = 0; i < a.entries.size(); ++i)
            if (a.entries[i].className != b.entries[i].className || a.entries[i].properties != b.entries[i].properties ||
                a.entries[i].parent != b.entries[i].parent)
                return false;
        return true;
    };
    auto before = ioreg::buildRegistryModel(f);
    // Adding eth1 before veth0 moves veth0's entries from 4 and 5 to 6 and 7, so its interface's
    // parent has to become 7 although nothing about the link itself changed. The last step takes
    // facts away, which must count as a change like any other.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"the station's bitrate changed", [&] { bitrate = 200; }},
        {"eth0 lost its carrier", [&] { s->links[0].carrier = false; }},
        {"eth0's speed changed", [&] { f.sysfs[2].speedMbps = 100; }},
        {"a link added before veth0", [&] { s->links.insert(s->links.begin() + 2, link(5, "eth1")); }},
        {"wlan0's sysfs facts gone", [&] { f.sysfs.erase(3); }},
    };
    for (const auto& [what, change] : steps) {
        SCOPED_TRACE(what);
        change();
        const auto fresh = ioreg::buildRegistryModel(f);
        const auto built = ioreg::buildRegistryModel(f, before.get());
        EXPECT_TRUE(same(*built, *fresh));
        // Parts are found by link index, and 4 is veth0; its part must be carried over even in the
        // step that shifts its position.
        EXPECT_EQ(built->parts.at(4), before->parts.at(4));  // veth0 never changed
        // wlan0 is the second link, so its controller is entry 3; 200 units of 100 kbit/s are
        // 20,000,000 bits per second. Reusing the entry because record and sysfs facts are equal
        // would leave it at 10,000,000.
        if (std::string_view(what) == "the station's bitrate changed")
            EXPECT_EQ(built->entries[3].properties.valueForKey("IOLinkSpeed"),
                      PropertyListValue::number(kz::Number::int64(20'000'000)));
        before = built;
    }
}

// Two decisions from one device: whether it counts as built in, taken from its bus and, for USB,
// its port; and what its model is called, the database's name or else the driver's.
TEST(RegistryModel, BuiltInByBusAndModelFromTheDriver) {
    struct Case {
        const char* why;
        net::Bus bus;
        // Empty when the port was not told at all, which is kept apart from a port reported as
        // unknown; both count as not built in.
        std::optional<lb::parsers::UsbPort> port;
        bool ids;                     // PCI or USB ids to look up
        std::optional<std::string> dbModel;  // what the database names them
        bool builtin;
        std::optional<std::string> model;
    };
    using lb::parsers::UsbPort;
    // For USB the port alone changes the outcome: fixed is built in, while removable, unknown and
    // not told are not. A database name wins over the driver; where there is none, because the
    // device has no ids or the database lacks them, the model is "drv".
    const Case cases[] = {
        {"pci named by pci.ids", net::Bus::pci, {}, true, "I210", true, "I210"},
        {"pci id pci.ids lacks", net::Bus::pci, {}, true, {}, true, "drv"},
        {"platform", net::Bus::platform, {}, false, {}, true, "drv"},
        {"virtio", net::Bus::virtio, {}, false, {}, true, "drv"},
        {"vmbus", net::Bus::vmbus, {}, false, {}, true, "drv"},
        {"xen", net::Bus::xen, {}, false, {}, true, "drv"},
        {"ccwgroup", net::Bus::ccwgroup, {}, false, {}, true, "drv"},
        {"sdio", net::Bus::sdio, {}, false, {}, true, "drv"},
        {"usb on a fixed port", net::Bus::usb, UsbPort::fixed, true, "RTL8153", true, "RTL8153"},
        {"usb on a removable port", net::Bus::usb, UsbPort::removable, true, "RTL8153", false, "RTL8153"},
        {"usb on an unknown port", net::Bus::usb, UsbPort::unknown, true, {}, false, "drv"},
        {"usb, port not told", net::Bus::usb, {}, true, {}, false, "drv"},
        {"another bus", net::Bus::other, {}, false, {}, false, "drv"},
    };
    for (const Case& c : cases) {
        auto s = std::make_shared<net::Snapshot>();
        s->links = {link(2, "eth0")};
        ioreg::RegistryFacts f;
        f.snapshot = s;
        // The reference creates the map's entry for link 2 and fills it in place, so the facts are
        // complete without being stored back.
        net::SysfsInterface& sys = f.sysfs[2];
        sys.bus = c.bus;
        sys.driver = "drv";
        sys.usbPort = c.port;
        if (c.ids) {
            sys.idBus = c.bus == net::Bus::usb ? net::Bus::usb : net::Bus::pci;
            sys.vendorId = 0x8086;
            sys.deviceId = 0x1533;
        }
        // Ignores its arguments and answers from the current case, which it refers to; it is used
        // within the same round, while the case is still there.
        f.names = [&](net::Bus, std::uint16_t, std::uint16_t) { return net::DeviceNames{std::nullopt, c.dbModel}; };
        const auto m = ioreg::buildRegistryModel(f);
        ASSERT_EQ(m->entries.size(), 2u) << c.why;
        EXPECT_EQ(m->entries[0].properties.valueForKey("IOBuiltin"), PropertyListValue::boolean(c.builtin)) << c.why;
        const auto model = m->entries[1].properties.valueForKey("IOModel").asString();
        // The property comes back as a pointer. It is turned into an optional so that a missing
        // model compares equal to a case that expects none.
        EXPECT_EQ(model ? std::optional<std::string>(*model) : std::nullopt, c.model) << c.why;
    }
}

// Through the library's factory over a fixture root: records as the model says, and every
// handle given back after every call, failed searches included.
TEST(RegistryModel, BackendHandsOutNoHandleItDoesNotGetBack) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // tree.
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / ("kzreg" + std::to_string(::getpid()));
    for (auto [name, index] : {std::pair{"eth0", "2"}, std::pair{"eth1", "3"}}) {
        std::filesystem::create_directories(root / "sys/class/net" / name);
        // The indexes agree with those of the recorded links below, so the files and the netlink
        // records describe the same two interfaces.
        std::ofstream(root / "sys/class/net" / name / "ifindex") << index << "\n";
        // Both links have a carrier here. eth1 is still expected to be inactive, because its
        // record has no IFF_UP: an active link needs both.
        std::ofstream(root / "sys/class/net" / name / "carrier") << "1\n";
    }
    auto s = std::make_shared<net::Snapshot>();
    s->links = {link(2, "eth0", IFF_UP | IFF_LOWER_UP, "dummy"), link(3, "eth1", 0, "dummy")};
    // Has to run before the snapshot goes into the recording, since it adds what the fixture tree
    // says to the snapshot's links.
    net::readSysfsFacts(*s, lb::RootDir(root.string()));
    lb::LinuxIORegistry backend(root.string(), std::make_unique<net::RecordedLinkFacts>(s));
    p::ScopedOverride<p::IORegistry> use(backend);

    const auto all = KZIONetworkInterfaceFactory::hardwareInterfaces();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(*all[0]->name(), "eth0");
    EXPECT_TRUE(all[0]->linkActive());
    EXPECT_FALSE(all[1]->linkActive());
    EXPECT_EQ(all[0]->hardwareModel(), "dummy");
    // Counts the handles given out and not yet released; a search that forgets its iterator or one
    // of its objects leaves the count above 0.
    EXPECT_EQ(backend.outstandingHandles(), 0u);
    EXPECT_EQ(KZIONetworkInterfaceFactory::activeHardwareInterfaces().size(), 1u);
    EXPECT_EQ(*KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("eth1")->name(), "eth1");
    // A search without a result goes through the same iterator and has to release it as well; the
    // count below covers this call too.
    EXPECT_EQ(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("eth9"), nullptr);
    EXPECT_EQ(backend.outstandingHandles(), 0u);
    // A number that was not handed out is refused without changing the count, and asking it for a
    // next object gives the null object.
    EXPECT_EQ(backend.IOObjectRelease(12345), p::KERN_INVALID_ARGUMENT);
    EXPECT_EQ(backend.IOIteratorNext(12345), p::IO_OBJECT_NULL);

    p::io_iterator_t it = 0;
    // Matching needs a dictionary. With a string the call must fail before an iterator is made,
    // which the count after it confirms.
    EXPECT_EQ(backend.IOServiceGetMatchingServices(0, PropertyListValue::string("no dictionary"), &it),
              p::KERN_INVALID_ARGUMENT);
    EXPECT_EQ(backend.outstandingHandles(), 0u);
    std::filesystem::remove_all(root);
}

// Readers on many threads while the facts keep changing: each read answers from one whole model
// (a service list and its store agree), and ThreadSanitizer sees no race in the rebuilds.
TEST(StoreModel, ConcurrentReadersSeeWholeModels) {
    sc::StoreFacts f = homeFacts();
    auto recorded = std::make_unique<net::RecordedLinkFacts>(f.snapshot);
    net::RecordedLinkFacts* facts = recorded.get();
    lb::LinuxSystemConfiguration backend("/nonexistent-root", std::move(recorded));
    std::atomic<bool> stop{false};
    // The readers count their failures here instead of raising expectations themselves; the count
    // is checked once, after all of them have ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The model is held for the whole round, so it has to stay complete while the main
                // thread replaces the facts and another reader causes a rebuild.
                const auto m = backend.model();
                // The changing snapshots differ in one address and keep all links, so fewer than
                // three services would mean a half-built model.
                if (!m || m->services.size() < 3 || !m->find("State:/Network/Interface")) ++bad;
                // Each round opens a session of its own, so creating and closing sessions also
                // runs alongside the changes.
                auto store = backend.SCDynamicStoreCreate("t");
                if (backend.SCDynamicStoreCopyValue(store.get(), "State:/Network/Interface").isAbsent()) ++bad;
            }
        });
    for (int round = 0; round < 200; ++round) {
        auto next = std::make_shared<net::Snapshot>(*f.snapshot);
        // The prefix runs from 0 to 32 and starts over (round 33 gives 0 again), so it remains a
        // legal IPv4 length and differs from the round before. Each snapshot is copied from the
        // first one, so addresses do not pile up.
        next->addresses.push_back(address(3, ip4("172.16.0.1"), static_cast<std::uint8_t>(round % 33)));
        facts->set(next);
    }
    // Has to come before the joins: the readers loop until they see it, and a join without it
    // would wait forever.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}
