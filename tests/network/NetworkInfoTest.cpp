// KZNetworkInfo and the merged interfaces over the store, preferences and registry fakes: one
// entry per enabled service in service order, the hardware facts by BSD name (the empty name
// included), the two filters, the type table, and the ten-line rendering; no platform object or
// registry handle outlives a query.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <optional>
#include <string>
#include <vector>

#include "common/Description.h"
#include "network/NetworkModelFixtures.h"
#include "network/model/KZNetworkInterfaceFacts.h"
#include "network/model/KZNetworkInterfaceImpl.h"
#include "platform/Platform.h"
#include "support/FakeIORegistry.h"
#include "support/FakeSystemConfiguration.h"

namespace {

using namespace kz::testing::model;
namespace p = kz::platform;
using Fake = kz::testing::FakeSystemConfiguration;
using Properties = std::vector<std::pair<std::string, PropertyListValue>>;
using List = std::vector<std::shared_ptr<KZNetworkInterface>>;

// The identifiers differ in their first character, so the names addService builds from that
// character, "Service A" to "Service E", stay distinct.
const std::string kEthernet = "AAAAAAAA-0000-0000-0000-000000000001";
const std::string kWiFi = "BBBBBBBB-0000-0000-0000-000000000002";
const std::string kUSB = "CCCCCCCC-0000-0000-0000-000000000003";
const std::string kOff = "DDDDDDDD-0000-0000-0000-000000000004";
const std::string kBare = "EEEEEEEE-0000-0000-0000-000000000005";

// Only the name and type vary by argument. The display name and hardware address are derived from
// the name, so a test can predict them without setting them.
Fake::Interface interface(const std::string& name, std::string_view type) {
    Fake::Interface i;
    i.bsdName = name;
    i.displayName = "Display " + name;
    i.type = std::string(type);
    // The last group is the length of the name, not a unique number: "en0" gives
    // "02:00:00:00:00:3", and so does "en1".
    i.hardwareAddress = "02:00:00:00:00:" + std::to_string(name.size());
    return i;
}

// Properties of the controller entry that goes with an interface. The tests expect status 3 to
// read as an active link and status 1 as an inactive one. A null model leaves IOModel out while
// IOVendor stays, which is a different case from having no controller at all.
Properties controller(std::int32_t status, std::int64_t speed, const char* model = "I219-V") {
    Properties c{{"IOLinkStatus", int32(status)},
                 {"IOLinkSpeed", PropertyListValue::number(kz::Number::int64(speed))},
                 {"IOVendor", text("Intel")}};
    if (model) c.emplace_back("IOModel", text(model));
    return c;
}

// An absent name becomes "(absent)", so a comparison can tell it from an interface whose name is
// the empty string.
std::vector<std::string> names(const List& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i->name().value_or("(absent)"));
    return out;
}

class NetworkInfoTest : public ::testing::Test {
protected:
    // Runs after each test body while the fakes are still alive, so objects leaked by any query in
    // the body are counted here. It sees only the fixture's own registry; a test that installs
    // another one has to check that one itself.
    void TearDown() override {
        EXPECT_EQ(sc.outstandingObjects(), 0) << "a store, preferences or service object outlived its call";
        EXPECT_EQ(sc.foreignObjects(), 0);
        EXPECT_EQ(registry.outstandingHandles(), 0U) << "a registry handle outlived its call";
        EXPECT_EQ(registry.badReleases(), 0);
        EXPECT_EQ(registry.badHandles(), 0);
    }
    // The order of calls is the service order the listings are compared with. Passing nullopt
    // makes a service that has no interface, and the Setup: key is written for such a service and
    // for a disabled one as well.
    void addService(const std::string& id, std::optional<Fake::Interface> i, bool enabled = true) {
        Fake::Service s;
        s.serviceID = id;
        s.name = "Service " + id.substr(0, 1);
        s.enabled = enabled;
        s.interface = std::move(i);
        sc.services.push_back(s);
        sc.setValue("Setup:/Network/Service/" + id + "/Interface", dict({}));
    }
    // Built-in Ethernet with a link, Wi-Fi without one, an external USB adapter with a link, a
    // disabled service and a service without an interface.
    void addMachine() {
        // The disabled service and the one without an interface sit between usable ones, so a
        // listing that stopped at the first unusable service, instead of skipping it, would lose
        // en1 or en2.
        addService(kEthernet, interface("en0", p::kSCNetworkInterfaceTypeEthernet));
        addService(kOff, interface("en3", p::kSCNetworkInterfaceTypeEthernet), false);
        addService(kWiFi, interface("en1", p::kSCNetworkInterfaceTypeIEEE80211));
        addService(kBare, std::nullopt);
        addService(kUSB, interface("en2", p::kSCNetworkInterfaceTypeEthernet));
        registry.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(3, 1000000000));
        registry.addInterface("en1", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(1, 0, "AX200"));
        registry.addInterface("en2", {{"IOBuiltin", PropertyListValue::boolean(false)}}, controller(3, 100000000));
        // en3 is built in and has a link, so its absence from the lists can only come from its
        // service being disabled.
        registry.addInterface("en3", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(3, 1000000000));
    }
    // The fakes are declared before the overrides that refer to them. Members are destroyed in
    // reverse order, so the overrides end first and never refer to a destroyed fake.
    Fake sc;
    kz::testing::FakeIORegistry registry;
    p::ScopedOverride<p::SystemConfiguration> scOverride_{sc};
    p::ScopedOverride<p::IORegistry> ioOverride_{registry};
};

TEST_F(NetworkInfoTest, OneEntryPerEnabledServiceInServiceOrderAndTheTwoFilters) {
    addMachine();
    const List all = KZNetworkInfo::networkInterfaces();
    EXPECT_EQ(names(all), (std::vector<std::string>{"en0", "en1", "en2"}));
    // en1 drops out because its controller reports status 1. The built-in filter below then also
    // drops en2, whose IOBuiltin is false although its link is up.
    EXPECT_EQ(names(KZNetworkInfo::activeNetworkInterfaces()), (std::vector<std::string>{"en0", "en2"}));
    EXPECT_EQ(names(KZNetworkInfo::activeBuiltinNetworkInterfaces()), (std::vector<std::string>{"en0"}));

    ASSERT_EQ(all.size(), 3U);
    const KZNetworkInterface& en0 = *all[0];
    EXPECT_EQ(en0.type(), KZNetworkInterfaceTypeEthernet);
    EXPECT_EQ(en0.displayName(), "Display en0");
    EXPECT_EQ(en0.hardwareAddress(), "02:00:00:00:00:3");
    EXPECT_TRUE(en0.builtin());
    EXPECT_TRUE(en0.linkActive());
    EXPECT_EQ(en0.linkSpeed(), 1000000000);
    // The vendor and model properties joined by one space.
    EXPECT_EQ(en0.hardwareModel(), "Intel I219-V");
    ASSERT_NE(en0.configuration(), nullptr);
    EXPECT_EQ(all[1]->type(), KZNetworkInterfaceTypeIEEE80211);
    EXPECT_FALSE(all[1]->linkActive());
    EXPECT_EQ(all[2]->linkSpeed(), 100000000);
    EXPECT_FALSE(all[2]->builtin());
}

// The registry failing (descriptors run out): the protocol keeps its defaults of "no hardware"
// and the two filters leave such interfaces out, while the internal facts call tells each one
// unknown and keeps it among the possibly active. A name the registry lacks is a known "no".
TEST_F(NetworkInfoTest, AFailedRegistrySearchKeepsTheDefaultsAndIsToldUnknown) {
    addMachine();
    // A null failing name is the healthy run. In the two failing rows the facts calls return all
    // three interfaces, even en1 with its inactive link and en2 with IOBuiltin false, because
    // neither property could be read.
    const struct {
        const char* failing;
        std::vector<std::string> active, activeBuiltin, activeOrUnknown, builtinOrUnknown;
        bool known;
    } cases[] = {
        {nullptr, {"en0", "en2"}, {"en0"}, {"en0", "en2"}, {"en0"}, true},
        {"IOServiceGetMatchingServices", {}, {}, {"en0", "en1", "en2"}, {"en0", "en1", "en2"}, false},
        {"IOBSDNameMatching", {}, {}, {"en0", "en1", "en2"}, {"en0", "en1", "en2"}, false},
    };
    for (const auto& c : cases) {
        // A new registry for each case keeps an injected failure from reaching the next one. en3
        // is not added, since its service is disabled and never listed.
        kz::testing::FakeIORegistry r;
        r.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(3, 1000000000));
        r.addInterface("en1", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(1, 0, "AX200"));
        r.addInterface("en2", {{"IOBuiltin", PropertyListValue::boolean(false)}}, controller(3, 100000000));
        if (c.failing) r.fail(c.failing);
        // Replaces the fixture's registry for this pass only. It is declared after r and so is
        // destroyed before it.
        p::ScopedOverride<p::IORegistry> use(r);
        const std::string what = c.failing ? c.failing : "healthy";
        EXPECT_EQ(names(KZNetworkInfo::activeNetworkInterfaces()), c.active) << what;
        EXPECT_EQ(names(KZNetworkInfo::activeBuiltinNetworkInterfaces()), c.activeBuiltin) << what;
        // The argument false asks for active interfaces only, true for those that are built in as
        // well: in the healthy row this gives en0 and en2, then en0 alone.
        EXPECT_EQ(names(KZNetworkInterfaceFacts::activeOrUnknownNetworkInterfaces(false)), c.activeOrUnknown) << what;
        EXPECT_EQ(names(KZNetworkInterfaceFacts::activeOrUnknownNetworkInterfaces(true)), c.builtinOrUnknown) << what;
        for (const auto& i : KZNetworkInfo::networkInterfaces()) {
            EXPECT_EQ(KZNetworkInterfaceFacts::hardwareKnown(*i), c.known) << what << " " << *i->name();
            if (c.known) continue;
            EXPECT_FALSE(i->builtin()) << what;
            EXPECT_FALSE(i->linkActive()) << what;
            EXPECT_EQ(i->linkSpeed(), 0) << what;
            EXPECT_EQ(i->hardwareModel(), std::nullopt) << what;
        }
        // TearDown looks at the fixture's registry, so the handles of this local one are checked
        // here, after the last query of the pass.
        EXPECT_EQ(r.outstandingHandles(), 0U) << what;
    }
    // An interface made outside the library has nothing unknown about it.
    EXPECT_TRUE(KZNetworkInterfaceFacts::hardwareKnown(KZNetworkInterfaceImpl()));
}

TEST_F(NetworkInfoTest, EveryQueryCollectsAnew) {
    addMachine();
    // The results of the two queries are dropped; only the number of service listings matters. A
    // cached list would leave the count below the expected two more.
    const int before = sc.callsFor("SCNetworkServiceCopyAll");
    KZNetworkInfo::activeNetworkInterfaces();
    KZNetworkInfo::activeBuiltinNetworkInterfaces();
    EXPECT_EQ(sc.callsFor("SCNetworkServiceCopyAll"), before + 2);
}

// Each listing brackets its reads in one read batch on the store and one on the registry and
// ends both; a backend without batches (the begin fails) is read the same way, and owes no end.
TEST_F(NetworkInfoTest, EachListingReadsInOneBatchOnEachContract) {
    addMachine();
    const auto healthy = names(KZNetworkInfo::networkInterfaces());
    // The pass with batches has to come first: the failures are set on the shared fakes and are
    // not cleared between passes.
    for (const bool batches : {true, false}) {
        auto& store = sc;
        if (!batches) {
            store.fail("beginReadBatch");
            registry.fail("beginReadBatch");
        }
        // The call counters keep growing, through the healthy listing above and from one pass to
        // the next, so each pass compares differences from its own start.
        const int begun = store.callsFor("beginReadBatch"), ended = store.callsFor("endReadBatch");
        const int registryEnded = registry.callsFor("endReadBatch");
        EXPECT_EQ(names(KZNetworkInfo::activeNetworkInterfaces()), (std::vector<std::string>{"en0", "en2"}));
        EXPECT_EQ(names(KZNetworkInfo::networkInterfaces()), healthy);
        // Two listings, each with the service listing's own batch nested inside: four.
        EXPECT_EQ(store.callsFor("beginReadBatch") - begun, 4) << batches;
        // The begin count stays at four even when each begin fails, as the attempts are counted
        // too. An end is due only for a begin that succeeded, hence four or none.
        EXPECT_EQ(store.callsFor("endReadBatch") - ended, batches ? 4 : 0);
        EXPECT_EQ(registry.callsFor("endReadBatch") - registryEnded, batches ? 4 : 0);
        EXPECT_EQ(store.openReadBatches(), 0);
        EXPECT_EQ(registry.openReadBatches(), 0);
    }
}

// Both entries share the hardware facts found under "en0", while the DNS settings are stored by
// service identifier. Looking configurations up by interface name would give both entries the same
// domain.
TEST_F(NetworkInfoTest, TwoServicesOnOneNameGiveTwoEntriesEachWithItsOwnServicesConfiguration) {
    addService(kEthernet, interface("en0", p::kSCNetworkInterfaceTypeEthernet));
    addService(kUSB, interface("en0", p::kSCNetworkInterfaceTypeEthernet));
    registry.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(3, 1000000000));
    sc.setValue(serviceKey("State:", kEthernet, "DNS"), dict({{"DomainName", text("first.example")}}));
    sc.setValue(serviceKey("State:", kUSB, "DNS"), dict({{"DomainName", text("second.example")}}));

    const List all = KZNetworkInfo::networkInterfaces();
    ASSERT_EQ(all.size(), 2U);
    std::vector<std::string> domains;
    for (const auto& i : all) {
        EXPECT_EQ(i->name(), "en0");
        EXPECT_TRUE(i->linkActive());
        EXPECT_EQ(i->hardwareModel(), "Intel I219-V");
        ASSERT_TRUE(i->configuration() && i->configuration()->dnsConfig());
        domains.push_back(i->configuration()->dnsConfig()->domainName().value_or(""));
    }
    EXPECT_EQ(domains, (std::vector<std::string>{"first.example", "second.example"}));
}

TEST_F(NetworkInfoTest, AnEmptyBSDNameIsLookedUpFindsNoHardwareAndKeepsTheServiceDNS) {
    addService(kEthernet, interface("", p::kSCNetworkInterfaceTypeEthernet));
    // Real hardware is present under another name, so an empty name that matched any interface
    // would show up as built in and active.
    registry.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(3, 1000000000));
    sc.setValue(serviceKey("State:", kEthernet, "DNS"), dict({{"ServerAddresses", strings({"9.9.9.9"})}}));

    const List all = KZNetworkInfo::networkInterfaces();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0]->name(), "");
    // Has to stay ahead of the activeNetworkInterfaces call at the end, which collects again and
    // would raise the count.
    EXPECT_EQ(registry.callsFor("IOBSDNameMatching"), 1) << "the lookup is made with the empty name too";
    EXPECT_FALSE(all[0]->builtin());
    EXPECT_FALSE(all[0]->linkActive());
    EXPECT_EQ(all[0]->linkSpeed(), 0);
    EXPECT_EQ(all[0]->hardwareModel(), std::nullopt);
    ASSERT_TRUE(all[0]->configuration() && all[0]->configuration()->dnsConfig());
    EXPECT_EQ(all[0]->configuration()->dnsConfig()->serverAdresses(), strings({"9.9.9.9"}));
    EXPECT_TRUE(KZNetworkInfo::activeNetworkInterfaces().empty());
}

// Tells two results apart: en0 has no controller and en9 no registry entry, so both give an absent
// model, while en1 has a controller with a vendor but no IOModel and gives an empty string, not
// "Intel".
TEST_F(NetworkInfoTest, HardwareModelIsAbsentWithoutAMatchOrControllerAndEmptyWithoutAModel) {
    addService(kEthernet, interface("en0", p::kSCNetworkInterfaceTypeEthernet));
    addService(kWiFi, interface("en1", p::kSCNetworkInterfaceTypeEthernet));
    addService(kUSB, interface("en9", p::kSCNetworkInterfaceTypeEthernet));
    registry.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}});  // no controller
    registry.addInterface("en1", {}, controller(3, 10, nullptr));
    const List all = KZNetworkInfo::networkInterfaces();
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0]->hardwareModel(), std::nullopt);
    // IOBuiltin belongs to the interface entry itself, so it is read even when there is no
    // controller.
    EXPECT_TRUE(all[0]->builtin());
    EXPECT_EQ(all[1]->hardwareModel(), "");
    EXPECT_EQ(all[2]->hardwareModel(), std::nullopt);
}

TEST_F(NetworkInfoTest, NoEnabledServicesGiveThreeEmptyLists) {
    addService(kOff, interface("en0", p::kSCNetworkInterfaceTypeEthernet), false);
    // The hardware is built in and linked, so the empty lists are due to the disabled service
    // alone.
    registry.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(3, 1000000000));
    EXPECT_TRUE(KZNetworkInfo::networkInterfaces().empty());
    EXPECT_TRUE(KZNetworkInfo::activeNetworkInterfaces().empty());
    EXPECT_TRUE(KZNetworkInfo::activeBuiltinNetworkInterfaces().empty());
}

// A null service and a default-constructed one both give null, not a record with empty fields.
TEST_F(NetworkInfoTest, NoServiceOrNoInterfaceMakesNoRecord) {
    EXPECT_EQ(KZNetworkInterfaceImpl::initWithSCNetworkService(nullptr), nullptr);
    EXPECT_EQ(KZNetworkInterfaceImpl::initWithSCNetworkService(std::make_shared<KZSCNetworkService>()), nullptr);
}

// Matching is exact in case and spacing: "Bridge" is 16, but "bridge" and "Ethernet " with a
// trailing space are 0. Empty and absent texts give 0 too, so 0 means no known type.
TEST(NetworkInterfaceTypeTest, TypeTextsMapExactlyInTableOrder) {
    const struct {
        std::optional<std::string> text;
        std::uint64_t value;
    } cases[] = {
        {"6to4", 1},  {"Bluetooth", 2}, {"Bond", 3}, {"Ethernet", 4}, {"FireWire", 5}, {"IEEE80211", 6},
        {"IPSec", 7}, {"IrDA", 8},      {"L2TP", 9}, {"Modem", 10},   {"PPP", 11},     {"Serial", 12},
        {"VLAN", 13}, {"WWAN", 14},     {"IPv4", 15}, {"Bridge", 16}, {"bridge", 0},   {"Ethernet ", 0},
        {"", 0},      {std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(KZNetworkInterfaceImpl::interfaceTypeForkSCNetworkInterfaceType(c.text), c.value);
    }
}

TEST_F(NetworkInfoTest, AnUnknownTypeKeepsItsTextWithTypeZero) {
    addService(kEthernet, interface("en0", ""));
    addService(kWiFi, interface("en1", "Wormhole"));
    const List all = KZNetworkInfo::networkInterfaces();
    ASSERT_EQ(all.size(), 2U);
    for (const auto& i : all) EXPECT_EQ(i->type(), 0U);
    // typeString is read through the implementation class, hence the cast. It is what still
    // separates the two entries, as both have type 0.
    EXPECT_EQ(std::dynamic_pointer_cast<KZNetworkInterfaceImpl>(all[0])->typeString(), "");
    EXPECT_EQ(std::dynamic_pointer_cast<KZNetworkInterfaceImpl>(all[1])->typeString(), "Wormhole");
}

TEST_F(NetworkInfoTest, TheRenderingHasTenFieldLinesWithTheBundleInserted) {
    addMachine();
    sc.setValue(interfaceKey("en0", "IPv4"), dict({{"Addresses", strings({"192.168.1.10"})}}));
    const List all = KZNetworkInfo::networkInterfaces();
    ASSERT_FALSE(all.empty());
    const auto& en0 = *all[0];
    const std::string text = en0.description();
    const std::string bundle = en0.configuration()->description();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(kz::describe::root(dynamic_cast<const KZObject&>(en0)) + "{\n", 0), 0U) << text;
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\nconfiguration = " + bundle + "\n}"), std::string::npos) << text;

    // With the bundle's own lines taken out, ten field lines remain between the braces.
    std::string outer = text;
    // The bundle has several lines of its own, which would be counted as fields. It has to be
    // found here, since replace throws std::out_of_range when given npos.
    outer.replace(outer.find(bundle), bundle.size(), "BUNDLE");
    std::vector<std::string> fields = lines(outer);
    ASSERT_GE(fields.size(), 2U);
    // Removes the opening line with the brace and the closing brace; the size check above keeps
    // both removals valid.
    fields.erase(fields.begin());
    fields.pop_back();
    const std::vector<std::string> expected{
        "name = en0", "displayName = Display en0", "type = 4", "typeString = Ethernet", "builtin = 1",
        "linkActive = 1", "linkSpeed = 1000000000", "hardwareAddress = 02:00:00:00:00:3",
        "hardwareModel = Intel I219-V", "configuration = BUNDLE"};
    EXPECT_EQ(fields, expected);

    const std::string blank = KZNetworkInterfaceImpl().description();
    EXPECT_NE(blank.find("\nhardwareModel = (null)\nconfiguration = (null)\n}"), std::string::npos) << blank;
}

}  // namespace
