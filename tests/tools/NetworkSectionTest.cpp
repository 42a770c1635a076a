// kzsysmon's network section over the store, preferences and registry fakes: the JSON carries
// every field with its exact value (64-bit speeds, numbers in lists at their width, absent as
// null), and the text shows speeds in human units with the records' addresses, masks, prefixes,
// routers, DNS and Wi-Fi.

#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <sstream>
#include <string>

#include "Format.h"
#include "NetworkSection.h"
#include "platform/Platform.h"
#include "support/FakeIORegistry.h"
#include "support/FakeSystemConfiguration.h"

namespace {

using kz::Number;
using kz::PropertyListValue;
namespace p = kz::platform;
using Fake = kz::testing::FakeSystemConfiguration;

const std::string kId = "AAAAAAAA-0000-0000-0000-000000000001";
const std::string kOther = "BBBBBBBB-0000-0000-0000-000000000002";

PropertyListValue text(const char* s) { return PropertyListValue::string(s); }
PropertyListValue strings(std::initializer_list<const char*> v) {
    PropertyListValue::Elements e;
    for (const char* s : v) e.push_back(text(s));
    return PropertyListValue::array(std::move(e));
}

// Two services with opposite amounts of data: en0 has a registry entry and store records, while
// en5 has only its service and an empty Setup Interface entry. Tests pick them by position, en0 at
// 0 and en5 at 1, so a third service or another order means changing those indexes.
class NetworkSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        addService(kId, "en0", p::kSCNetworkInterfaceTypeIEEE80211);
        addService(kOther, "en5", p::kSCNetworkInterfaceTypeEthernet);
        // The speed lies just under the signed 64-bit limit of 9223372036854775807, so any step
        // that narrows it to 32 bits breaks the exact comparison. en5 gets no registry entry on
        // purpose: it is the healthy case of an interface the registry does not know.
        registry.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}},
                              std::vector<std::pair<std::string, PropertyListValue>>{
                                  {"IOLinkStatus", PropertyListValue::number(Number::int32(3))},
                                  {"IOLinkSpeed", PropertyListValue::number(Number::int64(9000000000000000000))},
                                  {"IOModel", text("AX200")}});
        // The broadcast address is stored only under this interface key and the router only under
        // the service key below. Finding both in one ipv4Config therefore proves that the two
        // records are merged.
        sc.setValue("State:/Network/Interface/en0/IPv4",
                    PropertyListValue::dictionary({{"Addresses", strings({"192.168.1.10"})},
                                                   {"SubnetMasks", strings({"255.255.255.0"})},
                                                   {"BroadcastAddresses", strings({"192.168.1.255"})}}));
        sc.setValue("Setup:/Network/Service/" + kId + "/IPv4", PropertyListValue::dictionary({{"ConfigMethod", text("DHCP")}}));
        sc.setValue("State:/Network/Service/" + kId + "/IPv4",
                    PropertyListValue::dictionary({{"Addresses", strings({"192.168.1.10"})},
                                                   {"SubnetMasks", strings({"255.255.255.0"})},
                                                   {"Router", text("192.168.1.1")}}));
        // IPv6 has a state but no Setup entry, unlike IPv4. That is what yields the null method
        // string in the JSON and "no method (0)" in the text.
        sc.setValue("State:/Network/Interface/en0/IPv6",
                    PropertyListValue::dictionary(
                        {{"Addresses", strings({"2001:db8::10"})},
                         {"PrefixLength", PropertyListValue::array({PropertyListValue::number(Number::uint64(64))})}}));
        sc.setValue("State:/Network/Service/" + kId + "/DNS",
                    PropertyListValue::dictionary({{"ServerAddresses", strings({"1.1.1.1", "9.9.9.9"})},
                                                   {"DomainName", text("example.org")}}));
        // There is no AirPlay entry here, yet the JSON test expects airPlay false: inside a record
        // that exists, this missing flag reads as false rather than null.
        sc.setValue("State:/Network/Interface/en0/AirPort",
                    PropertyListValue::dictionary({{"Power Status", PropertyListValue::number(Number::int32(1))},
                                                   {"SSID_STR", text("home")}}));
    }
    // Puts the service both in the fake's service list and in the store, under its Setup Interface
    // key. The interface has to be filled in and assigned before push_back, which stores a copy.
    void addService(const std::string& id, const char* name, std::string_view type) {
        Fake::Service s;
        s.serviceID = id;
        s.name = name;
        Fake::Interface i;
        i.bsdName = name;
        i.displayName = std::string("Display ") + name;
        i.type = std::string(type);
        i.hardwareAddress = "02:00:00:00:00:01";
        s.interface = i;
        sc.services.push_back(s);
        sc.setValue("Setup:/Network/Service/" + id + "/Interface", PropertyListValue::dictionary({}));
    }
    Fake sc;
    kz::testing::FakeIORegistry registry;
    // Declared after the fakes, so the overrides are destroyed first and the platform never points
    // at a fake that is already gone.
    p::ScopedOverride<p::SystemConfiguration> scOverride_{sc};
    p::ScopedOverride<p::IORegistry> ioOverride_{registry};
};

TEST_F(NetworkSectionTest, JsonCarriesEveryFieldExactly) {
    const kzsysmon::Json list = kzsysmon::networkInterfacesJson(KZNetworkInfo::networkInterfaces());
    // Stops the test here if an interface is missing, since the lines below index entries 0 and 1.
    ASSERT_EQ(list.size(), 2U);
    const kzsysmon::Json& en0 = list[0];
    EXPECT_EQ(en0["name"], "en0");
    EXPECT_EQ(en0["type"], 6);
    EXPECT_EQ(en0["builtin"], true);
    EXPECT_EQ(en0["linkActive"], true);
    EXPECT_EQ(en0["linkSpeed"].get<std::int64_t>(), 9000000000000000000);
    EXPECT_EQ(en0["hardwareModel"], "AX200");
    const kzsysmon::Json& c = en0["configuration"];
    // The store holds the word DHCP; the JSON gives its number, and the text test expects both
    // together as "DHCP (3)".
    EXPECT_EQ(c["ipv4Config"]["configMethod"], 3);
    EXPECT_EQ(c["ipv4Config"]["routerAddress"], "192.168.1.1");
    EXPECT_EQ(c["ipv4Config"]["broadcastAddresses"], kzsysmon::Json::array({"192.168.1.255"}));
    EXPECT_EQ(c["ipv4Config"]["networkSignature"], "");
    EXPECT_TRUE(c["ipv6Config"]["configMethodString"].is_null()) << "no setup: absent, not empty";
    EXPECT_EQ(c["ipv6Config"]["prefixLengths"], kzsysmon::Json::array({64}));
    EXPECT_EQ(c["dnsConfig"]["serverAdresses"], kzsysmon::Json::array({"1.1.1.1", "9.9.9.9"}));
    // Compares the whole object, so an added or missing key fails as well as a wrong value.
    EXPECT_EQ(c["airPortConfig"], (kzsysmon::Json{{"powerStatus", true}, {"airPlay", false}, {"ssid", "home"}}));

    // No hardware and no store entries: absent model, null records, speed 0.
    const kzsysmon::Json& en5 = list[1];
    EXPECT_TRUE(en5["hardwareModel"].is_null());
    EXPECT_EQ(en5["linkSpeed"], 0);
    for (const char* record : {"ipv4Config", "ipv6Config", "dnsConfig", "airPortConfig"})
        EXPECT_TRUE(en5["configuration"][record].is_null()) << record;
}

TEST_F(NetworkSectionTest, TextShowsHumanSpeedsAndEachRecord) {
    std::ostringstream out;
    kzsysmon::printNetworkInterfaces(out, kzsysmon::networkInterfacesJson(KZNetworkInfo::networkInterfaces()));
    const std::string text = out.str();
    // The search covers the output of both interfaces. The speed in Ebit/s is en0's,
    // 9000000000000000000 divided by 10^18, while the unknown speed is en5's, whose JSON value is
    // 0.
    for (const char* expected : {"Wi-Fi (6)", "9 Ebit/s (9000000000000000000 bit/s)",
                                 "DHCP (3): 192.168.1.10/255.255.255.0, router 192.168.1.1",
                                 "no method (0): 2001:db8::10/64", "1.1.1.1, 9.9.9.9; domain example.org",
                                 "power on, SSID home", "Speed:                       unknown"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// A registry that can't be searched is no registry without the interface: the hardware fields are
// null in the JSON and "unknown" in the text, where a healthy registry without the name says no.
TEST_F(NetworkSectionTest, ARegistryThatFailsShowsUnknownHardwareNotDefaults) {
    // Collects anew on each call, so it shows the fake's state at that moment. The plain auto
    // return type copies the element out before the temporary list is destroyed.
    auto en5 = [] { return kzsysmon::networkInterfacesJson(KZNetworkInfo::networkInterfaces()).at(1); };
    EXPECT_EQ(en5()["builtin"], false) << "healthy registry, no entry: a fact";
    EXPECT_EQ(en5()["linkActive"], false);

    // From here on the search itself fails, so the same en5 that has just answered false must
    // answer null.
    registry.fail("IOServiceGetMatchingServices");
    const kzsysmon::Json list = kzsysmon::networkInterfacesJson(KZNetworkInfo::networkInterfaces());
    ASSERT_EQ(list.size(), 2U);
    // Both interfaces are checked: en0 still has its full entry in the fake, but with the search
    // failing none of it may show.
    for (const auto& i : list) {
        for (const char* field : {"builtin", "linkActive", "linkSpeed", "hardwareModel"})
            EXPECT_TRUE(i[field].is_null()) << field;
        EXPECT_EQ(i["type"].is_number(), true) << "the service's facts stay";
    }
    std::ostringstream out;
    kzsysmon::printNetworkInterfaces(out, list);
    for (const char* expected : {"Built in:                    unknown", "Link:                        unknown",
                                 "Hardware model:              unknown"})
        EXPECT_NE(out.str().find(expected), std::string::npos) << expected << "\n" << out.str();
    // An unknown link must not be printed as a link that is down.
    EXPECT_EQ(out.str().find("inactive"), std::string::npos) << out.str();
}

// Units step by 1000, not 1024: 999 stays in bit/s and 1000 becomes 1 kbit/s. A fraction appears
// only where needed, as 2500000000 / 10^9 gives 2.5 while 10^10 gives plain 10. Zero and negative
// rates both count as unknown.
TEST(HumanBitRateTest, DecimalUnits) {
    const struct {
        std::int64_t bits;
        const char* text;
    } cases[] = {{0, "unknown"},          {-5, "unknown"},          {999, "999 bit/s"},
                 {1000, "1 kbit/s"},      {100000000, "100 Mbit/s"}, {1000000000, "1 Gbit/s"},
                 {2500000000, "2.5 Gbit/s"}, {10000000000, "10 Gbit/s"}};
    for (const auto& c : cases) EXPECT_EQ(kzsysmon::humanBitRate(c.bits), c.text) << c.bits;
}

}  // namespace
