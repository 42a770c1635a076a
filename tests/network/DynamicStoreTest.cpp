// KZSCDynamicStore over the store fake: the exact keys each read asks for, what counts as a
// dictionary, the service-id extraction, the typed readers' fall-backs and every failure path,
// with no store session left open after any call.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "network/sources/KZSCDynamicStore.h"
#include "platform/Platform.h"
#include "support/FakeSystemConfiguration.h"

namespace {

using kz::Number;
using kz::PropertyListValue;
namespace p = kz::platform;

// Kept in upper case because the id extraction accepts upper-case hex only; the lower-case
// spelling of this same id is used further down as the counter-example.
constexpr const char* kId = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
// Sorts after kId, since '1' is greater than '0', which lets the listing test tell store order
// from sorted order.
constexpr const char* kOtherId = "11111111-2222-3333-4444-555555555555";

// A one-entry dictionary carrying the given text. Tests pass in the key itself, so comparing
// values shows which key was really read.
PropertyListValue marker(const std::string& text) {
    return PropertyListValue::dictionary({{"Marker", PropertyListValue::string(text)}});
}

// Member order matters: sc is built first and destroyed last, so override_ never refers to a dead
// fake, and store is created with the override already in place.
class DynamicStoreTest : public ::testing::Test {
protected:
    // Runs after each test body while the members are still alive, so the failure tests that
    // script sc are checked for leftover sessions as well. It looks at sc only; a fake created
    // inside a test is not covered.
    void TearDown() override {
        EXPECT_EQ(sc.outstandingObjects(), 0) << "a store session outlived its call";
        EXPECT_EQ(sc.foreignObjects(), 0);
    }
    kz::testing::FakeSystemConfiguration sc;
    p::ScopedOverride<p::SystemConfiguration> override_{sc};
    KZSCDynamicStore store;
};

// One row of the read table: a label for the failure trace, the call to make, and the full key
// that this call must request.
struct EntityRead {
    const char* operation;
    std::function<PropertyListValue(const KZSCDynamicStore&)> read;
    std::string key;
};

// Pins the key text of each entity read. Since the value read back is a marker of its own key, a
// wrong domain, id or entity suffix fails both the value check and the key check.
TEST_F(DynamicStoreTest, EachEntityReadAsksForExactlyItsKey) {
    // The lambdas below capture this string by reference, so it has to stay alive until the loop
    // has run them.
    const std::string id = kId;
    // The generic lambdas are stored as functions taking a const KZSCDynamicStore&, so the table
    // compiles only while these reads are const methods.
    const std::vector<EntityRead> reads = {
        {"networkServiceSetupForServiceId", [&](auto& s) { return s.networkServiceSetupForServiceId(id); },
         "Setup:/Network/Service/" + id},
        {"networkServiceInterfaceSetupForServiceId",
         [&](auto& s) { return s.networkServiceInterfaceSetupForServiceId(id); },
         "Setup:/Network/Service/" + id + "/Interface"},
        {"networkServiceIPv4SetupForServiceId", [&](auto& s) { return s.networkServiceIPv4SetupForServiceId(id); },
         "Setup:/Network/Service/" + id + "/IPv4"},
        {"networkServiceIPv6SetupForServiceId", [&](auto& s) { return s.networkServiceIPv6SetupForServiceId(id); },
         "Setup:/Network/Service/" + id + "/IPv6"},
        {"networkServiceProxiesSetupForServiceId",
         [&](auto& s) { return s.networkServiceProxiesSetupForServiceId(id); },
         "Setup:/Network/Service/" + id + "/Proxies"},
        {"networkServiceIPv4StateForServiceId", [&](auto& s) { return s.networkServiceIPv4StateForServiceId(id); },
         "State:/Network/Service/" + id + "/IPv4"},
        {"networkServiceIPv6StateForServiceId", [&](auto& s) { return s.networkServiceIPv6StateForServiceId(id); },
         "State:/Network/Service/" + id + "/IPv6"},
        {"networkServiceDHCPStateForServiceId", [&](auto& s) { return s.networkServiceDHCPStateForServiceId(id); },
         "State:/Network/Service/" + id + "/DHCP"},
        {"networkServiceDNSStateForServiceId", [&](auto& s) { return s.networkServiceDNSStateForServiceId(id); },
         "State:/Network/Service/" + id + "/DNS"},
        {"networkInterfaceState", [&](auto& s) { return s.networkInterfaceState(); }, "State:/Network/Interface"},
        {"networkInterfaceIPv4StateForInterfaceName",
         [&](auto& s) { return s.networkInterfaceIPv4StateForInterfaceName("en0"); },
         "State:/Network/Interface/en0/IPv4"},
        {"networkInterfaceIPv6StateForInterfaceName",
         [&](auto& s) { return s.networkInterfaceIPv6StateForInterfaceName("en0"); },
         "State:/Network/Interface/en0/IPv6"},
        {"networkInterfaceLinkStateForInterfaceName",
         [&](auto& s) { return s.networkInterfaceLinkStateForInterfaceName("en0"); },
         "State:/Network/Interface/en0/Link"},
        {"networkInterfaceAirPortStateForInterfaceName",
         [&](auto& s) { return s.networkInterfaceAirPortStateForInterfaceName("en0"); },
         "State:/Network/Interface/en0/AirPort"},
        {"networkInterfaceLinkQualityStateForInterfaceName",
         [&](auto& s) { return s.networkInterfaceLinkQualityStateForInterfaceName("en0"); },
         "State:/Network/Interface/en0/LinkQuality"},
        {"networkInterfaceCaptiveNetworkStateForInterfaceName",
         [&](auto& s) { return s.networkInterfaceCaptiveNetworkStateForInterfaceName("en0"); },
         "State:/Network/Interface/en0/CaptiveNetwork"},
        {"networkInterfaceSleepProxyServersStateForInterfaceName",
         [&](auto& s) { return s.networkInterfaceSleepProxyServersStateForInterfaceName("en0"); },
         "State:/Network/Interface/en0/SleepProxyServers"},
        {"networkGlobalIPv4Setup", [&](auto& s) { return s.networkGlobalIPv4Setup(); }, "Setup:/Network/Global/IPv4"},
        {"networkGlobalIPv4State", [&](auto& s) { return s.networkGlobalIPv4State(); }, "State:/Network/Global/IPv4"},
        {"networkGlobalIPv6State", [&](auto& s) { return s.networkGlobalIPv6State(); }, "State:/Network/Global/IPv6"},
        {"networkGlobalDNSState", [&](auto& s) { return s.networkGlobalDNSState(); }, "State:/Network/Global/DNS"},
        {"networkGlobalProxiesState", [&](auto& s) { return s.networkGlobalProxiesState(); },
         "State:/Network/Global/Proxies"},
    };
    // Every key holds its own marker, so a read of a neighbouring key shows.
    for (const auto& r : reads) sc.setValue(r.key, marker(r.key));
    // Reads run one at a time and the recorded key list must grow by exactly one each time. The
    // size check is an ASSERT because a read that asked for no key or for two would shift every
    // later comparison.
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].operation);
        EXPECT_EQ(reads[i].read(store), marker(reads[i].key));
        ASSERT_EQ(sc.readKeys().size(), i + 1);
        EXPECT_EQ(sc.readKeys().back(), reads[i].key);
    }
    // One session per read, named after the host.
    EXPECT_EQ(sc.callsFor("SCDynamicStoreCreate"), static_cast<int>(reads.size()));
    // Under this fake the host's bundle identifier is the session name; the fall-back test below
    // covers a host without one.
    EXPECT_EQ(sc.storeNames().front(), "kz.tests");
}

// Checks the type filter on both routes to the same key: the raw dictionaryForKey and an entity
// read that builds the key through the platform call.
TEST_F(DynamicStoreTest, OnlyADictionaryIsAValue) {
    const std::string key = "State:/Network/Global/IPv4";
    // The last row stores an absent value, which takes the key out of the fake, so it tests a
    // missing key right after the boolean row had filled it.
    const std::vector<std::pair<const char*, PropertyListValue>> others = {
        {"list", PropertyListValue::array({marker("x")})},
        {"string", PropertyListValue::string("Addresses")},
        {"number", PropertyListValue::number(Number::int32(1))},
        {"boolean", PropertyListValue::boolean(true)},
        {"nothing", PropertyListValue()},
    };
    for (const auto& [what, value] : others) {
        SCOPED_TRACE(what);
        sc.setValue(key, value);
        EXPECT_TRUE(store.dictionaryForKey(key).isAbsent());
        EXPECT_TRUE(store.networkGlobalIPv4State().isAbsent());
    }
    EXPECT_TRUE(store.dictionaryForKey("State:/No/Such/Key").isAbsent());
    // Emptiness must not be mistaken for absence: callers get a dictionary with no entries here,
    // not an absent value.
    sc.setValue(key, PropertyListValue::dictionary({}));
    EXPECT_TRUE(store.networkGlobalIPv4State().isDictionary()) << "an empty dictionary is still one";
}

TEST_F(DynamicStoreTest, StoreNameFallsBackWhenTheHostHasNoBundleIdentifier) {
    // Two causes, one result: first the host has no identifier, then the identifier call itself is
    // made to fail.
    sc.bundleIdentifier.reset();
    (void)store.networkGlobalDNSState();
    sc.fail("CFBundleGetMainBundleIdentifier");
    (void)store.configuredNetworkServiceKeys();
    // Two entries are expected because the value read and the key listing each open a session of
    // their own, and both must use the fall-back name.
    EXPECT_EQ(sc.storeNames(), (std::vector<std::string>{"KZSystemMonitoring", "KZSystemMonitoring"}));
}

// Values are stored before the failure is scripted, so an absent or empty answer can only come
// from the session that could not be opened, not from an empty store.
TEST_F(DynamicStoreTest, WithoutAStoreEveryReadIsAbsentOrEmpty) {
    sc.setValue("State:/Network/Global/DNS", marker("dns"));
    sc.setValue(std::string("Setup:/Network/Service/") + kId + "/Interface", marker("if"));
    sc.fail("SCDynamicStoreCreate");
    EXPECT_TRUE(store.networkGlobalDNSState().isAbsent());
    EXPECT_TRUE(store.dictionaryForKey("State:/Network/Global/DNS").isAbsent());
    EXPECT_TRUE(store.configuredNetworkServiceKeys().empty());
    EXPECT_TRUE(store.configuredNetworkServiceIds().empty());
    // Without a session, neither the value call nor the key list call may be attempted; adding the
    // two counts checks both at once.
    EXPECT_EQ(sc.callsFor("SCDynamicStoreCopyValue") + sc.callsFor("SCDynamicStoreCopyKeyList"), 0);
}

// Covers the step before the session: if the platform returns no key, the read must end there.
// Each row pairs one builder function with a read that depends on it.
TEST_F(DynamicStoreTest, AKeyBuilderThatFailsOpensNoStore) {
    const std::vector<std::pair<const char*, std::function<PropertyListValue()>>> reads = {
        {"SCDynamicStoreKeyCreateNetworkServiceEntity", [&] { return store.networkServiceIPv4StateForServiceId(kId); }},
        {"SCDynamicStoreKeyCreateNetworkInterfaceEntity",
         [&] { return store.networkInterfaceIPv4StateForInterfaceName("en0"); }},
        {"SCDynamicStoreKeyCreateNetworkGlobalEntity", [&] { return store.networkGlobalDNSState(); }},
        {"SCDynamicStoreKeyCreate", [&] { return store.networkInterfaceState(); }},
    };
    for (const auto& [builder, read] : reads) {
        SCOPED_TRACE(builder);
        kz::testing::FakeSystemConfiguration failing;
        // The store object was created under the fixture's fake, yet its calls land here, because
        // the platform is looked up at the time of the call. The override is declared after its
        // fake so that it goes away first.
        p::ScopedOverride<p::SystemConfiguration> o(failing);
        failing.fail(builder);
        EXPECT_TRUE(read().isAbsent());
        // One call shows that the read really went through this builder; without it, a read that
        // never reached the builder could pass for a handled failure.
        EXPECT_EQ(failing.callsFor(builder), 1);
        EXPECT_EQ(failing.callsFor("SCDynamicStoreCreate"), 0);
    }
}

// Here the session opens and the call after it fails, so this is the path where an early return
// could leave a session open; the TearDown check on sc guards against that.
TEST_F(DynamicStoreTest, FailedValueAndKeyListReadsAreAbsentAndEmpty) {
    sc.setValue("State:/Network/Global/DNS", marker("dns"));
    sc.setValue(std::string("Setup:/Network/Service/") + kId + "/Interface", marker("if"));
    sc.fail("SCDynamicStoreCopyValue");
    sc.fail("SCDynamicStoreCopyKeyList");
    EXPECT_TRUE(store.networkGlobalDNSState().isAbsent());
    EXPECT_TRUE(store.configuredNetworkServiceIds().empty());
}

// Separates the two listing steps: the store matches keys by pattern, then the id extraction drops
// those without an upper-case UUID. Six keys go in, four match the pattern and two yield an id.
TEST_F(DynamicStoreTest, ConfiguredServiceIdsComeFromTheSetupInterfaceKeysInStoreOrder) {
    const std::string setup = "Setup:/Network/Service/";
    // The id starting with 1 is stored before the one starting with 0, so a sorted result would
    // come out the other way round and fail.
    sc.setValue(setup + kOtherId + "/Interface", marker("b"));
    sc.setValue(setup + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/Interface", marker("lower case"));
    sc.setValue(setup + kId + "/IPv4", marker("not the interface entity"));
    sc.setValue(std::string("State:/Network/Service/") + kId + "/Interface", marker("not the setup domain"));
    sc.setValue(setup + kId + "/Interface", marker("a"));
    sc.setValue(setup + "not-a-uuid/Interface", marker("no id"));

    EXPECT_EQ(store.configuredNetworkServiceKeys(),
              (std::vector<std::string>{setup + kOtherId + "/Interface",
                                        setup + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/Interface",
                                        setup + kId + "/Interface", setup + "not-a-uuid/Interface"}));
    EXPECT_EQ(store.configuredNetworkServiceIds(), (std::vector<std::string>{kOtherId, kId}));
    // The pattern accepts any text in the id position, which is why not-a-uuid is listed as a key
    // and has to be dropped later.
    EXPECT_EQ(sc.keyListPatterns().back(), "Setup:/Network/Service/.*/Interface");
}

// Nothing is scripted to fail here, yet the answer equals that of a failed listing: these two
// methods do not let a caller tell the cases apart.
TEST_F(DynamicStoreTest, AnEmptyStoreListsNoServices) {
    EXPECT_TRUE(store.configuredNetworkServiceKeys().empty());
    EXPECT_TRUE(store.configuredNetworkServiceIds().empty());
}

TEST_F(DynamicStoreTest, ServiceUUIDIsTheLeftmostUpperCaseOne) {
    const std::string upper = kId;
    // Near misses show how strict the shape is. With the first hyphen gone, 2D3C4B5A-6978-8796-
    // still fits from the fifth character on, but the next group, A5B4, is followed by C instead
    // of a hyphen, so nothing matches. The row starting with x shows that an id needs no separator
    // before or after it.
    const struct {
        std::string key;
        std::optional<std::string> uuid;
    } cases[] = {
        {"Setup:/Network/Service/" + upper + "/Interface", upper},
        {upper, upper},
        {"Setup:/Network/Service/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/Interface", std::nullopt},
        {"Setup:/Network/Service/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1f0/Interface", std::nullopt},
        {"Setup:/Network/Service/" + upper + "/" + kOtherId, upper},
        {std::string("x") + kOtherId + upper, kOtherId},
        {"Setup:/Network/Service/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F/Interface", std::nullopt},
        {"Setup:/Network/Service/0F1E2D3C4B5A-6978-8796-A5B4C3D2E1F0/Interface", std::nullopt},
        {"\xff\xfe" + upper + "\xc3", upper},  // broken UTF-8 around the id
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(store.serviceUUIDFromServiceKey(c.key), c.uuid);
    }
}

TEST(DynamicStoreReaders, BooleansAndNonZeroNumbersAreTrueAndNothingElse) {
    // Rows that a careless conversion would get wrong: 0.5 becomes 0 when cut to an integer, 2^63
    // has zero in its low 32 bits, and NaN compares unequal to zero yet must read as false.
    const struct {
        const char* what;
        PropertyListValue value;
        bool expected;
    } cases[] = {
        {"true", PropertyListValue::boolean(true), true},
        {"false", PropertyListValue::boolean(false), false},
        {"1", PropertyListValue::number(Number::int32(1)), true},
        {"0", PropertyListValue::number(Number::int32(0)), false},
        {"-1 (64-bit)", PropertyListValue::number(Number::int64(-1)), true},
        {"2^63 unsigned", PropertyListValue::number(Number::uint64(1ULL << 63)), true},
        {"0.5", PropertyListValue::number(Number::real(0.5)), true},
        {"NaN", PropertyListValue::number(Number::real(std::nan(""))), false},
        {"\"true\"", PropertyListValue::string("true"), false},
        {"[true]", PropertyListValue::array({PropertyListValue::boolean(true)}), false},
        {"missing", PropertyListValue(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The missing row leaves K out of the dictionary altogether rather than storing an absent
        // value under it.
        auto dictionary = c.value ? PropertyListValue::dictionary({{"K", c.value}}) : PropertyListValue::dictionary({});
        EXPECT_EQ(kz::boolValueForDynamicStoreKey(dictionary, "K"), c.expected);
    }
    EXPECT_FALSE(kz::boolValueForDynamicStoreKey(PropertyListValue(), "K")) << "no dictionary at all";
}

TEST(DynamicStoreReaders, StringsAndListsFallBackToEmptyOnes) {
    const auto numbers = PropertyListValue::array(
        {PropertyListValue::number(Number::int32(64)), PropertyListValue::number(Number::int32(128))});
    const auto dictionary = PropertyListValue::dictionary({
        {"Text", PropertyListValue::string("en0")},
        {"Number", PropertyListValue::number(Number::int32(7))},
        {"Numbers", numbers},
        {"Single", PropertyListValue::string("10.0.0.1")},
    });
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(dictionary, "Text"), "en0");
    // The number 7 is not turned into the text "7"; a value of another type reads the same as a
    // missing key.
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(dictionary, "Number"), "");
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(dictionary, "Missing"), "");
    EXPECT_EQ(kz::stringValueForDynamicStoreKey(dictionary, "Numbers"), "");

    // Only the outer type is tested: an array of numbers comes back unchanged, so a caller that
    // needs strings has to check each element itself.
    EXPECT_EQ(kz::stringArrayValueForDynamicStoreKey(dictionary, "Numbers"), numbers) << "elements not examined";
    for (const char* key : {"Single", "Missing", "Number"}) {
        SCOPED_TRACE(key);
        // The fall-back is an array with no elements, not an absent value, so callers can count it
        // without a check. A lone string is not wrapped into a one-element list either.
        PropertyListValue list = kz::stringArrayValueForDynamicStoreKey(dictionary, key);
        EXPECT_TRUE(list.isArray());
        EXPECT_EQ(list.count(), 0U);
    }
}

// The store the fake is scripted into is one a backend could have: no key is listed without a
// value, so an absent value takes the key out.
TEST(FakeStore, AnAbsentValueTakesItsKeyOut) {
    kz::testing::FakeSystemConfiguration fake;
    fake.setValue("A", PropertyListValue::boolean(true));
    fake.setValue("B", PropertyListValue::boolean(true));
    // Two ways to store nothing: A existed and is removed, while C never existed and must not
    // appear as an empty entry.
    fake.setValue("A", PropertyListValue());
    fake.setValue("C", PropertyListValue());
    // Kept in a local so that the session stays open for both calls below, which use the raw
    // pointer.
    auto store = fake.SCDynamicStoreCreate("kz.tests");
    // An optional holding a list means that the listing succeeded; the pattern .* would return A
    // or C if either were still there.
    EXPECT_EQ(fake.SCDynamicStoreCopyKeyList(store.get(), ".*"), std::optional<std::vector<std::string>>({"B"}));
    EXPECT_TRUE(fake.SCDynamicStoreCopyValue(store.get(), "A").isAbsent());
}

}  // namespace
