// The registry calls, one table run against the fake the logic's tests use and against the Linux
// backend over the same registry, so that the fake cannot drift from what the backend does.
// Every case ends with every handle given back (checked in TearDown).

#include <gtest/gtest.h>

#include <linux/if.h>
#include <linux/if_arp.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/linux/ioregistry/LinuxIORegistry.h"
#include "platform/linux/network/NetFacts.h"
#include "support/FakeIORegistry.h"

namespace lb = kz::platform::linux_backend;
namespace net = lb::net;
namespace p = kz::platform;
using kz::Number;
using kz::PropertyListValue;
using kz::testing::FakeIORegistry;

namespace {

// eth0 (index 2) is an Intel PCI card that the fixture's pci.ids names; veth0 (index 5) is virtual.
const std::string kRoot = std::string(KZ_FIXTURES_DIR) + "/linux/network-desktop";

PropertyListValue text(const std::string& s) { return PropertyListValue::string(s); }
PropertyListValue int32(std::int32_t v) { return PropertyListValue::number(Number::int32(v)); }
PropertyListValue int64(std::int64_t v) { return PropertyListValue::number(Number::int64(v)); }
PropertyListValue yes(bool v) { return PropertyListValue::boolean(v); }
PropertyListValue matchingOf(PropertyListValue::Entries entries) {
    return PropertyListValue::dictionary(std::move(entries));
}
std::pair<std::string, PropertyListValue> ofClass(std::string_view name) {
    return {std::string(p::kIOProviderClassKey), text(std::string(name))};
}

// The registry both sides hold, in the backend's order: each interface followed by its
// controller, which is the interface's parent in the service plane.
std::vector<FakeIORegistry::Entry> registryEntries() {
    const std::string service(p::kIOServicePlane);
    return {
        {std::string(p::kIONetworkInterfaceClass), {{"BSD Name", text("eth0")}, {"IOBuiltin", yes(true)}}, {{service, 1}}},
        {"IOEthernetController",
         {{"IOLinkStatus", int32(p::kIONetworkLinkValid | p::kIONetworkLinkActive)},
          {"IOLinkSpeed", int64(1'000'000'000)},
          {"IOVendor", text("Intel Corporation")},
          {"IOModel", text("Ethernet Connection (7) I219-V")}},
         {}},
        {std::string(p::kIONetworkInterfaceClass), {{"BSD Name", text("veth0")}, {"IOBuiltin", yes(false)}}, {{service, 3}}},
        {"IOEthernetController",
         {{"IOLinkStatus", int32(p::kIONetworkLinkValid)}, {"IOLinkSpeed", int64(10'000'000'000)}, {"IOModel", text("veth")}},
         {}},
    };
}

// The Linux side: the links as recorded facts over the fixture's sysfs, and how its facts are lost.
// The one place that knows how the backend is made.
struct LinuxSide {
    std::unique_ptr<lb::LinuxIORegistry> registry;
    std::function<void()> loseFacts;
};
LinuxSide makeLinuxRegistry() {
    auto snapshot = std::make_shared<net::Snapshot>();
    net::Link eth0;
    eth0.index = 2, eth0.name = "eth0", eth0.flags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP, eth0.arpType = ARPHRD_ETHER;
    eth0.carrier = true, eth0.mtu = 1500;
    net::Link veth0;
    veth0.index = 5, veth0.name = "veth0", veth0.flags = IFF_UP, veth0.arpType = ARPHRD_ETHER, veth0.carrier = false;
    veth0.kind = "veth", veth0.mtu = 1500;
    snapshot->links = {eth0, veth0};
    net::readSysfsFacts(*snapshot, lb::RootDir(kRoot));  // as a refresh reads them beside the dumps
    auto facts = std::make_unique<net::RecordedLinkFacts>(snapshot);
    net::RecordedLinkFacts* recorded = facts.get();
    return {std::make_unique<lb::LinuxIORegistry>(kRoot, std::move(facts)), [recorded] { recorded->set(nullptr); }};
}

// Each side with how its registry is made unreadable.
template <class Registry>
std::pair<std::unique_ptr<Registry>, std::function<void()>> makeSide() {
    if constexpr (std::is_same_v<Registry, lb::LinuxIORegistry>) {
        auto side = makeLinuxRegistry();
        return {std::move(side.registry), std::move(side.loseFacts)};
    } else {
        auto fake = std::make_unique<FakeIORegistry>();
        for (auto& entry : registryEntries()) fake->add(std::move(entry));
        FakeIORegistry* raw = fake.get();
        return {std::move(fake), [raw] { raw->fail("IOServiceGetMatchingServices"); }};
    }
}

template <class Registry>
struct RegistryCalls : ::testing::Test {
    std::pair<std::unique_ptr<Registry>, std::function<void()>> side = makeSide<Registry>();
    std::unique_ptr<Registry>& owned = side.first;
    std::function<void()>& loseFacts = side.second;  // the registry can no longer be read
    p::IORegistry& registry = *owned;

    void TearDown() override { EXPECT_EQ(owned->outstandingHandles(), 0u) << "a handle was left behind"; }

    // An entry's name: its BSD name, a controller's model.
    std::string nameOf(p::io_object_t entry) {
        for (const char* key : {"BSD Name", "IOModel"})
            if (const auto value = registry.IORegistryEntryCreateCFProperty(entry, key, 0); value.asString())
                return *value.asString();
        return "?";
    }
    // The names of the entries the dictionary matches, in the iterator's order, every handle given back.
    std::vector<std::string> matching(PropertyListValue dictionary) {
        p::io_iterator_t iterator = p::IO_OBJECT_NULL;
        EXPECT_EQ(registry.IOServiceGetMatchingServices(p::kIOMasterPortDefault, std::move(dictionary), &iterator),
                  p::KERN_SUCCESS);
        std::vector<std::string> names;
        while (const p::io_object_t entry = registry.IOIteratorNext(iterator)) {
            names.push_back(nameOf(entry));
            EXPECT_EQ(registry.IOObjectRelease(entry), p::KERN_SUCCESS);
        }
        EXPECT_EQ(registry.IOObjectRelease(iterator), p::KERN_SUCCESS);
        return names;
    }
    // The first entry the dictionary matches, held by the caller; 0 for none.
    p::io_object_t first(PropertyListValue dictionary) {
        p::io_iterator_t iterator = p::IO_OBJECT_NULL;
        if (registry.IOServiceGetMatchingServices(p::kIOMasterPortDefault, std::move(dictionary), &iterator) !=
            p::KERN_SUCCESS)
            return p::IO_OBJECT_NULL;
        const p::io_object_t entry = registry.IOIteratorNext(iterator);
        registry.IOObjectRelease(iterator);
        return entry;
    }
    p::io_object_t interfaceNamed(std::string_view name) {
        return first(registry.IOBSDNameMatching(p::kIOMasterPortDefault, 0, name));
    }
};

struct RegistryNames {
    template <class T>
    static std::string GetName(int) {
        return std::is_same_v<T, FakeIORegistry> ? "Fake" : "Backend";
    }
};

using Registries = ::testing::Types<FakeIORegistry, lb::LinuxIORegistry>;
TYPED_TEST_SUITE(RegistryCalls, Registries, RegistryNames);

using Names = std::vector<std::string>;
const Names kEverything{"eth0", "Ethernet Connection (7) I219-V", "veth0", "veth"};

// The class must be the entry's own, exactly: no subclass, no case folding.
TYPED_TEST(RegistryCalls, MatchByClass) {
    p::IORegistry& registry = this->registry;
    EXPECT_EQ(registry.IOServiceMatching("IONetworkInterface"), matchingOf({ofClass("IONetworkInterface")}));
    const struct {
        const char* className;
        Names expected;
    } cases[] = {
        {"IONetworkInterface", {"eth0", "veth0"}},
        {"IOEthernetController", {"Ethernet Connection (7) I219-V", "veth"}},
        {"IONetworkController", {}},
        {"ionetworkinterface", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(this->matching(registry.IOServiceMatching(c.className)), c.expected) << c.className;
}

// Every key must match: the class as above, any other key as a property of that name with an
// equal value of the same kind. No keys at all: every entry, in the registry's order.
TYPED_TEST(RegistryCalls, MatchByProperty) {
    p::IORegistry& registry = this->registry;
    // The dictionaries' forms may differ (the backend's names the interface class too); each
    // holds the name, and what they match is the same.
    EXPECT_EQ(registry.IOBSDNameMatching(0, 0, "eth0").valueForKey("BSD Name"), text("eth0"));
    PropertyListValue::Entries eth0AndNotBuiltin = registry.IOBSDNameMatching(0, 0, "eth0").entries();
    eth0AndNotBuiltin.emplace_back("IOBuiltin", yes(false));
    const struct {
        const char* what;
        PropertyListValue dictionary;
        Names expected;
    } cases[] = {
        {"BSD name", registry.IOBSDNameMatching(0, 0, "veth0"), {"veth0"}},
        {"BSD name, no such", registry.IOBSDNameMatching(0, 0, "nosuch0"), {}},
        {"BSD name, a prefix only", registry.IOBSDNameMatching(0, 0, "eth"), {}},
        {"BSD name, empty", registry.IOBSDNameMatching(0, 0, ""), {}},
        {"BSD name and a property it lacks", matchingOf(std::move(eth0AndNotBuiltin)), {}},
        {"BSD name alone", matchingOf({{"BSD Name", text("eth0")}}), {"eth0"}},
        {"class and boolean", matchingOf({ofClass("IONetworkInterface"), {"IOBuiltin", yes(true)}}), {"eth0"}},
        {"boolean alone", matchingOf({{"IOBuiltin", yes(false)}}), {"veth0"}},
        {"text", matchingOf({{"IOModel", text("veth")}}), {"veth"}},
        {"64-bit number", matchingOf({{"IOLinkSpeed", int64(1'000'000'000)}}), {"Ethernet Connection (7) I219-V"}},
        {"32-bit number", matchingOf({{"IOLinkStatus", int32(1)}}), {"veth"}},
        {"text for a boolean", matchingOf({{"IOBuiltin", text("true")}}), {}},
        {"number for a text", matchingOf({{"BSD Name", int32(0)}}), {}},
        {"class that is no text", matchingOf({{std::string(p::kIOProviderClassKey), int32(1)}}), {}},
        {"a key no entry has", matchingOf({ofClass("IONetworkInterface"), {"NoSuchKey", text("x")}}), {}},
        {"no keys", matchingOf({}), kEverything},
    };
    for (const auto& c : cases) EXPECT_EQ(this->matching(c.dictionary), c.expected) << c.what;
}

// A matching dictionary that isn't one is refused, not taken for "no keys"; so is a call with
// nowhere to put the iterator. Neither hands anything out.
TYPED_TEST(RegistryCalls, RefuseWhatIsNoMatchingCall) {
    p::IORegistry& registry = this->registry;
    const PropertyListValue notDictionaries[] = {
        PropertyListValue(),
        text("IONetworkInterface"),
        PropertyListValue::array({matchingOf({ofClass("IONetworkInterface")})}),
        yes(true),
        int32(0),
    };
    for (const auto& value : notDictionaries) {
        p::io_iterator_t iterator = p::IO_OBJECT_NULL;
        EXPECT_EQ(registry.IOServiceGetMatchingServices(0, value, &iterator), p::KERN_INVALID_ARGUMENT)
            << value.description();
        EXPECT_EQ(this->owned->outstandingHandles(), 0u) << value.description();
    }
    EXPECT_EQ(registry.IOServiceGetMatchingServices(0, registry.IOServiceMatching("IONetworkInterface"), nullptr),
              p::KERN_INVALID_ARGUMENT);
}

// Handles never handed out, given back already, or of the other kind: every call answers its
// failure and hands nothing out.
TYPED_TEST(RegistryCalls, AnswerUnknownHandlesWithFailures) {
    p::IORegistry& registry = this->registry;
    auto refusesAsEntry = [&](p::io_object_t handle, const std::string& what) {
        p::io_registry_entry_t parent = p::IO_OBJECT_NULL;
        EXPECT_EQ(registry.IORegistryEntryGetParentEntry(handle, p::kIOServicePlane, &parent), p::KERN_INVALID_ARGUMENT)
            << what;
        EXPECT_TRUE(registry.IORegistryEntryCreateCFProperty(handle, "BSD Name", 0).isAbsent()) << what;
    };
    for (const p::io_object_t handle : {p::io_object_t{0}, p::io_object_t{0xdead}, p::io_object_t{0xFFFFFFFF}}) {
        const std::string what = "handle " + std::to_string(handle);
        EXPECT_EQ(registry.IOIteratorNext(handle), p::IO_OBJECT_NULL) << what;
        refusesAsEntry(handle, what);
        EXPECT_EQ(registry.IOObjectRelease(handle), p::KERN_INVALID_ARGUMENT) << what;
    }

    p::io_iterator_t iterator = p::IO_OBJECT_NULL;
    ASSERT_EQ(registry.IOServiceGetMatchingServices(0, registry.IOServiceMatching("IONetworkInterface"), &iterator),
              p::KERN_SUCCESS);
    refusesAsEntry(iterator, "an iterator");
    const p::io_object_t entry = registry.IOIteratorNext(iterator);
    ASSERT_NE(entry, p::IO_OBJECT_NULL);
    EXPECT_EQ(registry.IOIteratorNext(entry), p::IO_OBJECT_NULL) << "an entry is no iterator";
    EXPECT_EQ(registry.IOObjectRelease(entry), p::KERN_SUCCESS);
    refusesAsEntry(entry, "a released entry");
    EXPECT_EQ(registry.IOObjectRelease(entry), p::KERN_INVALID_ARGUMENT) << "released twice";
    EXPECT_EQ(registry.IOObjectRelease(iterator), p::KERN_SUCCESS);
    EXPECT_EQ(registry.IOIteratorNext(iterator), p::IO_OBJECT_NULL) << "a released iterator";
    EXPECT_EQ(this->owned->outstandingHandles(), 0u);
}

// An interface's parent in the service plane is its controller, a handle of its own; a
// controller has none there; a plane the registry lacks and a missing output are bad arguments.
TYPED_TEST(RegistryCalls, ParentsInTheServicePlane) {
    p::IORegistry& registry = this->registry;
    const p::io_object_t eth0 = this->interfaceNamed("eth0");
    ASSERT_NE(eth0, p::IO_OBJECT_NULL);

    p::io_registry_entry_t controller = p::IO_OBJECT_NULL;
    ASSERT_EQ(registry.IORegistryEntryGetParentEntry(eth0, p::kIOServicePlane, &controller), p::KERN_SUCCESS);
    EXPECT_NE(controller, p::IO_OBJECT_NULL);
    EXPECT_NE(controller, eth0);
    EXPECT_EQ(this->nameOf(controller), "Ethernet Connection (7) I219-V");
    EXPECT_EQ(this->owned->outstandingHandles(), 2u);

    p::io_registry_entry_t again = p::IO_OBJECT_NULL;
    ASSERT_EQ(registry.IORegistryEntryGetParentEntry(eth0, p::kIOServicePlane, &again), p::KERN_SUCCESS);
    EXPECT_NE(again, controller) << "each call hands out a handle of its own";
    EXPECT_EQ(registry.IOObjectRelease(again), p::KERN_SUCCESS);

    p::io_registry_entry_t none = p::IO_OBJECT_NULL;
    EXPECT_EQ(registry.IORegistryEntryGetParentEntry(controller, p::kIOServicePlane, &none), p::KERN_FAILURE);
    EXPECT_EQ(registry.IORegistryEntryGetParentEntry(eth0, "IODeviceTree", &none), p::KERN_INVALID_ARGUMENT);
    EXPECT_EQ(registry.IORegistryEntryGetParentEntry(eth0, "", &none), p::KERN_INVALID_ARGUMENT);
    EXPECT_EQ(registry.IORegistryEntryGetParentEntry(eth0, p::kIOServicePlane, nullptr), p::KERN_INVALID_ARGUMENT);
    EXPECT_EQ(this->owned->outstandingHandles(), 2u) << "no failed call hands out a parent";

    // The parent stays valid after its child is given back.
    EXPECT_EQ(registry.IOObjectRelease(eth0), p::KERN_SUCCESS);
    EXPECT_EQ(this->nameOf(controller), "Ethernet Connection (7) I219-V");
    EXPECT_EQ(registry.IOObjectRelease(controller), p::KERN_SUCCESS);
}

// Each property is the value under exactly that key, of its own kind; any other key is absent.
TYPED_TEST(RegistryCalls, PropertiesByExactKey) {
    p::IORegistry& registry = this->registry;
    const p::io_object_t eth0 = this->interfaceNamed("eth0");
    const p::io_object_t veth0 = this->interfaceNamed("veth0");
    ASSERT_NE(eth0, p::IO_OBJECT_NULL);
    ASSERT_NE(veth0, p::IO_OBJECT_NULL);
    p::io_registry_entry_t eth0Controller = p::IO_OBJECT_NULL, veth0Controller = p::IO_OBJECT_NULL;
    ASSERT_EQ(registry.IORegistryEntryGetParentEntry(eth0, p::kIOServicePlane, &eth0Controller), p::KERN_SUCCESS);
    ASSERT_EQ(registry.IORegistryEntryGetParentEntry(veth0, p::kIOServicePlane, &veth0Controller), p::KERN_SUCCESS);

    const struct {
        p::io_object_t entry;
        const char* key;
        PropertyListValue expected;
    } cases[] = {
        {eth0, "BSD Name", text("eth0")},
        {eth0, "IOBuiltin", yes(true)},
        {eth0, "bsd name", {}},
        {eth0, "BSD Name ", {}},
        {eth0, "", {}},
        {eth0, "IOLinkStatus", {}},  // the controller's, not the interface's
        {veth0, "IOBuiltin", yes(false)},
        {eth0Controller, "IOLinkStatus", int32(3)},
        {eth0Controller, "IOLinkSpeed", int64(1'000'000'000)},
        {eth0Controller, "IOVendor", text("Intel Corporation")},
        {eth0Controller, "IOModel", text("Ethernet Connection (7) I219-V")},
        {eth0Controller, "BSD Name", {}},
        {veth0Controller, "IOLinkStatus", int32(1)},
        {veth0Controller, "IOLinkSpeed", int64(10'000'000'000)},
        {veth0Controller, "IOVendor", {}},
        {veth0Controller, "IOModel", text("veth")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registry.IORegistryEntryCreateCFProperty(c.entry, c.key, 0), c.expected)
            << c.key << " of " << this->nameOf(c.entry);
    for (const p::io_object_t handle : {eth0, veth0, eth0Controller, veth0Controller})
        EXPECT_EQ(registry.IOObjectRelease(handle), p::KERN_SUCCESS);
}

// One handle per iterator and per entry handed out, distinct and never 0; the end of an iterator
// hands out nothing however often it is asked; an entry outlives its iterator.
TYPED_TEST(RegistryCalls, EveryHandleIsTheCallersUntilReleased) {
    p::IORegistry& registry = this->registry;
    p::io_iterator_t iterator = p::IO_OBJECT_NULL;
    ASSERT_EQ(registry.IOServiceGetMatchingServices(0, matchingOf({}), &iterator), p::KERN_SUCCESS);
    EXPECT_NE(iterator, p::IO_OBJECT_NULL);
    EXPECT_EQ(this->owned->outstandingHandles(), 1u);

    std::vector<p::io_object_t> entries;
    while (const p::io_object_t entry = registry.IOIteratorNext(iterator)) entries.push_back(entry);
    ASSERT_EQ(entries.size(), kEverything.size());
    EXPECT_EQ(registry.IOIteratorNext(iterator), p::IO_OBJECT_NULL);
    EXPECT_EQ(registry.IOIteratorNext(iterator), p::IO_OBJECT_NULL);
    EXPECT_EQ(this->owned->outstandingHandles(), 1u + entries.size());
    std::vector<p::io_object_t> all = entries;
    all.push_back(iterator);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a handle handed out twice";

    // The same entry matched again is a new handle.
    const p::io_object_t eth0 = this->interfaceNamed("eth0");
    EXPECT_NE(eth0, entries[0]);
    EXPECT_EQ(registry.IOObjectRelease(eth0), p::KERN_SUCCESS);

    EXPECT_EQ(registry.IOObjectRelease(iterator), p::KERN_SUCCESS);
    Names names;
    for (const p::io_object_t entry : entries) names.push_back(this->nameOf(entry));
    EXPECT_EQ(names, kEverything);
    for (const p::io_object_t entry : entries) EXPECT_EQ(registry.IOObjectRelease(entry), p::KERN_SUCCESS);
}

// A registry that can't be read fails the search with the general failure and hands nothing out;
// the matching dictionaries are still made, and handles held from before still answer.
TYPED_TEST(RegistryCalls, FailTheSearchOnceTheRegistryCannotBeRead) {
    p::IORegistry& registry = this->registry;
    const p::io_object_t eth0 = this->interfaceNamed("eth0");
    ASSERT_NE(eth0, p::IO_OBJECT_NULL);
    this->loseFacts();

    const PropertyListValue matching = registry.IOServiceMatching("IONetworkInterface");
    EXPECT_EQ(matching, matchingOf({ofClass("IONetworkInterface")}));
    EXPECT_FALSE(registry.IOBSDNameMatching(0, 0, "eth0").isAbsent());
    p::io_iterator_t iterator = p::IO_OBJECT_NULL;
    EXPECT_EQ(registry.IOServiceGetMatchingServices(0, matching, &iterator), p::KERN_FAILURE);
    EXPECT_EQ(this->owned->outstandingHandles(), 1u);

    EXPECT_EQ(this->nameOf(eth0), "eth0");
    p::io_registry_entry_t controller = p::IO_OBJECT_NULL;
    ASSERT_EQ(registry.IORegistryEntryGetParentEntry(eth0, p::kIOServicePlane, &controller), p::KERN_SUCCESS);
    EXPECT_EQ(this->nameOf(controller), "Ethernet Connection (7) I219-V");
    EXPECT_EQ(registry.IOObjectRelease(controller), p::KERN_SUCCESS);
    EXPECT_EQ(registry.IOObjectRelease(eth0), p::KERN_SUCCESS);
}

}  // namespace
