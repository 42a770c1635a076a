// KZIONetworkInterfaceFactory, KZIONetworkInterfaceImpl and KZIOKitUtilities over the registry
// fake: link state from the status bits, the built-in flag's type test, the model text from vendor
// and model, entries without a controller, lookups by BSD name, the rendering, and every registry
// handle given back after every call, failures included.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/Description.h"
#include "network/sources/KZIOKitUtilities.h"
#include "network/sources/KZIONetworkInterfaceFactory.h"
#include "platform/Platform.h"
#include "support/FakeIORegistry.h"

namespace {

using kz::Number;
using kz::PropertyListValue;
using Properties = std::vector<std::pair<std::string, PropertyListValue>>;
namespace p = kz::platform;

PropertyListValue text(const char* s) { return PropertyListValue::string(s); }
PropertyListValue int32(std::int32_t v) { return PropertyListValue::number(Number::int32(v)); }
PropertyListValue int64(std::int64_t v) { return PropertyListValue::number(Number::int64(v)); }

// Splits text for line-by-line comparison. std::getline drops the newline and adds no empty last
// item, so "a" and "a\n" give the same result and a closing newline is not checked.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(s);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Properties of the parent entry, from which link state, speed and model are read. IOLinkStatus
// has to stay first, because the link test removes it by position.
Properties controller(std::int32_t status, std::int64_t speed = 1000000000, const char* vendor = "Intel",
                      const char* model = "I219-V") {
    return {{"IOLinkStatus", int32(status)}, {"IOLinkSpeed", int64(speed)}, {"IOVendor", text(vendor)},
            {"IOModel", text(model)}};
}

// The registry is declared before its override, so the override is taken down while the fake still
// exists.
class HardwareInterfacesTest : public ::testing::Test {
protected:
    // Checks the fixture's own registry after each test: nothing still held, nothing released
    // wrongly and no invalid handle used. Tests that install a local fake have to query that one
    // themselves.
    void TearDown() override {
        EXPECT_EQ(registry.outstandingHandles(), 0U) << "a registry handle outlived its call";
        EXPECT_EQ(registry.badReleases(), 0);
        EXPECT_EQ(registry.badHandles(), 0);
    }
    kz::testing::FakeIORegistry registry;
    p::ScopedOverride<p::IORegistry> override_{registry};
};

// The active flag is the bit of value 2: status 3 is binary 11 and active, 5 is 101 and not, and
// -1 has all bits set and so counts as active. A plain non-zero test would fail on 1 and 5.
TEST_F(HardwareInterfacesTest, LinkIsActiveOnlyWithTheActiveBit) {
    const struct {
        std::optional<std::int32_t> status;
        bool active;
    } cases[] = {{1, false}, {2, true}, {3, true}, {0, false}, {std::nullopt, false}, {-1, true}, {0x5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status ? std::to_string(*c.status) : "missing");
        kz::testing::FakeIORegistry r;
        p::ScopedOverride<p::IORegistry> o(r);
        // The status is taken out and put back only if the row has one, so the missing row really
        // lacks the property instead of carrying a zero.
        Properties parent = controller(0);
        parent.erase(parent.begin());
        if (c.status) parent.emplace_back("IOLinkStatus", int32(*c.status));
        r.addInterface("en0", {}, parent);
        auto record = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("en0");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->linkActive(), c.active);
        // The speed is reported as stored whatever the link state, so a speed above zero does not
        // mean that the link is up.
        EXPECT_EQ(record->linkSpeed(), 1000000000);
        EXPECT_EQ(r.outstandingHandles(), 0U);
    }
}

// Stricter than kz::boolValueForDynamicStoreKey, which takes the number 1 as true: here the
// property must be a boolean as well as true.
TEST_F(HardwareInterfacesTest, BuiltinOnlyForTheBooleanTrue) {
    const struct {
        const char* what;
        std::optional<PropertyListValue> value;
        bool builtin;
    } cases[] = {
        {"true", PropertyListValue::boolean(true), true},   {"false", PropertyListValue::boolean(false), false},
        {"number 1", int32(1), false},                      {"string", text("Yes"), false},
        {"missing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kz::testing::FakeIORegistry r;
        p::ScopedOverride<p::IORegistry> o(r);
        Properties own;
        // This flag belongs to the interface's own entry, not to its controller, so it can be read
        // even when there is no parent.
        if (c.value) own.emplace_back("IOBuiltin", *c.value);
        r.addInterface("en0", own, controller(3));
        auto record = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("en0");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->builtin(), c.builtin);
    }
}

// The model decides: if it is missing, empty or not a string, the text is empty even with a vendor
// present. The vendor only adds a prefix, and an unusable one leaves no leading space, so the
// number 0x8086 with "I219-V" gives just "I219-V".
TEST_F(HardwareInterfacesTest, ModelTextFromVendorAndModel) {
    const struct {
        std::optional<PropertyListValue> vendor;
        std::optional<PropertyListValue> model;
        std::string expected;
    } cases[] = {
        {text("Intel Corporation"), text("I219-V"), "Intel Corporation I219-V"},
        {std::nullopt, text("veth"), "veth"},
        {text(""), text("veth"), "veth"},
        {int32(0x8086), text("I219-V"), "I219-V"},
        {text("Intel"), std::nullopt, ""},
        {text("Intel"), text(""), ""},
        {text("Intel"), int32(5), ""},
    };
    for (const auto& c : cases) {
        kz::testing::FakeIORegistry r;
        p::ScopedOverride<p::IORegistry> o(r);
        // The parent exists in each row, so an unusable model gives an empty string here rather
        // than an absent one.
        Properties parent = {{"IOLinkStatus", int32(3)}};
        if (c.vendor) parent.emplace_back("IOVendor", *c.vendor);
        if (c.model) parent.emplace_back("IOModel", *c.model);
        r.addInterface("en0", {}, parent);
        auto record = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("en0");
        ASSERT_NE(record, nullptr);
        // hardwareModel is optional, and an absent value does not equal "", so the empty rows also
        // prove that a text is present.
        EXPECT_EQ(record->hardwareModel(), c.expected) << "vendor " << (c.vendor ? c.vendor->description() : "-");
    }
}

TEST_F(HardwareInterfacesTest, WithoutAControllerTheModelIsAbsent) {
    // No third argument means no parent entry. Name and built-in flag still come from the entry
    // itself, while the controller's values fall back to inactive, 0 and absent.
    registry.addInterface("lo0", {{"IOBuiltin", PropertyListValue::boolean(true)}});
    auto record = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("lo0");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name(), "lo0");
    EXPECT_TRUE(record->builtin());
    EXPECT_FALSE(record->linkActive());
    EXPECT_EQ(record->linkSpeed(), 0);
    EXPECT_EQ(record->hardwareModel(), std::nullopt);

    // A parent lookup that fails counts as no controller too.
    registry.addInterface("en0", {}, controller(3));
    // The controller added for en0 has status 3, so the inactive link below can only result from
    // the failed parent lookup.
    registry.fail("IORegistryEntryGetParentEntry");
    record = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("en0");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->hardwareModel(), std::nullopt);
    EXPECT_FALSE(record->linkActive());
}

TEST_F(HardwareInterfacesTest, LookupByNameFindsTheFirstEntryOnly) {
    // Two entries share the name en0 and differ in model, so the model text shows which one was
    // taken.
    registry.addInterface("en0", {}, controller(3, 100, "First", "One"));
    registry.addInterface("en1", {}, controller(3, 200, "Other", "Two"));
    registry.addInterface("en0", {}, controller(3, 300, "Second", "Three"));

    auto first = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("en0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->hardwareModel(), "First One");
    // Has to be checked before the lookups that follow, since the counter covers the whole life of
    // the registry.
    EXPECT_EQ(registry.callsFor("IOIteratorNext"), 1) << "further entries are not looked at";
    EXPECT_EQ(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("en9"), nullptr);
    EXPECT_EQ(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName(""), nullptr);

    // The baseline is taken after the earlier lookups, so the comparison isolates the call without
    // a name.
    const int before = registry.callsFor("IOBSDNameMatching");
    EXPECT_EQ(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName(std::nullopt), nullptr);
    EXPECT_EQ(registry.callsFor("IOBSDNameMatching"), before) << "no name, no registry search";
}

TEST_F(HardwareInterfacesTest, ListsEveryInterfaceInRegistryOrderAndFiltersActiveOnes) {
    EXPECT_TRUE(KZIONetworkInterfaceFactory::hardwareInterfaces().empty());
    EXPECT_TRUE(KZIONetworkInterfaceFactory::activeHardwareInterfaces().empty());

    // Statuses 3, 1, none and 2 in an order that is not alphabetical. The full list keeps the
    // order of adding, with bridge0 included despite having no controller; the active list keeps
    // en2 and en1, the two with the bit of value 2 set.
    registry.addInterface("en2", {}, controller(3));
    registry.addInterface("en0", {}, controller(1));
    registry.addInterface("bridge0");
    registry.addInterface("en1", {}, controller(2));
    auto names = [](const std::vector<std::shared_ptr<KZIONetworkInterfaceImpl>>& list) {
        std::vector<std::string> out;
        // Name is optional; the placeholder keeps an absent name visible in the comparison instead
        // of letting it pass for an empty one.
        for (const auto& r : list) out.push_back(r->name().value_or("(absent)"));
        return out;
    };
    EXPECT_EQ(names(KZIONetworkInterfaceFactory::hardwareInterfaces()),
              (std::vector<std::string>{"en2", "en0", "bridge0", "en1"}));
    EXPECT_EQ(names(KZIONetworkInterfaceFactory::activeHardwareInterfaces()), (std::vector<std::string>{"en2", "en1"}));
}

// The lookups that keep "could not search" apart from "no such entry": only a missing matching
// dictionary or KERN_FAILURE is a failed search; any other result lets the iterator decide.
TEST_F(HardwareInterfacesTest, AFailedSearchIsToldFromNoEntry) {
    // Here found concerns the lookup's record, searched its flag, and listed whether the full
    // listing returned a list at all. Lookup and listing build their matching dictionaries with
    // different calls, so a failure of one leaves the other working. A lookup without a name still
    // counts as searched, because nothing went wrong.
    const struct {
        const char* failing;
        std::optional<p::kern_return_t> matchingResult;
        std::optional<std::string> name;
        bool found, searched, listed;
    } cases[] = {
        {nullptr, std::nullopt, "en0", true, true, true},
        {nullptr, std::nullopt, "en9", false, true, true},
        {nullptr, std::nullopt, std::nullopt, false, true, true},
        {"IOBSDNameMatching", std::nullopt, "en0", false, false, true},
        {"IOServiceMatching", std::nullopt, "en0", true, true, false},
        {"IOServiceGetMatchingServices", std::nullopt, "en0", false, false, false},
        {nullptr, p::KERN_INVALID_ARGUMENT, "en0", true, true, true},
        {"IOIteratorNext", std::nullopt, "en0", false, true, true},  // an empty iterator: searched
    };
    for (const auto& c : cases) {
        kz::testing::FakeIORegistry r;
        r.addInterface("en0", {}, controller(3));
        if (c.failing) r.fail(c.failing);
        if (c.matchingResult) r.matchingResult = *c.matchingResult;
        p::ScopedOverride<p::IORegistry> use(r);
        const std::string what = std::string(c.failing ? c.failing : "healthy") + " " + c.name.value_or("(no name)");
        const auto lookup = KZIONetworkInterfaceFactory::lookUpHardwareInterface(c.name);
        EXPECT_EQ(lookup.record != nullptr, c.found) << what;
        EXPECT_EQ(lookup.searched, c.searched) << what;
        // The simpler call returns null for a missing entry and for a failed search alike; only
        // the lookup's searched flag separates them.
        EXPECT_EQ(KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName(c.name) != nullptr, c.found) << what;
        const auto listed = KZIONetworkInterfaceFactory::searchedHardwareInterfaces();
        EXPECT_EQ(listed.has_value(), c.listed) << what;
        // hardwareInterfaces turns a failed search into an empty list, so a caller that must know
        // the difference needs searchedHardwareInterfaces.
        if (!listed) EXPECT_TRUE(KZIONetworkInterfaceFactory::hardwareInterfaces().empty()) << what;
        EXPECT_EQ(r.outstandingHandles(), 0U) << what;
    }
    // An empty registry is searched and empty, not unknown.
    const auto empty = KZIONetworkInterfaceFactory::searchedHardwareInterfaces();
    // The loop's overrides are gone by now, so this answer comes from the fixture's registry, to
    // which nothing was added.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// Every registry call failing in turn, and the matching result that is not a failure: each
// factory call ends with nothing held, and answers absent/empty or its healthy result.
TEST_F(HardwareInterfacesTest, NoHandleOutlivesACallWhateverFails) {
    // In this table healthy means that lookup and listing still find their entries, not that each
    // value is intact: a failing parent or property call leaves the records in place with
    // fall-back values.
    const struct {
        const char* call;
        std::optional<p::kern_return_t> matchingResult;
        bool healthy;
    } faults[] = {
        {nullptr, std::nullopt, true},
        {"IOServiceMatching", std::nullopt, false},  // fails the listing only
        {"IOBSDNameMatching", std::nullopt, false},  // fails the lookup only
        {"IOServiceGetMatchingServices", std::nullopt, false},
        {"IOIteratorNext", std::nullopt, false},
        {"IORegistryEntryGetParentEntry", std::nullopt, true},
        {"IORegistryEntryCreateCFProperty", std::nullopt, true},
        {nullptr, p::KERN_FAILURE, false},
        {nullptr, p::KERN_INVALID_ARGUMENT, true},  // only 5 is a failure; the iterator decides
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.call ? f.call : (f.matchingResult ? "result " + std::to_string(*f.matchingResult) : "none"));
        kz::testing::FakeIORegistry r;
        p::ScopedOverride<p::IORegistry> o(r);
        // One interface with an active link, one with an inactive link and one without a
        // controller, so a healthy run lists three and finds one active.
        r.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}}, controller(3));
        r.addInterface("en1", {}, controller(1));
        r.addInterface("utun0");
        if (f.call) r.fail(f.call);
        if (f.matchingResult) r.matchingResult = *f.matchingResult;

        auto one = KZIONetworkInterfaceFactory::hardwareInterfaceForBSDName("en0");
        // Handles are counted after each factory call rather than once at the end, so a leak
        // points to the call that caused it.
        EXPECT_EQ(r.outstandingHandles(), 0U);
        auto all = KZIONetworkInterfaceFactory::hardwareInterfaces();
        EXPECT_EQ(r.outstandingHandles(), 0U);
        auto active = KZIONetworkInterfaceFactory::activeHardwareInterfaces();
        EXPECT_EQ(r.outstandingHandles(), 0U);
        EXPECT_EQ(r.badReleases(), 0);
        EXPECT_EQ(r.badHandles(), 0);

        // An unhealthy fault breaks both operations unless it hits the matching call of just one.
        // For IOServiceMatching, listingFails is true and lookupFails false; for IOBSDNameMatching
        // it is the reverse. The KERN_FAILURE row has no call name, compares as an empty string
        // and so expects both to fail.
        const bool listingFails = !f.healthy && std::string(f.call ? f.call : "") != "IOBSDNameMatching";
        const bool lookupFails = !f.healthy && std::string(f.call ? f.call : "") != "IOServiceMatching";
        EXPECT_EQ(one == nullptr, lookupFails);
        EXPECT_EQ(all.size(), listingFails ? 0U : 3U);
        if (f.call && std::string(f.call) == "IORegistryEntryCreateCFProperty") {
            // Every property reads as its fall-back.
            ASSERT_NE(one, nullptr);
            // A failed property read gives an empty name, not an absent one. The model below is
            // likewise empty rather than absent, because the controller itself was still found.
            EXPECT_EQ(one->name(), "");
            EXPECT_FALSE(one->linkActive());
            EXPECT_EQ(one->hardwareModel(), "");
            EXPECT_TRUE(active.empty());
        } else if (f.healthy) {
            // The only healthy fault with a call name that gets here is the failing parent lookup,
            // which takes the controller from en0 and leaves no active interface. Otherwise en0
            // alone, with status 3, counts.
            EXPECT_EQ(active.size(), f.call ? 0U : 1U);
        }
    }
}

TEST_F(HardwareInterfacesTest, PropertyReadersFallBackByType) {
    // One value for each kind of conversion. Shift binds tighter than or, so Big is 2^32 + 7 =
    // 4294967303, which does not fit in 32 bits.
    registry.addInterface("en0", {{"Text", text("abc")},
                                  {"Big", int64(std::int64_t{1} << 32 | 7)},
                                  {"Negative", int64(-1)},
                                  {"Real", PropertyListValue::number(Number::real(2.9))},
                                  {"True", PropertyListValue::boolean(true)}});
    // Goes to the fake directly to get a raw entry, as the readers under test take an entry
    // handle, not a name.
    auto iteratorFor = [&] {
        p::io_iterator_t it = 0;
        EXPECT_EQ(registry.IOServiceGetMatchingServices(0, registry.IOServiceMatching("IONetworkInterface"), &it),
                  p::KERN_SUCCESS);
        return it;
    };
    // Iterator and entry are held by scoped owners that end with the test body, before TearDown
    // counts the handles still out. The raw handle e is valid only as long as entry is.
    kz::ScopedIOObject iterator(iteratorFor());
    kz::ScopedIOObject entry(registry.IOIteratorNext(iterator.get()));
    ASSERT_TRUE(entry);
    const auto e = entry.get();
    EXPECT_EQ(KZIOKitUtilities::stringPropertyForIOService(e, "Text"), "abc");
    EXPECT_EQ(KZIOKitUtilities::stringPropertyForIOService(e, "Big"), "");
    EXPECT_EQ(KZIOKitUtilities::stringPropertyForIOService(e, "Missing"), "");
    // The fall-back for a wrong type is a real 32-bit zero, so callers cannot tell it from a
    // stored 0.
    EXPECT_EQ(KZIOKitUtilities::numberPropertyForIOService(e, "Text"), Number::int32(0));
    EXPECT_EQ(KZIOKitUtilities::numberPropertyForIOService(e, "True"), Number::int32(0)) << "a boolean is no number";
    EXPECT_EQ(KZIOKitUtilities::integerPropertyForIOService(e, "Big"), (std::int64_t{1} << 32) | 7);
    EXPECT_EQ(KZIOKitUtilities::intPropertyForIOService(e, "Big"), 7) << "low 32 bits, as a C conversion";
    EXPECT_EQ(KZIOKitUtilities::intPropertyForIOService(e, "Negative"), -1);
    // A real is cut towards zero, not rounded: 2.9 reads as 2.
    EXPECT_EQ(KZIOKitUtilities::integerPropertyForIOService(e, "Real"), 2);
    EXPECT_EQ(KZIOKitUtilities::integerPropertyForIOService(e, "Missing"), 0);
    EXPECT_TRUE(KZIOKitUtilities::boolPropertyForIOService(e, "True"));
    EXPECT_FALSE(KZIOKitUtilities::boolPropertyForIOService(e, "Text"));
}

// The built-in flag is set on en0 so that it would show if it were rendered. Comparing the
// complete list of lines makes an extra, missing or reordered field fail.
TEST_F(HardwareInterfacesTest, RenderingShowsFourFieldsAndNeverBuiltin) {
    // The speed, 2500000000, is above the signed 32-bit limit of 2147483647, so it comes out right
    // only if it stays 64 bits wide up to the text.
    registry.addInterface("en0", {{"IOBuiltin", PropertyListValue::boolean(true)}},
                          controller(3, 2500000000, "Realtek", "RTL8125 2.5GbE"));
    registry.addInterface("veth0");
    auto all = KZIONetworkInterfaceFactory::hardwareInterfaces();
    ASSERT_EQ(all.size(), 2U);
    // The first line is built from kz::describe::root for the same object instead of being spelled
    // out. The model is expected in quotes, while the plain name en0 is not.
    EXPECT_EQ(lines(all[0]->description()),
              (std::vector<std::string>{kz::describe::root(*all[0]) + "{", "    name = en0;",
                                        "    hardwareModel = \"Realtek RTL8125 2.5GbE\";", "    linkActive = 1;",
                                        "    linkSpeed = 2500000000;", "}"}));
    // Without a controller the absent model is shown as (null), which keeps it apart from an empty
    // text, while the link fields show their zero fall-backs.
    EXPECT_EQ(lines(all[1]->description()),
              (std::vector<std::string>{kz::describe::root(*all[1]) + "{", "    name = veth0;",
                                        "    hardwareModel = (null);", "    linkActive = 0;", "    linkSpeed = 0;",
                                        "}"}));
}

}  // namespace
