// The store calls (and the service and interface getters), one table run against the fake the
// logic's tests use and against the Linux backend over the same store, so that the fake cannot
// drift from what the backend does.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_arp.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/linux/network/NetFacts.h"
#include "platform/linux/systemconfiguration/LinuxSystemConfiguration.h"
#include "platform/linux/systemconfiguration/StoreModel.h"
#include "support/FakeSystemConfiguration.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;
using kz::Number;
using kz::PropertyListValue;
using kz::testing::FakeSystemConfiguration;

namespace {

// eth0 (index 2) and veth0 (index 5) in sysfs, and a resolv.conf.
const std::string kRoot = std::string(KZ_FIXTURES_DIR) + "/linux/network-desktop";

PropertyListValue text(const std::string& s) { return PropertyListValue::string(s); }
// Takes the list by value so that its strings can be moved into the elements, in the order given.
PropertyListValue texts(std::vector<std::string> values) {
    PropertyListValue::Elements elements;
    for (auto& v : values) elements.push_back(PropertyListValue::string(std::move(v)));
    return PropertyListValue::array(std::move(elements));
}
PropertyListValue dict(PropertyListValue::Entries entries) { return PropertyListValue::dictionary(std::move(entries)); }

std::string bytes4(const char* address) {
    std::string out(4, '\0');
    ::inet_pton(AF_INET, address, out.data());
    return out;
}

// eth0 up with one fixed IPv4 address and no route; veth0 down.
std::vector<net::Link> links() {
    net::Link eth0;
    // The index ties things together: the address in makeLinuxConfiguration names link 2, and so
    // does the resolver file that gives eth0 its own DNS entry.
    eth0.index = 2, eth0.name = "eth0", eth0.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP, eth0.arpType = ARPHRD_ETHER;
    // These three sizes come back as the MTU triple {1500, 68, 9000} in services(), so the two
    // must be changed together.
    eth0.carrier = true, eth0.mtu = 1500, eth0.minMtu = 68, eth0.maxMtu = 9000;
    // The length is passed because the address contains zero bytes; without it the string would
    // end after the first byte. It is expected back as "02:00:00:00:00:02".
    eth0.address = std::string("\x02\x00\x00\x00\x00\x02", 6);
    net::Link veth0;
    // With no flags set and no address given to it, veth0 is expected to show Active false and to
    // have no IPv4 entries.
    veth0.index = 5, veth0.name = "veth0", veth0.flags = 0, veth0.arpType = ARPHRD_ETHER, veth0.kind = "veth";
    veth0.mtu = 1500, veth0.minMtu = 68, veth0.maxMtu = 65535;
    veth0.address = std::string("\x02\x00\x00\x00\x00\x05", 6);
    return {eth0, veth0};
}

// The service ids are the backend's names for the links, taken as they are.
const std::string& eth0ID() {
    // Worked out once, on first use, and kept for the whole run, so the returned reference stays
    // valid. Position 0 relies on links() listing eth0 first.
    static const std::string id = lb::sc::serviceIDForLink(links()[0]);
    return id;
}
const std::string& veth0ID() {
    static const std::string id = lb::sc::serviceIDForLink(links()[1]);
    return id;
}

// The store both sides hold, in the backend's order.
std::vector<std::pair<std::string, PropertyListValue>> storeEntries() {
    // The same address and mask go into the Setup and State service entries and into the
    // interface's State entry, so those three cannot disagree.
    const auto address = texts({"192.168.1.20"});
    const auto mask = texts({"255.255.255.0"});
    auto setupInterface = [](const std::string& name) {
        return dict({{"DeviceName", text(name)},
                     {"Hardware", text("Ethernet")},
                     {"Type", text("Ethernet")},
                     {"UserDefinedName", text("Ethernet (" + name + ")")}});
    };
    const std::string eth0 = "Setup:/Network/Service/" + eth0ID(), veth0 = "Setup:/Network/Service/" + veth0ID();
    // The order is part of what is tested, as the key list is compared with this one element by
    // element. The two DNS entries spell the link-local server differently, fe80::1%2 for the
    // service and fe80::1%eth0 globally, and each has to be kept in its own form.
    return {
        {eth0, dict({{"UserDefinedName", text("Ethernet (eth0)")}})},
        {eth0 + "/Interface", setupInterface("eth0")},
        {eth0 + "/IPv4", dict({{"ConfigMethod", text("Manual")}, {"Addresses", address}, {"SubnetMasks", mask}})},
        {"State:/Network/Service/" + eth0ID() + "/IPv4",
         dict({{"Addresses", address}, {"SubnetMasks", mask}, {"InterfaceName", text("eth0")}})},
        // eth0's own resolver settings, from systemd-resolved's file for link 2.
        {"State:/Network/Service/" + eth0ID() + "/DNS",
         dict({{"ServerAddresses", texts({"192.168.1.1", "fe80::1%2", "1.1.1.1"})},
               {"DomainName", text("lan")},
               {"SearchDomains", texts({"lan"})}})},
        {veth0, dict({{"UserDefinedName", text("Ethernet (veth0)")}})},
        {veth0 + "/Interface", setupInterface("veth0")},
        {"State:/Network/Interface/eth0/IPv4",
         dict({{"Addresses", address}, {"SubnetMasks", mask}, {"BroadcastAddresses", texts({"192.168.1.255"})}})},
        {"State:/Network/Interface/eth0/Link", dict({{"Active", PropertyListValue::boolean(true)}})},
        {"State:/Network/Interface/veth0/Link", dict({{"Active", PropertyListValue::boolean(false)}})},
        {"State:/Network/Interface", dict({{"Interfaces", texts({"eth0", "veth0"})}})},
        {"Setup:/Network/Global/IPv4", dict({{"ServiceOrder", texts({eth0ID(), veth0ID()})}})},
        {"State:/Network/Global/DNS",
         dict({{"ServerAddresses", texts({"192.168.1.1", "fe80::1%eth0"})},
               {"DomainName", text("lan")},
               {"SearchDomains", texts({"lan", "example.com"})}})},
    };
}

std::vector<std::optional<FakeSystemConfiguration::Service>> services() {
    // Both interfaces share these lists through pointers to const. The tests compare the contents
    // and not the pointers, so a side may keep its own copies.
    const auto stackable = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"Bond", "Bridge", "VLAN"});
    const auto protocols =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"DNS", "IPv4", "IPv6", "Proxies"});
    // Builds the active medium of an interface. The tests expect it as the current one too, and as
    // the only one available.
    auto medium = [](const char* subtype) {
        return dict({{"MediaSubType", text(subtype)}, {"MediaOptions", texts({"full-duplex"})}});
    };
    // The values are given by position. The array is the current, smallest and largest MTU, with
    // the same numbers as in links().
    FakeSystemConfiguration::Interface eth0{"eth0", "Ethernet (eth0)", "Ethernet", "02:00:00:00:00:02",
                                            stackable, protocols, std::array{1500, 68, 9000}, medium("1000baseT")};
    FakeSystemConfiguration::Interface veth0{"veth0", "Ethernet (veth0)", "Ethernet", "02:00:00:00:00:05",
                                             stackable, protocols, std::array{1500, 68, 65535}, medium("10GbaseT")};
    // eth0 comes before veth0, as in the ServiceOrder entry, because the services are compared by
    // position.
    return {FakeSystemConfiguration::Service{true, "Ethernet (eth0)", eth0ID(), eth0},
            // veth0 is down, and enabled all the same: nothing on Linux disables a service.
            FakeSystemConfiguration::Service{true, "Ethernet (veth0)", veth0ID(), veth0}};
}

// The Linux side: the links and the address as recorded facts over the fixture's sysfs and
// resolver, and how its facts are lost. The one place that knows how the backend is made.
struct LinuxSide {
    // Owns the recorded facts that loseFacts reaches into, so loseFacts may be called only while
    // this object lives.
    std::unique_ptr<lb::LinuxSystemConfiguration> configuration;
    std::function<void()> loseFacts;
};
LinuxSide makeLinuxConfiguration() {
    auto snapshot = std::make_shared<net::Snapshot>();
    snapshot->links = links();
    net::Address a;
    a.family = AF_INET, a.index = 2, a.address = bytes4("192.168.1.20"), a.prefixLength = 24;
    a.broadcast = bytes4("192.168.1.255"), a.flags = IFA_F_PERMANENT, a.label = "eth0";
    // An address that lasts forever and is flagged permanent is the one expected in the store with
    // ConfigMethod "Manual".
    a.validLifetime = a.preferredLifetime = net::Address::kForever;
    snapshot->addresses = {a};
    net::readSysfsFacts(*snapshot, lb::RootDir(kRoot));  // as a refresh reads them beside the dumps
    auto facts = std::make_unique<net::RecordedLinkFacts>(snapshot);
    // Taken before the facts are handed over, since the configuration owns them afterwards and
    // this pointer is the only way left to change them.
    net::RecordedLinkFacts* recorded = facts.get();
    // The unique_ptr is already empty when the lambda is made, so the lambda captures the plain
    // pointer. Setting a null snapshot is what makes later reads fail.
    return {std::make_unique<lb::LinuxSystemConfiguration>(kRoot, std::move(facts)), [recorded] { recorded->set(nullptr); }};
}

// Each side with how its store is made unreadable.
template <class Configuration>
std::pair<std::unique_ptr<Configuration>, std::function<void()>> makeSide() {
    // The choice is made at compile time, because the branches return different types and the
    // second uses members that only the fake has. The backend gets raw link facts and must work
    // out the store from them, while the fake is simply given the expected answers.
    if constexpr (std::is_same_v<Configuration, lb::LinuxSystemConfiguration>) {
        auto side = makeLinuxConfiguration();
        return {std::move(side.configuration), std::move(side.loseFacts)};
    } else {
        auto fake = std::make_unique<FakeSystemConfiguration>();
        // storeEntries() builds a new list on each call, so its values can be moved out without
        // spoiling what the tests compare against later.
        for (auto& [key, value] : storeEntries()) fake->setValue(key, std::move(value));
        fake->services = services();
        fake->computerName = "desktop";
        FakeSystemConfiguration* raw = fake.get();
        // Only the reading calls are made to fail. Creating a session or preferences is left out,
        // as both must still work on an unreadable store.
        return {std::move(fake), [raw] {
                    for (const char* call : {"SCDynamicStoreCopyValue", "SCDynamicStoreCopyKeyList", "SCNetworkServiceCopyAll"})
                        raw->fail(call);
                }};
    }
}

// Each test body runs once for each configuration type, with a newly made side and session every
// time, so losing the facts in one test does not reach another. Expected values come from
// storeEntries() and services() for both types, which is what holds the fake and the backend to
// the same answers.
template <class Configuration>
struct StoreCalls : ::testing::Test {
    // Must stay the first member: the references below point into it, and the session is created
    // from it.
    std::pair<std::unique_ptr<Configuration>, std::function<void()>> side = makeSide<Configuration>();
    std::unique_ptr<Configuration>& owned = side.first;
    std::function<void()>& loseFacts = side.second;  // the store can no longer be read
    // The tests call through the base class, so both types are used by way of the same interface.
    p::SystemConfiguration& configuration = *owned;
    // Declared last so that the session is released before the configuration that made it.
    std::unique_ptr<p::SCDynamicStore> store = configuration.SCDynamicStoreCreate("kz.tests");

    // Keeps the order of storeEntries(), which the key list comparison depends on.
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& entry : storeEntries()) out.push_back(entry.first);
        return out;
    }
};

struct ConfigurationNames {
    template <class T>
    static std::string GetName(int) {
        // Puts "Fake" or "Backend" in the test names in place of a number. A third type would also
        // be called "Backend" unless it gets a case here.
        return std::is_same_v<T, FakeSystemConfiguration> ? "Fake" : "Backend";
    }
};

using Configurations = ::testing::Types<FakeSystemConfiguration, lb::LinuxSystemConfiguration>;
TYPED_TEST_SUITE(StoreCalls, Configurations, ConfigurationNames);

using Keys = std::optional<std::vector<std::string>>;

TYPED_TEST(StoreCalls, HoldTheSameValueUnderEveryKey) {
    ASSERT_NE(this->store, nullptr);
    // Comparing the full list also catches keys that a side has beyond the expected ones, which
    // the loop below would miss.
    EXPECT_EQ(this->configuration.SCDynamicStoreCopyKeyList(this->store.get(), ".*"), Keys(this->keys()));
    for (const auto& [key, value] : storeEntries())
        EXPECT_EQ(this->configuration.SCDynamicStoreCopyValue(this->store.get(), key), value)
            << key << ": " << this->configuration.SCDynamicStoreCopyValue(this->store.get(), key).description();
}

// A pattern must match the whole key; the keys come in the store's order; a pattern that does
// not compile is a failure, one that matches nothing an empty list.
TYPED_TEST(StoreCalls, ListKeysThatThePatternMatchesWhole) {
    const std::string eth0 = "Setup:/Network/Service/" + eth0ID(), veth0 = "Setup:/Network/Service/" + veth0ID();
    // An empty optional means failure and an empty list means no match, so the empty list is
    // written with its type to keep the two apart. As an example, "Setup:/Network/Service/[^/]+"
    // finds the two service keys but not their "/Interface" or "/IPv4" entries, because [^/]+
    // cannot cross a slash and the whole key has to match.
    const struct {
        const char* pattern;
        Keys expected;
    } cases[] = {
        {"State:/Network/Interface/[^/]+/Link",
         Keys({"State:/Network/Interface/eth0/Link", "State:/Network/Interface/veth0/Link"})},
        {"State:/Network/Interface/eth0/.*",
         Keys({"State:/Network/Interface/eth0/IPv4", "State:/Network/Interface/eth0/Link"})},
        {"State:/Network/Interface", Keys({"State:/Network/Interface"})},
        {"Setup:/Network/Service/[^/]+", Keys({eth0, veth0})},
        {"Setup:/Network/Service/[^/]+/Interface", Keys({eth0 + "/Interface", veth0 + "/Interface"})},
        {"(Setup|State):/Network/Service/[^/]+/IPv4",
         Keys({eth0 + "/IPv4", "State:/Network/Service/" + eth0ID() + "/IPv4"})},
        {"State:/Network/Service/.*", Keys({"State:/Network/Service/" + eth0ID() + "/IPv4",
                                            "State:/Network/Service/" + eth0ID() + "/DNS"})},
        {"State:/Network/Global/(IPv4|IPv6|DNS)", Keys({"State:/Network/Global/DNS"})},
        {"State:/Network/Interface/eth0", Keys(std::vector<std::string>{})},  // a key's beginning only
        {"Network/Interface", Keys(std::vector<std::string>{})},               // a part only
        {"state:/network/interface", Keys(std::vector<std::string>{})},        // case matters
        {"", Keys(std::vector<std::string>{})},
        {"(", std::nullopt},
        {"[a-", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(this->configuration.SCDynamicStoreCopyKeyList(this->store.get(), c.pattern), c.expected) << c.pattern;
}

// The builders spell the platform's key forms, and a key so built finds its value.
TYPED_TEST(StoreCalls, BuildKeysInThePlatformsForms) {
    p::SystemConfiguration& c = this->configuration;
    const std::string_view state = p::kSCDynamicStoreDomainState, setup = p::kSCDynamicStoreDomainSetup;
    using Key = std::optional<std::string>;
    // "ID" is no service in the store, so the builders must only put text together and not look
    // anything up.
    EXPECT_EQ(c.SCDynamicStoreKeyCreateNetworkServiceEntity(state, "ID", p::kSCEntNetIPv4),
              Key("State:/Network/Service/ID/IPv4"));
    // Without an entity the key ends at the service id, with no trailing slash.
    EXPECT_EQ(c.SCDynamicStoreKeyCreateNetworkServiceEntity(setup, "ID", std::nullopt), Key("Setup:/Network/Service/ID"));
    EXPECT_EQ(c.SCDynamicStoreKeyCreateNetworkInterfaceEntity(state, "eth0", p::kSCEntNetLink),
              Key("State:/Network/Interface/eth0/Link"));
    EXPECT_EQ(c.SCDynamicStoreKeyCreateNetworkGlobalEntity(setup, p::kSCEntNetIPv4), Key("Setup:/Network/Global/IPv4"));

    // Each %@ uses up one argument, in order, while %% uses none and gives a single percent sign:
    // "100%% %@" with "x" becomes "100% x". When the count is off or the format is not understood
    // there is no key at all, rather than a half-filled one.
    const struct {
        const char* format;
        std::vector<std::string_view> arguments;
        Key expected;
    } formats[] = {
        {"%@/Network/Interface", {state}, Key("State:/Network/Interface")},
        {"%@/%@/%@", {"a", "b", "c"}, Key("a/b/c")},
        {"100%% %@", {"x"}, Key("100% x")},
        {"no placeholder", {}, Key("no placeholder")},
        {"%@ and %@", {"one"}, std::nullopt},   // too few arguments
        {"%@", {"one", "two"}, std::nullopt},   // too many
        {"%d", {}, std::nullopt},               // another conversion
        {"trailing %", {}, std::nullopt},
    };
    for (const auto& f : formats) EXPECT_EQ(c.SCDynamicStoreKeyCreate(f.format, f.arguments), f.expected) << f.format;

    const auto built = c.SCDynamicStoreKeyCreateNetworkInterfaceEntity(state, "eth0", p::kSCEntNetLink);
    // The key is dereferenced on the next line, so the test stops here if it was not built.
    ASSERT_TRUE(built);
    EXPECT_EQ(c.SCDynamicStoreCopyValue(this->store.get(), *built), dict({{"Active", PropertyListValue::boolean(true)}}));
    const auto service = c.SCDynamicStoreKeyCreateNetworkServiceEntity(setup, eth0ID(), p::kSCEntNetInterface);
    ASSERT_TRUE(service);
    // Presence is enough here, as the value under this key is compared in
    // HoldTheSameValueUnderEveryKey.
    EXPECT_FALSE(c.SCDynamicStoreCopyValue(this->store.get(), *service).isAbsent());
}

// A key the store lacks is absent, however close it comes to one it has; so is every read
// through no store.
TYPED_TEST(StoreCalls, AnswerAbsentForWhatIsNotThere) {
    p::SystemConfiguration& c = this->configuration;
    // Each of these comes close to a real key: cut short, with a slash or space added, in lower
    // case, or a pattern that has to be taken literally. The last is the 24 characters of
    // "State:/Network/Interface" plus a zero byte, 25 in all, which a comparison that stops at the
    // zero would wrongly find.
    const std::vector<std::string> near{"State:/Network/Interface/nosuch0/Link", "State:/Network",
                                        "State:/Network/Interface/", "state:/network/interface",
                                        " State:/Network/Interface", "", ".*",
                                        std::string("State:/Network/Interface\0", 25)};
    for (const std::string& key : near)
        EXPECT_TRUE(c.SCDynamicStoreCopyValue(this->store.get(), key).isAbsent()) << key;
    // The key does exist, so it is the null store alone that makes the value absent. The key list
    // reports the same case as a failure, not as an empty list.
    EXPECT_TRUE(c.SCDynamicStoreCopyValue(nullptr, "State:/Network/Interface").isAbsent());
    EXPECT_EQ(c.SCDynamicStoreCopyKeyList(nullptr, ".*"), std::nullopt);
}

// The services in preference order with their interfaces, and the getters' answers to none.
TYPED_TEST(StoreCalls, ServicesAndTheirInterfaces) {
    p::SystemConfiguration& c = this->configuration;
    auto preferences = c.SCPreferencesCreate("kz.tests", std::nullopt);
    ASSERT_NE(preferences, nullptr);
    auto all = c.SCNetworkServiceCopyAll(preferences.get());
    ASSERT_TRUE(all);
    const auto expected = services();
    // Checked before the loop, which uses the same index for both lists.
    ASSERT_EQ(all->size(), expected.size());
    for (std::size_t i = 0; i < all->size(); ++i) {
        // A borrowed pointer: the list in all owns the service and has to outlive its use here.
        const p::SCNetworkServiceRef service = (*all)[i].get();
        const auto& want = *expected[i];
        SCOPED_TRACE(*want.name);
        EXPECT_EQ(c.SCNetworkServiceGetEnabled(service), want.enabled);
        EXPECT_EQ(c.SCNetworkServiceGetName(service), want.name);
        EXPECT_EQ(c.SCNetworkServiceGetServiceID(service), want.serviceID);
        const p::SCNetworkInterfaceRef interface = c.SCNetworkServiceGetInterface(service);
        ASSERT_NE(interface, nullptr);
        EXPECT_EQ(c.SCNetworkInterfaceGetBSDName(interface), want.interface->bsdName);
        EXPECT_EQ(c.SCNetworkInterfaceGetLocalizedDisplayName(interface), want.interface->displayName);
        EXPECT_EQ(c.SCNetworkInterfaceGetInterfaceType(interface), want.interface->type);
        EXPECT_EQ(c.SCNetworkInterfaceGetHardwareAddressString(interface), want.interface->hardwareAddress);
        // The getter returns a pointer that can be null, so this is asserted before the contents
        // are compared.
        ASSERT_NE(c.SCNetworkInterfaceGetSupportedInterfaceTypes(interface), nullptr);
        EXPECT_EQ(*c.SCNetworkInterfaceGetSupportedInterfaceTypes(interface), *want.interface->supportedInterfaceTypes);
        ASSERT_NE(c.SCNetworkInterfaceGetSupportedProtocolTypes(interface), nullptr);
        EXPECT_EQ(*c.SCNetworkInterfaceGetSupportedProtocolTypes(interface), *want.interface->supportedProtocolTypes);
        std::int32_t mtu[3] = {};
        // A caller may ask for none of the three sizes and still gets success.
        EXPECT_TRUE(c.SCNetworkInterfaceCopyMTU(interface, nullptr, nullptr, nullptr));
        EXPECT_TRUE(c.SCNetworkInterfaceCopyMTU(interface, &mtu[0], &mtu[1], &mtu[2]));
        // The C array is turned into a std::array so that all three compare at once, {1500, 68,
        // 9000} for eth0, in the order current, smallest, largest.
        EXPECT_EQ(std::to_array(mtu), *want.interface->mtu);
        EXPECT_TRUE(c.SCNetworkInterfaceCopyMediaOptions(interface, nullptr, nullptr, nullptr, true));
        PropertyListValue current, active, available;
        EXPECT_TRUE(c.SCNetworkInterfaceCopyMediaOptions(interface, &current, &active, &available, false));
        EXPECT_EQ(active, *want.interface->activeMedia);
        EXPECT_EQ(current, active);
        // Exactly one medium is on offer, the active one, wrapped in an array.
        EXPECT_EQ(available, PropertyListValue::array({active}));
    }

    // From here on a null argument must give the empty answer of each getter's own kind: false, no
    // value or a null pointer.
    EXPECT_FALSE(c.SCNetworkServiceGetEnabled(nullptr));
    EXPECT_EQ(c.SCNetworkServiceGetName(nullptr), std::nullopt);
    EXPECT_EQ(c.SCNetworkServiceGetServiceID(nullptr), std::nullopt);
    EXPECT_EQ(c.SCNetworkServiceGetInterface(nullptr), nullptr);
    EXPECT_EQ(c.SCNetworkInterfaceGetBSDName(nullptr), std::nullopt);
    EXPECT_EQ(c.SCNetworkInterfaceGetInterfaceType(nullptr), std::nullopt);
    EXPECT_EQ(c.SCNetworkInterfaceGetSupportedProtocolTypes(nullptr), nullptr);
    // Starts at a value no call would leave by chance, to show that a failed call does not write
    // to its output.
    std::int32_t untouched = 7;
    EXPECT_FALSE(c.SCNetworkInterfaceCopyMTU(nullptr, &untouched, nullptr, nullptr));
    EXPECT_EQ(untouched, 7);
    EXPECT_FALSE(c.SCNetworkInterfaceCopyMediaOptions(nullptr, nullptr, nullptr, nullptr, false));
    EXPECT_EQ(c.SCNetworkServiceCopyAll(nullptr), std::nullopt);
}

// The computer name with its encoding (UTF-8); without a store a temporary session is used.
TYPED_TEST(StoreCalls, ComputerNameWithItsEncoding) {
    p::SystemConfiguration& c = this->configuration;
    // Starts at zero, so the check below proves that the call filled it in.
    p::CFStringEncoding encoding = 0;
    // The fake is told this name directly, while the backend has only its root directory and the
    // link facts to go by.
    EXPECT_EQ(c.SCDynamicStoreCopyComputerName(this->store.get(), &encoding), std::optional<std::string>("desktop"));
    EXPECT_EQ(encoding, 0x08000100u);
    // Neither a store nor a place for the encoding is required to get the name.
    EXPECT_EQ(c.SCDynamicStoreCopyComputerName(nullptr, nullptr), std::optional<std::string>("desktop"));
}

// A store that can't be read answers every read with its failure; sessions, preferences and the
// key builders are still had, and a service handed out before still answers.
TYPED_TEST(StoreCalls, FailEveryReadOnceTheStoreCannotBeRead) {
    p::SystemConfiguration& c = this->configuration;
    auto preferences = c.SCPreferencesCreate("kz.tests", std::nullopt);
    // Fetched while the store can still be read and kept to the end of the test, because the
    // service used in the last checks belongs to this list.
    auto before = c.SCNetworkServiceCopyAll(preferences.get());
    ASSERT_TRUE(before);
    ASSERT_FALSE(before->empty());
    // The session and the preferences were made before this point, so the failures below show that
    // having them opened earlier does not help.
    this->loseFacts();

    EXPECT_TRUE(c.SCDynamicStoreCopyValue(this->store.get(), "State:/Network/Interface").isAbsent());
    EXPECT_EQ(c.SCDynamicStoreCopyKeyList(this->store.get(), ".*"), std::nullopt);
    // The result is a failure and not an empty list, so a caller can tell an unreadable store from
    // one without services.
    EXPECT_EQ(c.SCNetworkServiceCopyAll(preferences.get()), std::nullopt);
    EXPECT_NE(c.SCDynamicStoreCreate("kz.tests"), nullptr);
    EXPECT_NE(c.SCPreferencesCreate("kz.tests", std::nullopt), nullptr);
    // Building a key only joins text, so it does not depend on the store being readable.
    EXPECT_EQ(c.SCDynamicStoreKeyCreateNetworkGlobalEntity(p::kSCDynamicStoreDomainState, p::kSCEntNetDNS),
              std::optional<std::string>("State:/Network/Global/DNS"));

    const p::SCNetworkServiceRef service = (*before)[0].get();
    // The service and its interface answer with what they held when they were listed, as a new
    // read would fail by now.
    EXPECT_EQ(c.SCNetworkServiceGetServiceID(service), eth0ID());
    EXPECT_EQ(c.SCNetworkInterfaceGetBSDName(c.SCNetworkServiceGetInterface(service)), "eth0");
}

}  // namespace
