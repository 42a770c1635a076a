// The four configuration records built straight from store dictionaries: the three-source
// precedence of IPv4 and IPv6, the method tables, the DNS and AirPort fall-backs, values of the
// wrong type at every key, and the renderings.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "network/model/KZNetworkInterfaceAirPortConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceDNSConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceIPv4ConfigurationImpl.h"
#include "network/model/KZNetworkInterfaceIPv6ConfigurationImpl.h"
#include "network/NetworkModelFixtures.h"

namespace {

using namespace kz::testing::model;
namespace p = kz::platform;
using IPv4 = KZNetworkInterfaceIPv4ConfigurationImpl;
using IPv6 = KZNetworkInterfaceIPv6ConfigurationImpl;
using std::nullopt;

// Two addresses here against one in the service state, and no router or signature, so a result
// shows which source it came from.
const PropertyListValue kInterfaceIPv4 = dict({
    {"Addresses", strings({"192.168.1.10", "192.168.1.11"})},
    {"SubnetMasks", strings({"255.255.255.0", "255.255.255.0"})},
    {"BroadcastAddresses", strings({"192.168.1.255", "192.168.1.255"})},
});
// Differs from the interface state in each key they share, which makes any mixing of the two
// visible.
const PropertyListValue kServiceIPv4 = dict({
    {"Addresses", strings({"10.0.0.5"})},
    {"SubnetMasks", strings({"255.0.0.0"})},
    {"Router", text("10.0.0.1")},
    {"NetworkSignature", text("IPv4.Router=10.0.0.1")},
    {"BroadcastAddresses", strings({"10.255.255.255"})},  // never taken from the service
});
// A setup dictionary with just the method, the one key that decides whether the service state is
// used.
PropertyListValue setup(const char* method) { return dict({{"ConfigMethod", text(method)}}); }

// The method text of the setup is looked up first. If it is known and there is a service state,
// addresses, masks, router and signature are taken from that state; otherwise addresses and masks
// come from the interface, and router and signature are absent.
TEST(AddressConfigurationsTest, IPv4TakesTheServiceStateOnlyForAKnownMethodAndThenOutright) {
    // A default-made value stands for a missing store entry, as opposed to dict({}), an entry that
    // is there but empty.
    const PropertyListValue none;
    const PropertyListValue stateWithoutAddresses = dict({{"Router", text("10.0.0.1")}});
    const struct {
        const char* name;
        PropertyListValue setup, state;
        std::uint64_t method;
        std::optional<std::string> methodText;
        PropertyListValue adresses, masks;
        std::optional<std::string> router, signature;
    } cases[] = {
        {"DHCP with service state", setup("DHCP"), kServiceIPv4, 3, "DHCP", strings({"10.0.0.5"}),
         strings({"255.0.0.0"}), "10.0.0.1", "IPv4.Router=10.0.0.1"},
        {"service state without addresses", setup("Manual"), stateWithoutAddresses, 1, "Manual", emptyList(),
         emptyList(), "10.0.0.1", ""},
        {"unknown method", setup("dhcp"), kServiceIPv4, 0, "dhcp", kInterfaceIPv4.valueForKey("Addresses"),
         kInterfaceIPv4.valueForKey("SubnetMasks"), nullopt, nullopt},
        {"setup without a method", dict({}), kServiceIPv4, 0, "", kInterfaceIPv4.valueForKey("Addresses"),
         kInterfaceIPv4.valueForKey("SubnetMasks"), nullopt, nullopt},
        {"no setup", none, kServiceIPv4, 0, nullopt, kInterfaceIPv4.valueForKey("Addresses"),
         kInterfaceIPv4.valueForKey("SubnetMasks"), nullopt, nullopt},
        {"known method, no state", setup("Automatic"), none, 2, "Automatic", kInterfaceIPv4.valueForKey("Addresses"),
         kInterfaceIPv4.valueForKey("SubnetMasks"), nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = IPv4::initWithInterfaceIPv4State(kInterfaceIPv4, c.setup, c.state);
        ASSERT_NE(record, nullptr);
        // 0 means that the text is not in the table. The text itself is still reported, so "dhcp"
        // gives method 0 beside its own spelling.
        EXPECT_EQ(record->configMethod(), c.method);
        EXPECT_EQ(record->configMethodString(), c.methodText);
        // In the row without addresses the lists are empty rather than the interface's two
        // entries: once chosen, the service state is not filled up from the other source.
        EXPECT_EQ(record->adresses(), c.adresses);
        EXPECT_EQ(record->subnetMasks(), c.masks);
        // The same in each row, even where the service state supplies the rest and has a broadcast
        // list of its own.
        EXPECT_EQ(record->broadcastAddresses(), kInterfaceIPv4.valueForKey("BroadcastAddresses"));
        EXPECT_EQ(record->routerAddress(), c.router);
        // Empty and absent differ here: "" means that the service state was read and lacks the
        // key, while nullopt means that it was not consulted.
        EXPECT_EQ(record->networkSignature(), c.signature);
    }
}

// The interface state is the one required source; setup and service state can't make a record
// without it.
TEST(AddressConfigurationsTest, WithoutInterfaceStateNeitherAddressRecordExists) {
    EXPECT_EQ(IPv4::initWithInterfaceIPv4State({}, setup("DHCP"), kServiceIPv4), nullptr);
    EXPECT_EQ(IPv6::initWithInterfaceIPv6State({}, setup("Automatic"), kServiceIPv4), nullptr);
    // A store value that is no dictionary is no interface state either.
    EXPECT_EQ(IPv4::initWithInterfaceIPv4State(text("Addresses"), setup("DHCP"), kServiceIPv4), nullptr);
}

TEST(AddressConfigurationsTest, IPv6FollowsTheSamePrecedenceAndKeepsListElementsAsStored) {
    // There is no router here, so a router in the result can come from the service state alone.
    const PropertyListValue interfaceState = dict({
        {"Addresses", strings({"fe80::1", "2001:db8::1"})},
        {"PrefixLength", PropertyListValue::array({int32(64), int32(64)})},
    });
    const PropertyListValue serviceState = dict({
        {"Addresses", strings({"2001:db8::5"})},
        {"PrefixLength", PropertyListValue::array({int32(48)})},
        {"Router", text("fe80::fe")},
        {"NetworkSignature", text("sig6")},
    });
    auto automatic = IPv6::initWithInterfaceIPv6State(interfaceState, setup("Automatic"), serviceState);
    ASSERT_NE(automatic, nullptr);
    // The same text has another number in each family: "Automatic" is 1 for IPv6 and 2 for IPv4.
    EXPECT_EQ(automatic->configMethod(), 1U);
    EXPECT_EQ(automatic->adresses(), strings({"2001:db8::5"}));
    // One prefix of 48 instead of the interface's two of 64 proves that the list was taken from
    // the service state whole.
    EXPECT_EQ(automatic->prefixLengths(), PropertyListValue::array({int32(48)}));
    EXPECT_EQ(automatic->routerAddress(), "fe80::fe");
    EXPECT_EQ(automatic->networkSignature(), "sig6");

    // DHCP is an IPv4 method only: the service state is not consulted.
    auto unknown = IPv6::initWithInterfaceIPv6State(interfaceState, setup("DHCP"), serviceState);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->configMethod(), 0U);
    // The fall-back hands on the interface's own list, with both of its numbers.
    EXPECT_EQ(unknown->prefixLengths(), interfaceState.valueForKey("PrefixLength"));
    EXPECT_EQ(unknown->routerAddress(), nullopt);

    // Prefix lengths stay numbers; a single string where a list belongs reads as an empty list.
    auto odd = IPv6::initWithInterfaceIPv6State(
        dict({{"Addresses", text("2001:db8::9")}, {"PrefixLength", PropertyListValue::array({int32(64)})}}), {}, {});
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->adresses(), emptyList());
    ASSERT_TRUE(odd->prefixLengths().at(0).isNumber());
    // There was no setup at all, so the text is absent; a setup that lacks the key would give "".
    EXPECT_EQ(odd->configMethodString(), nullopt);
}

// The numbers of one table mean nothing in the other: "Manual" is 1 for IPv4 and 3 for IPv6, and
// "DHCP" has no IPv6 number. Another case or a trailing space makes a text unknown, since nothing
// is trimmed or folded before the look-up.
TEST(AddressConfigurationsTest, MethodTablesAreSeparateExactAndCaseSensitive) {
    const struct {
        std::optional<std::string> text;
        std::uint64_t ipv4, ipv6;
    } cases[] = {
        {"Manual", 1, 3},        {"Automatic", 2, 1},    {"DHCP", 3, 0},
        {"INFORM", 4, 0},        {"BOOTP", 5, 0},        {"PPP", 6, 0},
        {"LinkLocal", 7, 2},     {"RouterAdvertisement", 0, 4}, {"6to4", 0, 5},
        {"manual", 0, 0},        {"AUTOMATIC", 0, 0},    {"DHCP ", 0, 0},
        {"", 0, 0},              {nullopt, 0, 0},
    };
    // Empty and absent texts are looked up like the rest and must end at 0 in both tables.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(IPv4::configMethodForConfigMethodString(c.text), c.ipv4);
        EXPECT_EQ(IPv6::configMethodForConfigMethodString(c.text), c.ipv6);
    }
    // The texts are the platform's constants.
    EXPECT_EQ(IPv4::configMethodForConfigMethodString(std::string(p::kSCValNetIPv4ConfigMethodLinkLocal)), 7U);
    EXPECT_EQ(IPv6::configMethodForConfigMethodString(std::string(p::kSCValNetIPv6ConfigMethod6to4)), 5U);
}

TEST(AddressConfigurationsTest, DNSFallsBackToEmptyValuesNeverAbsent) {
    // No state means no record; the fall-backs to empty values apply once a dictionary exists.
    EXPECT_EQ(KZNetworkInterfaceDNSConfigurationImpl::initWithServiceDNSState({}), nullptr);

    // One key is present and the other missing, so the missing domain must read as "" without
    // disturbing the servers.
    auto serversOnly =
        KZNetworkInterfaceDNSConfigurationImpl::initWithServiceDNSState(dict({{"ServerAddresses", strings({"1.1.1.1"})}}));
    ASSERT_NE(serversOnly, nullptr);
    EXPECT_EQ(serversOnly->domainName(), "");
    EXPECT_EQ(serversOnly->serverAdresses(), strings({"1.1.1.1"}));

    // An empty dictionary still counts as a state and gives a record, with an empty text and an
    // empty list.
    auto empty = KZNetworkInterfaceDNSConfigurationImpl::initWithServiceDNSState(dict({}));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->domainName(), "");
    EXPECT_EQ(empty->serverAdresses(), emptyList());
}

// The number 1 reads as true and 0 as false, but the text "1" is no boolean and reads as false.
// Keys must match to the letter: "PowerStatus" without the space and "SSID" in place of "SSID_STR"
// are not found, so their values are ignored.
TEST(AddressConfigurationsTest, AirPortReadsItsOwnSpelledKeysWithTheBooleanReader) {
    EXPECT_EQ(KZNetworkInterfaceAirPortConfigurationImpl::initWithInterfaceAirPortState({}), nullptr);
    const struct {
        const char* name;
        PropertyListValue state;
        bool power, airPlay;
        std::string ssid;
    } cases[] = {
        {"power as the number 1, nothing else", dict({{"Power Status", int32(1)}}), true, false, ""},
        {"power as a string", dict({{"Power Status", text("1")}}), false, false, ""},
        {"booleans and a name", dict({{"Power Status", PropertyListValue::boolean(true)},
                                      {"AirPlay", PropertyListValue::boolean(true)},
                                      {"SSID_STR", text("home")}}),
         true, true, "home"},
        {"key spelled without the space", dict({{"PowerStatus", int32(1)}, {"SSID", text("x")}}), false, false, ""},
        {"power 0", dict({{"Power Status", int32(0)}}), false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = KZNetworkInterfaceAirPortConfigurationImpl::initWithInterfaceAirPortState(c.state);
        // Each of these states is a dictionary, so the record exists even when none of its keys is
        // usable.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->powerStatus(), c.power);
        EXPECT_EQ(record->airPlay(), c.airPlay);
        EXPECT_EQ(record->ssid(), c.ssid);
    }
}

// A wrong type must neither fail nor be converted. Lists fall back to an empty list, texts to ""
// and switches to false, the same values that a missing key gives in a source that is read.
TEST(AddressConfigurationsTest, WrongTypedValuesAtEveryKeyGiveTheReadersFallBacks) {
    // Every key the records read, each holding a value of a kind the reader does not accept.
    const PropertyListValue hostile = dict({
        {"Addresses", text("10.0.0.1")},
        {"SubnetMasks", int32(24)},
        {"BroadcastAddresses", dict({})},
        {"PrefixLength", int32(64)},
        {"Router", strings({"10.0.0.1"})},
        {"NetworkSignature", int32(7)},
        {"ConfigMethod", PropertyListValue::boolean(true)},
        {"DomainName", strings({"example.org"})},
        {"ServerAddresses", text("1.1.1.1")},
        {"Power Status", text("on")},
        {"AirPlay", strings({"1"})},
        {"SSID_STR", PropertyListValue::data({0x68, 0x69})},
    });
    // A known method in the setup, so the hostile service state is read too.
    auto v4 = IPv4::initWithInterfaceIPv4State(hostile, setup("Manual"), hostile);
    ASSERT_NE(v4, nullptr);
    EXPECT_EQ(v4->adresses(), emptyList());
    EXPECT_EQ(v4->subnetMasks(), emptyList());
    EXPECT_EQ(v4->broadcastAddresses(), emptyList());
    // The router is a list here, and its single element is not unwrapped: the result is "" and not
    // the address. It isn't absent either, because the service state was read.
    EXPECT_EQ(v4->routerAddress(), "");
    EXPECT_EQ(v4->networkSignature(), "");
    // Here the setup is the bad one. Its method is a boolean, which reads as the text "" and so as
    // method 0, and the valid service state beside it is therefore not used.
    auto v4HostileSetup = IPv4::initWithInterfaceIPv4State(hostile, hostile, kServiceIPv4);
    ASSERT_NE(v4HostileSetup, nullptr);
    EXPECT_EQ(v4HostileSetup->configMethodString(), "");
    EXPECT_EQ(v4HostileSetup->configMethod(), 0U);

    // "Manual" is in the IPv6 table too, so this record reads the bad service state just as the
    // IPv4 one does.
    auto v6 = IPv6::initWithInterfaceIPv6State(hostile, setup("Manual"), hostile);
    ASSERT_NE(v6, nullptr);
    EXPECT_EQ(v6->adresses(), emptyList());
    // A lone number where a list belongs is not wrapped into a list of one.
    EXPECT_EQ(v6->prefixLengths(), emptyList());
    EXPECT_EQ(v6->routerAddress(), "");

    auto dns = KZNetworkInterfaceDNSConfigurationImpl::initWithServiceDNSState(hostile);
    ASSERT_NE(dns, nullptr);
    EXPECT_EQ(dns->domainName(), "");
    EXPECT_EQ(dns->serverAdresses(), emptyList());

    auto airPort = KZNetworkInterfaceAirPortConfigurationImpl::initWithInterfaceAirPortState(hostile);
    ASSERT_NE(airPort, nullptr);
    EXPECT_FALSE(airPort->powerStatus());
    EXPECT_FALSE(airPort->airPlay());
    // The name is stored as raw bytes; they are not decoded into text.
    EXPECT_EQ(airPort->ssid(), "");
}

// Both the set of keys and their order are fixed per record type, so a new field or a changed
// order has to be entered in the table below.
TEST(AddressConfigurationsTest, RenderingsListTheirFieldsInOrderAndOnlyIPv6ShowsTheRouter) {
    auto v4 = IPv4::initWithInterfaceIPv4State(kInterfaceIPv4, setup("DHCP"), kServiceIPv4);
    // An empty interface state is enough for a record, and the service state brings the router
    // whose line is checked further down.
    auto v6 = IPv6::initWithInterfaceIPv6State(dict({}), setup("Automatic"), dict({{"Router", text("fe80::fe")}}));
    auto dns = KZNetworkInterfaceDNSConfigurationImpl::initWithServiceDNSState(dict({}));
    auto airPort = KZNetworkInterfaceAirPortConfigurationImpl::initWithInterfaceAirPortState(dict({{"Power Status", int32(1)}}));
    // The descriptions below are called through these pointers, so the test has to stop here if
    // one is null.
    ASSERT_TRUE(v4 && v6 && dns && airPort);

    const struct {
        std::string rendering, root;
        std::vector<std::string> keys;
    } cases[] = {
        {v4->description(), "<KZNetworkInterfaceIPv4ConfigurationImpl: 0x",
         {"configMethod", "configMethodString", "adresses", "subnetMasks", "broadcastAddresses", "networkSignature"}},
        {v6->description(), "<KZNetworkInterfaceIPv6ConfigurationImpl: 0x",
         {"configMethod", "configMethodString", "adresses", "prefixLengths", "networkSignature", "routerAddress"}},
        {dns->description(), "<KZNetworkInterfaceDNSConfigurationImpl: 0x", {"domainName", "serverAdresses"}},
        {airPort->description(), "<KZNetworkInterfaceAirPortConfigurationImpl: 0x", {"powerStatus", "airPlay", "ssid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test. The text stops at 0x because the address after it changes from run to run.
        EXPECT_EQ(c.rendering.rfind(c.root, 0), 0U) << c.rendering;
        EXPECT_NE(c.rendering.find(">{\n"), std::string::npos) << c.rendering;
        // Comparing whole lists catches a missing, an extra and a misplaced key alike.
        EXPECT_EQ(topLevelKeys(c.rendering), c.keys) << c.rendering;
    }
    // The semicolon is part of the search because the network signature contains the same address,
    // and a search for the bare address could find it there.
    EXPECT_EQ(v4->description().find("10.0.0.1;"), std::string::npos) << "the router must not show";
    EXPECT_NE(v4->description().find("configMethod = 3;"), std::string::npos);
    EXPECT_NE(v6->description().find("routerAddress = fe80::fe;"), std::string::npos) << v6->description();
    // The switch renders as the number 1 and not as a word.
    EXPECT_NE(airPort->description().find("powerStatus = 1;"), std::string::npos);

    // A new record renders absent fields as the null marker.
    const std::string blank = IPv4().description();
    // This record was made without the init function, so no reader has put its "" or empty list
    // into the fields. Such fields must show as absent, not as empty.
    EXPECT_NE(blank.find("configMethodString = (null);"), std::string::npos) << blank;
    EXPECT_NE(blank.find("adresses = (null);"), std::string::npos) << blank;
}

}  // namespace
