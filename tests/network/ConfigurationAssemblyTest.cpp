// The configuration bundle assembled from the store fake: which keys are read and in what order,
// the reads skipped without interface state, the bundle made whatever is found, a store that
// changes between the reads of one bundle, and the brace rendering.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/Description.h"
#include "network/NetworkModelFixtures.h"
#include "network/model/KZNetworkInterfaceConfigurationFactory.h"
#include "platform/Platform.h"
#include "support/FakeSystemConfiguration.h"

namespace {

using namespace kz::testing::model;
namespace p = kz::platform;
using Factory = KZNetworkInterfaceConfigurationFactory;

// Asks the factory for configuration bundles over a faked store and checks what comes back: the
// keys read and their order, which of the four records are null, and the text of description().
// The fixture installs its fake through a scoped override, so a test seeds entries, calls
// bundle(), then looks at the records and at the keys the fake recorded. Seeding has to come
// first, because a record holds what the store had when its key was read. A hook that runs after
// each read lets one test change the store part-way through a bundle, and the teardown checks that
// no store object is left open.
const std::string kId = "AAAAAAAA-0000-0000-0000-000000000001";

// The store fake with a hook that runs after each value read, to change the store mid-bundle.
class ChangingStore : public kz::testing::FakeSystemConfiguration {
public:
    // While this is empty the class behaves as the plain fake. It gets the key that was just read.
    std::function<void(const std::string& key)> afterRead;
    // The value is taken before the hook runs, so what the hook writes can only show in later
    // reads, not in the one that set it off.
    PropertyListValue SCDynamicStoreCopyValue(p::SCDynamicStoreRef store, std::string_view key) override {
        PropertyListValue value = FakeSystemConfiguration::SCDynamicStoreCopyValue(store, key);
        if (afterRead) afterRead(std::string(key));
        return value;
    }
};

class ConfigurationAssemblyTest : public ::testing::Test {
protected:
    // Runs while sc and its override still stand, so the counts cover the whole test body. A test
    // that installs a store of its own has to check that one itself.
    void TearDown() override {
        EXPECT_EQ(sc.outstandingObjects(), 0) << "a store session outlived its read";
        EXPECT_EQ(sc.foreignObjects(), 0);
    }
    // A default-made value makes the entry read as absent again, which is how a test takes state
    // away.
    void putInterface(const std::string& name, std::string_view entity, PropertyListValue value) {
        sc.setValue(interfaceKey(name, entity), std::move(value));
    }
    // The domain carries its colon, "Setup:" or "State:". The service is fixed to kId, the same id
    // that bundle() asks for.
    void putService(std::string_view domain, std::string_view entity, PropertyListValue value) {
        sc.setValue(serviceKey(domain, kId, entity), std::move(value));
    }
    // Each call gets a new factory and reads the store afresh, so a test can seed more entries and
    // call again to see their effect.
    std::shared_ptr<KZNetworkInterfaceConfigurationImpl> bundle(const std::string& name = "en0") {
        return Factory::configurationFactory()->networkConfigurationForInterfaceName(name, kId);
    }
    ChangingStore sc;
    // Declared after sc, so it is destroyed first and the override never refers to a fake that is
    // already gone.
    p::ScopedOverride<p::SystemConfiguration> override_{sc};
};

// DNS and AirPort are read in each case, while an address family's Setup and State service entries
// are read only when its interface entry is present. That gives 4 reads with neither family, 6
// with one and 8 with both.
TEST_F(ConfigurationAssemblyTest, ReadsFourToEightKeysInOrderSkippingTheServicePairWithoutInterfaceState) {
    const std::string if4 = interfaceKey("en0", "IPv4"), if6 = interfaceKey("en0", "IPv6"),
                      air = interfaceKey("en0", "AirPort"), dns = serviceKey("State:", kId, "DNS"),
                      setup4 = serviceKey("Setup:", kId, "IPv4"), state4 = serviceKey("State:", kId, "IPv4"),
                      setup6 = serviceKey("Setup:", kId, "IPv6"), state6 = serviceKey("State:", kId, "IPv6");
    const struct {
        bool ipv4, ipv6;
        std::vector<std::string> reads;
    } cases[] = {
        {false, false, {if4, if6, dns, air}},
        {true, false, {if4, setup4, state4, if6, dns, air}},
        {false, true, {if4, if6, setup6, state6, dns, air}},
        {true, true, {if4, setup4, state4, if6, setup6, state6, dns, air}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ipv4 " << c.ipv4 << " ipv6 " << c.ipv6);
        // A new store for each case starts with no recorded reads, and the inner override puts it
        // in place of the fixture's sc for one pass of the loop.
        ChangingStore store;
        p::ScopedOverride<p::SystemConfiguration> scoped{store};
        // The service's own entries are always there: only the interface state decides.
        for (const char* domain : {"Setup:", "State:"})
            for (const char* entity : {"IPv4", "IPv6"}) store.setValue(serviceKey(domain, kId, entity), dict({}));
        // An empty dictionary is enough: it is the presence of the interface entry that counts,
        // not its content.
        if (c.ipv4) store.setValue(if4, dict({}));
        if (c.ipv6) store.setValue(if6, dict({}));
        auto b = Factory::configurationFactory()->networkConfigurationForInterfaceName("en0", kId);
        ASSERT_NE(b, nullptr);
        // Comparing the whole list catches a wrong order, an extra read and a repeated read alike.
        EXPECT_EQ(store.readKeys(), c.reads);
        EXPECT_EQ(b->ipv4Config() != nullptr, c.ipv4);
        EXPECT_EQ(b->ipv6Config() != nullptr, c.ipv6);
        // The teardown looks only at sc, so this store is checked here. The bundle is still held
        // at this point, which shows that it keeps no session open.
        EXPECT_EQ(store.outstandingObjects(), 0);
    }
}

TEST_F(ConfigurationAssemblyTest, EachRecordIsAbsentExactlyWhenItsFirstSourceIs) {
    putInterface("en0", "IPv4", dict({{"Addresses", strings({"192.168.1.10"})}}));
    putService("Setup:", "IPv4", dict({{"ConfigMethod", text("DHCP")}}));
    auto onlyIPv4 = bundle();
    ASSERT_NE(onlyIPv4->ipv4Config(), nullptr);
    // "DHCP" comes out as 3, taken from the Setup entry alone, as no State entry for the service
    // has been seeded.
    EXPECT_EQ(onlyIPv4->ipv4Config()->configMethod(), 3U);
    EXPECT_EQ(onlyIPv4->ipv6Config(), nullptr);
    EXPECT_EQ(onlyIPv4->dnsConfig(), nullptr);
    EXPECT_EQ(onlyIPv4->airPortConfig(), nullptr);

    // These entries join the ones above. The empty IPv6 dictionary still has to give a record,
    // since only a missing entry makes it null.
    putInterface("en0", "IPv6", dict({}));
    putService("State:", "DNS", dict({{"DomainName", text("example.org")}}));
    putInterface("en0", "AirPort", dict({{"SSID_STR", text("home")}}));
    auto all = bundle();
    ASSERT_TRUE(all->ipv4Config() && all->ipv6Config() && all->dnsConfig() && all->airPortConfig());
    EXPECT_EQ(all->dnsConfig()->domainName(), "example.org");
    EXPECT_EQ(all->airPortConfig()->ssid(), "home");
}

TEST_F(ConfigurationAssemblyTest, AnEmptyInterfaceNameStillFindsTheServiceDNS) {
    // en0 has state here, so a null IPv4 record below shows that the empty name is not replaced by
    // a live interface.
    putInterface("en0", "IPv4", dict({}));
    putService("State:", "DNS", dict({{"ServerAddresses", strings({"9.9.9.9"})}}));
    auto b = bundle("");
    EXPECT_EQ(b->ipv4Config(), nullptr);
    ASSERT_NE(b->dnsConfig(), nullptr);
    EXPECT_EQ(b->dnsConfig()->serverAdresses(), strings({"9.9.9.9"}));
    // The empty name goes into the key as it is, which leaves the two slashes side by side.
    EXPECT_EQ(sc.readKeys().front(), "State:/Network/Interface//IPv4");
}

TEST_F(ConfigurationAssemblyTest, NothingFoundOrNoStoreStillGivesTheBundleOfFourNullLines) {
    auto empty = bundle("nothing");
    ASSERT_NE(empty, nullptr);
    const std::string expected = kz::describe::root(*empty) +
                                 "{\nipv4Config = (null)\nipv6Config = (null)\ndnsConfig = (null)\n"
                                 "airPortConfig = (null)\n}";
    EXPECT_EQ(empty->description(), expected);

    // Both entries would give records if a session could be opened, so the nulls below come from
    // the failed create call alone.
    putInterface("en0", "IPv4", dict({}));
    putService("State:", "DNS", dict({}));
    sc.fail("SCDynamicStoreCreate");
    auto unreachable = bundle();
    ASSERT_NE(unreachable, nullptr);
    EXPECT_FALSE(unreachable->ipv4Config() || unreachable->ipv6Config() || unreachable->dnsConfig() ||
                 unreachable->airPortConfig());
}

TEST_F(ConfigurationAssemblyTest, TheRenderingInsertsEachRecordsRenderingUnchanged) {
    putInterface("en0", "IPv4", dict({{"Addresses", strings({"192.168.1.10"})}}));
    putInterface("en0", "AirPort", dict({{"Power Status", int32(1)}}));
    auto b = bundle();
    const std::string text = b->description();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(kz::describe::root(*b) + "{\n", 0), 0U) << text;
    // The line breaks on both sides belong to the search text, so the record's rendering has to
    // stand between them with no added indent or quoting.
    EXPECT_NE(text.find("\nipv4Config = " + b->ipv4Config()->description() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nairPortConfig = " + b->airPortConfig()->description() + "\n}"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
    for (const char* field : {"ipv4Config = ", "ipv6Config = ", "dnsConfig = ", "airPortConfig = "}) {
        int count = 0;
        // Only lines that begin with the label are counted, so each field must start exactly one
        // line, the two null ones included.
        for (const auto& line : lines(text)) count += line.rfind(field, 0) == 0 ? 1 : 0;
        EXPECT_EQ(count, 1) << field;
    }
}

TEST_F(ConfigurationAssemblyTest, EachFactoryHasItsOwnStoreReader) {
    auto a = Factory::configurationFactory();
    auto b = Factory::configurationFactory();
    // Both factories stay alive during the comparison, so different addresses really mean
    // different objects.
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    ASSERT_TRUE(a->dynamicStore() && b->dynamicStore());
    EXPECT_NE(a->dynamicStore(), b->dynamicStore());
}

TEST_F(ConfigurationAssemblyTest, AStoreChangingBetweenReadsGivesSeparateSnapshotsOfTheRightKeys) {
    // en0 and en1 both live; while en0's bundle is read, its service state loses its address, its
    // IPv6 state goes away and en1's values change. en0's records must hold en0's snapshots only.
    putInterface("en0", "IPv4", dict({{"Addresses", strings({"192.168.1.10"})},
                                      {"BroadcastAddresses", strings({"192.168.1.255"})}}));
    putInterface("en1", "IPv4", dict({{"Addresses", strings({"172.16.0.9"})},
                                      {"BroadcastAddresses", strings({"172.16.255.255"})}}));
    putInterface("en0", "IPv6", dict({{"Addresses", strings({"fe80::1"})}}));
    putService("Setup:", "IPv4", dict({{"ConfigMethod", text("DHCP")}}));
    putService("State:", "IPv4", dict({{"Addresses", strings({"192.168.1.10"})}, {"Router", text("192.168.1.1")}}));
    // The interface entry is the first key read, so all three changes land after its snapshot but
    // before the service entries and the IPv6 state are read.
    sc.afterRead = [this](const std::string& key) {
        if (key != interfaceKey("en0", "IPv4")) return;
        putService("State:", "IPv4", dict({{"Router", text("192.168.1.1")}}));
        putInterface("en0", "IPv6", PropertyListValue());
        putInterface("en1", "IPv4", dict({{"Addresses", strings({"172.16.0.10"})}}));
    };
    auto b = bundle();
    ASSERT_NE(b->ipv4Config(), nullptr);
    EXPECT_EQ(b->ipv4Config()->adresses(), emptyList()) << "the service state read after the change";
    EXPECT_EQ(b->ipv4Config()->broadcastAddresses(), strings({"192.168.1.255"})) << "the state read before it";
    EXPECT_EQ(b->ipv4Config()->routerAddress(), "192.168.1.1");
    EXPECT_EQ(b->ipv6Config(), nullptr);
    // No en1 key may be read at all, so its changed values have no way into en0's records.
    for (const auto& key : sc.readKeys()) EXPECT_EQ(key.find("en1"), std::string::npos) << key;
}

}  // namespace
