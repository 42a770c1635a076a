// KZSCNetworkServiceFactory, KZSCNetworkService and KZSCNetworkInterface over the store and
// preferences fake: which services are listed and in what order, how each record is filled when
// the platform leaves things out, the renderings line by line, and no platform object left
// behind by any call.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Description.h"
#include "network/sources/KZSCNetworkServiceFactory.h"
#include "platform/Platform.h"
#include "support/FakeSystemConfiguration.h"

namespace {

using kz::PropertyListValue;
using Fake = kz::testing::FakeSystemConfiguration;
namespace p = kz::platform;

// SetUp gives the first three ids an entry in the fake store. kUnlisted gets none, so a service
// with that id exists in the preferences alone.
constexpr const char* kA = "AAAAAAAA-0000-0000-0000-000000000001";
constexpr const char* kB = "BBBBBBBB-0000-0000-0000-000000000002";
constexpr const char* kC = "CCCCCCCC-0000-0000-0000-000000000003";
constexpr const char* kUnlisted = "DDDDDDDD-0000-0000-0000-000000000004";

// getline drops the line ends, so a text that ends in a newline and one that does not give the
// same result. A test that cares about the final character has to look at the text itself.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The lists are shared pointers so that a null one can stand for a list the platform did not give,
// as opposed to an empty list.
std::shared_ptr<const std::vector<std::string>> strings(std::vector<std::string> v) {
    return std::make_shared<const std::vector<std::string>>(std::move(v));
}

// The last character of the name also ends the hardware address: "en1" gives aa:bb:cc:dd:ee:01.
// The name must not be empty, or substr throws.
Fake::Interface ethernet(const std::string& name) {
    Fake::Interface i;
    i.bsdName = name;
    i.displayName = "Ethernet " + name;
    i.type = std::string(p::kSCNetworkInterfaceTypeEthernet);
    i.hardwareAddress = "aa:bb:cc:dd:ee:0" + name.substr(name.size() - 1);
    i.supportedInterfaceTypes = strings({"VLAN", "Bond"});
    i.supportedProtocolTypes = strings({"IPv4", "IPv6"});
    // The order matters: the tests expect the second number, 68, as the minimal transfer unit and
    // the third, 9000, as the maximal one.
    i.mtu = std::array<std::int32_t, 3>{1500, 68, 9000};
    i.activeMedia = PropertyListValue::dictionary({
        {std::string(p::kSCPropNetEthernetMediaSubType), PropertyListValue::string("1000baseT")},
        {std::string(p::kSCPropNetEthernetMediaOptions),
         PropertyListValue::array({PropertyListValue::string("full-duplex")})},
    });
    return i;
}

// The interface is named after the last character of the service name, so "svc1" comes with "en1".
// The name must not be empty here either.
Fake::Service service(const char* id, const std::string& name, bool enabled = true) {
    Fake::Service s;
    s.serviceID = id;
    s.name = name;
    s.enabled = enabled;
    s.interface = ethernet("en" + name.substr(name.size() - 1));
    return s;
}

std::vector<std::string> ids(const std::vector<std::shared_ptr<KZSCNetworkService>>& services) {
    std::vector<std::string> out;
    // A missing id becomes visible text, so it shows up as a mismatch in the compared list instead
    // of being dropped.
    for (const auto& s : services) out.push_back(s->serviceId().value_or("(absent)"));
    return out;
}

class NetworkServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A listing needs both sides: these keys make the ids known to the store, and each test
        // then puts its services into the preferences.
        for (const char* id : {kA, kB, kC})
            sc.setValue(std::string("Setup:/Network/Service/") + id + "/Interface", PropertyListValue::dictionary({}));
    }
    // Runs after the test body, when its local records are gone. It looks at sc alone, so tests
    // that make their own Fake have to check that one themselves.
    void TearDown() override {
        EXPECT_EQ(sc.outstandingObjects(), 0) << "a store, preferences or service object outlived its call";
        EXPECT_EQ(sc.foreignObjects(), 0);
    }
    // Must stay above override_, which is initialised from it. Members are destroyed in reverse
    // order, so the override ends while the fake still exists.
    Fake sc;
    p::ScopedOverride<p::SystemConfiguration> override_{sc};
};

TEST_F(NetworkServicesTest, ListsTheStoresServicesInPreferenceOrder) {
    Fake::Service noId = service(kA, "svc9");
    noId.serviceID.reset();
    // Three of the six entries must be left out: svc4, whose id the store lacks, the empty entry,
    // and svc9, which has no id. The disabled svc1 has to stay.
    sc.services = {service(kC, "svc3"), service(kUnlisted, "svc4"), std::nullopt, service(kA, "svc1", false),
                   noId, service(kB, "svc2")};

    auto all = KZSCNetworkServiceFactory::networkServices();
    // The order C, A, B is that of the preferences, not the order A, B, C in which SetUp wrote the
    // store's keys.
    EXPECT_EQ(ids(all), (std::vector<std::string>{kC, kA, kB}));
    EXPECT_FALSE(all[1]->enabled());
    // The disabled kA drops out and the two others keep their relative order.
    EXPECT_EQ(ids(KZSCNetworkServiceFactory::enabledNetworkServices()), (std::vector<std::string>{kC, kB}));
    EXPECT_EQ(sc.preferencesNames().front(), "SCNetworkServiceFactory");
}

TEST_F(NetworkServicesTest, EveryFailureGivesAnEmptyList) {
    const char* failures[] = {"SCPreferencesCreate", "SCNetworkServiceCopyAll", "SCDynamicStoreCreate",
                              "SCDynamicStoreCopyKeyList"};
    for (const char* call : failures) {
        SCOPED_TRACE(call);
        // A new fake for each call, so that one injected fault does not carry over to the next
        // round.
        Fake failing;
        p::ScopedOverride<p::SystemConfiguration> o(failing);
        failing.setValue(std::string("Setup:/Network/Service/") + kA + "/Interface", PropertyListValue::dictionary({}));
        failing.services = {service(kA, "svc1")};
        // Without this check the empty lists below could come from a bad setup rather than from
        // the fault.
        ASSERT_EQ(KZSCNetworkServiceFactory::networkServices().size(), 1U) << "healthy before the fault";
        failing.fail(call);
        EXPECT_TRUE(KZSCNetworkServiceFactory::networkServices().empty());
        EXPECT_TRUE(KZSCNetworkServiceFactory::enabledNetworkServices().empty());
        // TearDown does not see this fake. The check covers the early exits, where objects created
        // before the failing call still have to be released.
        EXPECT_EQ(failing.outstandingObjects(), 0);
    }
    // No services in the preferences, and services that the store does not list.
    sc.services = {};
    // The store still has the three keys from SetUp, so this is the case of ids known to the store
    // without any service in the preferences.
    EXPECT_TRUE(KZSCNetworkServiceFactory::networkServices().empty());
    // The reverse case: a service in the preferences and a store without keys.
    Fake empty;
    p::ScopedOverride<p::SystemConfiguration> o(empty);
    empty.services = {service(kA, "svc1")};
    EXPECT_TRUE(KZSCNetworkServiceFactory::networkServices().empty());
    // The ids come from the store's keys, so the service in the preferences adds none.
    EXPECT_TRUE(KZSCNetworkServiceFactory::configuredNetworkServiceIds().empty());
}

TEST_F(NetworkServicesTest, MissingServiceTextsAreEmptyAndAMissingInterfaceIsAbsent) {
    // The id is set because a service without one is not listed at all. Name and interface stay
    // unset, and the name then comes out as empty text while the interface is a null pointer.
    Fake::Service bare;
    bare.serviceID = kA;
    bare.enabled = false;
    sc.services = {bare};
    auto all = KZSCNetworkServiceFactory::networkServices();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0]->name(), "");
    EXPECT_EQ(all[0]->interface(), nullptr);
    EXPECT_EQ(lines(all[0]->description()),
              (std::vector<std::string>{kz::describe::root(*all[0]) + "{", "name = ", "enabled = 0",
                                        std::string("serviceId = ") + kA, "interface = (null)", "}"}));
    // lines() cannot show a trailing newline, so the end of the text is checked separately.
    EXPECT_EQ(all[0]->description().back(), '}');
}

TEST_F(NetworkServicesTest, InterfaceRecordTakesEveryFieldTheInterfaceGives) {
    sc.services = {service(kA, "svc1")};
    auto all = KZSCNetworkServiceFactory::networkServices();
    ASSERT_EQ(all.size(), 1U);
    const auto& i = all[0]->interface();
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->name(), "en1");
    EXPECT_EQ(i->displayName(), "Ethernet en1");
    EXPECT_EQ(i->type(), "Ethernet");
    EXPECT_EQ(i->hardwareAddress(), "aa:bb:cc:dd:ee:01");
    // The range of the fake's three numbers {1500, 68, 9000}; the first one, 1500, appears in
    // neither getter nor in the rendering below.
    EXPECT_EQ(i->minimalTransferUnit(), 68);
    EXPECT_EQ(i->maximalTransferUnit(), 9000);
    ASSERT_NE(i->supportedInterfaceTypes(), nullptr);
    EXPECT_EQ(*i->supportedInterfaceTypes(), (std::vector<std::string>{"VLAN", "Bond"}));
    EXPECT_EQ(*i->supportedProtocolTypes(), (std::vector<std::string>{"IPv4", "IPv6"}));
    EXPECT_EQ(i->activeMediumType(), "1000baseT");
    ASSERT_NE(i->activeMediumOptions(), nullptr);
    EXPECT_EQ(*i->activeMediumOptions(), (std::vector<std::string>{"full-duplex"}));

    // Of these values only the display name has quotes, as it contains a space; the colons of the
    // hardware address do not call for them. List entries are separated by commas, with none after
    // the last.
    EXPECT_EQ(lines(i->description()), (std::vector<std::string>{
                                           kz::describe::root(*i) + "{",
                                           "    name = en1;",
                                           "    displayName = \"Ethernet en1\";",
                                           "    type = Ethernet;",
                                           "    hardwareAddress = aa:bb:cc:dd:ee:01;",
                                           "    minimalTransferUnit = 68;",
                                           "    maximalTransferUnit = 9000;",
                                           "    supportedInterfaceTypes = (",
                                           "        VLAN,",
                                           "        Bond",
                                           "    );",
                                           "    supportedProtocolTypes = (",
                                           "        IPv4,",
                                           "        IPv6",
                                           "    );",
                                           "    activeMediumType = 1000baseT;",
                                           "    activeMediumOptions = (",
                                           "        full-duplex",
                                           "    );",
                                           "}",
                                       }));

    // The service's rendering carries the interface's unchanged after "interface = ".
    std::vector<std::string> expected = {kz::describe::root(*all[0]) + "{", "name = svc1", "enabled = 1",
                                         std::string("serviceId = ") + kA};
    std::vector<std::string> interfaceLines = lines(i->description());
    // Only the first line gets the prefix. The rest keep the indentation they have on their own,
    // so the text ends in two unindented braces, the interface's and then the service's.
    interfaceLines[0] = "interface = " + interfaceLines[0];
    expected.insert(expected.end(), interfaceLines.begin(), interfaceLines.end());
    expected.push_back("}");
    EXPECT_EQ(lines(all[0]->description()), expected);
}

TEST_F(NetworkServicesTest, InterfaceFieldsThePlatformDoesNotGive) {
    const struct {
        const char* what;
        // Edits the fake interface before the listing; check then looks at the record made from
        // it. Several checks also read fields that were left alone, to show that one failed read
        // does not cost the others.
        std::function<void(Fake::Interface&)> change;
        std::function<void(const KZSCNetworkInterface&)> check;
    } cases[] = {
        {"MTU unreadable",
         [](Fake::Interface& i) { i.mtu.reset(); },
         [](const KZSCNetworkInterface& r) {
             // Unreadable limits are reported as 0, so 0 means not known rather than a real limit.
             EXPECT_EQ(r.minimalTransferUnit(), 0);
             EXPECT_EQ(r.maximalTransferUnit(), 0);
             EXPECT_EQ(r.activeMediumType(), "1000baseT");
         }},
        {"media unreadable",
         [](Fake::Interface& i) { i.activeMedia.reset(); },
         [](const KZSCNetworkInterface& r) {
             EXPECT_EQ(r.activeMediumType(), std::nullopt);
             EXPECT_EQ(r.activeMediumOptions(), nullptr);
             EXPECT_EQ(r.name(), "en1");
             EXPECT_EQ(r.maximalTransferUnit(), 9000);
             EXPECT_NE(r.supportedInterfaceTypes(), nullptr);
         }},
        {"media read without an active dictionary",
         [](Fake::Interface& i) { i.activeMedia = PropertyListValue(); },
         [](const KZSCNetworkInterface& r) {
             // Here the media read succeeds but yields a null value instead of a dictionary. The
             // outcome is the same as for a failed read and for an empty dictionary.
             EXPECT_EQ(r.activeMediumType(), std::nullopt);
             EXPECT_EQ(r.activeMediumOptions(), nullptr);
         }},
        {"active dictionary without entries",
         [](Fake::Interface& i) { i.activeMedia = PropertyListValue::dictionary({}); },
         [](const KZSCNetworkInterface& r) {
             EXPECT_EQ(r.activeMediumType(), std::nullopt);
             EXPECT_EQ(r.activeMediumOptions(), nullptr);
         }},
        {"no texts, no lists",
         [](Fake::Interface& i) {
             i.bsdName.reset();
             i.displayName.reset();
             i.type.reset();
             i.hardwareAddress.reset();
             i.supportedInterfaceTypes = nullptr;
             i.supportedProtocolTypes = nullptr;
         },
         [](const KZSCNetworkInterface& r) {
             // Missing texts of the interface become empty strings, whereas a missing medium type
             // stays absent and missing lists stay null.
             EXPECT_EQ(r.name(), "");
             EXPECT_EQ(r.displayName(), "");
             EXPECT_EQ(r.type(), "");
             EXPECT_EQ(r.hardwareAddress(), "");
             EXPECT_EQ(r.supportedInterfaceTypes(), nullptr);
             EXPECT_EQ(r.supportedProtocolTypes(), nullptr);
             const std::string text = r.description();
             // An empty text is rendered as a pair of quotes, which keeps it apart from the (null)
             // of an absent list.
             EXPECT_NE(text.find("    name = \"\";\n"), std::string::npos) << text;
             EXPECT_NE(text.find("    supportedProtocolTypes = (null);\n"), std::string::npos) << text;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake::Service s = service(kA, "svc1");
        // Changes a service built anew for this row, so no change reaches the next one.
        c.change(*s.interface);
        sc.services = {s};
        auto all = KZSCNetworkServiceFactory::networkServices();
        ASSERT_EQ(all.size(), 1U);
        // Even an interface that gives no texts or lists yields a record; the pointer is null only
        // when the service has no interface.
        ASSERT_NE(all[0]->interface(), nullptr);
        c.check(*all[0]->interface());
    }
}

// Every call of the contract failing in turn: the listing gives its sound result and leaves no
// store session, preferences or service object behind.
TEST_F(NetworkServicesTest, NoPlatformObjectOutlivesAListingWhateverFails) {
    const struct {
        const char* call;
        // The services expected while the call fails. It is 0 where the call is needed to find the
        // service or match its id, and 1 where it supplies a single field or the store's name.
        std::size_t listed;
    } faults[] = {
        {"CFBundleGetMainBundleIdentifier", 1},  // the store takes the fall-back name
        {"SCDynamicStoreCreate", 0},
        {"SCDynamicStoreCopyKeyList", 0},
        {"SCPreferencesCreate", 0},
        {"SCNetworkServiceCopyAll", 0},
        {"SCNetworkServiceGetEnabled", 1},
        {"SCNetworkServiceGetName", 1},
        {"SCNetworkServiceGetServiceID", 0},  // no id: not among the store's
        {"SCNetworkServiceGetInterface", 1},
        {"SCNetworkInterfaceGetBSDName", 1},
        {"SCNetworkInterfaceGetLocalizedDisplayName", 1},
        {"SCNetworkInterfaceGetInterfaceType", 1},
        {"SCNetworkInterfaceGetHardwareAddressString", 1},
        {"SCNetworkInterfaceGetSupportedInterfaceTypes", 1},
        {"SCNetworkInterfaceGetSupportedProtocolTypes", 1},
        {"SCNetworkInterfaceCopyMTU", 1},
        {"SCNetworkInterfaceCopyMediaOptions", 1},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.call);
        Fake failing;
        p::ScopedOverride<p::SystemConfiguration> o(failing);
        failing.setValue(std::string("Setup:/Network/Service/") + kA + "/Interface", PropertyListValue::dictionary({}));
        failing.services = {service(kA, "svc1")};
        failing.fail(f.call);
        auto all = KZSCNetworkServiceFactory::networkServices();
        EXPECT_EQ(all.size(), f.listed);
        // Has to come before the second listing further down, which would raise the count. Exactly
        // one call also shows that the value is asked for once per listing with a single service.
        EXPECT_EQ(failing.callsFor(f.call), 1) << "the fault was reached";
        // The list in all is still alive here, so the records themselves must not keep a platform
        // object either.
        EXPECT_EQ(failing.outstandingObjects(), 0);
        EXPECT_EQ(failing.foreignObjects(), 0);
        if (f.listed == 1 && std::string(f.call) == "SCNetworkServiceGetInterface") {
            EXPECT_EQ(all[0]->interface(), nullptr);
        } else if (f.listed == 1 && std::string(f.call) == "SCNetworkServiceGetEnabled") {
            // An enabled state that cannot be read counts as disabled: the service stays in the
            // full list and is missing from the enabled one.
            EXPECT_FALSE(all[0]->enabled());
            EXPECT_TRUE(KZSCNetworkServiceFactory::enabledNetworkServices().empty());
        }
    }
}

// A plain TEST, since null arguments and default-made records need no fake platform.
TEST(NetworkServiceRecords, InitialisersNeedAnObjectAndFreshRecordsHoldNothing) {
    EXPECT_EQ(KZSCNetworkService::initWithSCNetworkService(nullptr), nullptr);
    EXPECT_EQ(KZSCNetworkInterface::initWithSCNetworkInterface(nullptr), nullptr);
    KZSCNetworkInterface fresh;
    EXPECT_EQ(fresh.minimalTransferUnit(), 0);
    // A fresh record has no name at all, unlike one filled from an interface without a name, which
    // holds an empty string.
    EXPECT_EQ(fresh.name(), std::nullopt);
    // The searched text includes the closing brace, so it also fixes activeMediumOptions as the
    // last field.
    EXPECT_NE(fresh.description().find("    activeMediumOptions = (null);\n}"), std::string::npos);
}

}  // namespace
