/*
 * Checks how mounted volumes become usage records and which of them the collector keeps. A test
 * registers volume URLs and their property dictionaries with a fake Foundation; the collector
 * lists the URLs, asks for each one's values, builds a record from them and leaves out those that
 * fail the validity rule. A fake companion sits between dictionary and record, answering the reads
 * of flags and capacities. Other tests build a record directly, to check the filling and the rule
 * apart from the listing.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeUsage.h>

#include "platform/Platform.h"
#include "support/FakePlatform.h"

using kz::Number;
using kz::PropertyListValue;
using kz::platform::ScopedOverride;
namespace keys = kz::platform;

namespace {

// The defaults describe a volume that passes the validity rule, so a test names only the fields it
// wants to differ. An unset optional means that the key is left out of the dictionary, not that
// its value is empty.
struct Volume {
    std::optional<std::string> name = "Disk";
    bool internal = true, ejectable = false, removable = false;
    std::optional<std::string> remount{};
    std::uint64_t total = 1000, free = 400;
    std::optional<std::uint64_t> used{};  // only some backends answer it
};

// Flags and capacities are written even when false or 0, while name, remount and used are written
// only when set. A remount of "" therefore still puts its key in the dictionary, and that presence
// is what marks a volume as remountable.
PropertyListValue properties(const Volume& v) {
    PropertyListValue::Entries entries;
    if (v.name) entries.emplace_back(std::string(keys::NSURLVolumeNameKey), PropertyListValue::string(*v.name));
    entries.emplace_back(std::string(keys::NSURLVolumeIsInternalKey), PropertyListValue::boolean(v.internal));
    entries.emplace_back(std::string(keys::NSURLVolumeIsEjectableKey), PropertyListValue::boolean(v.ejectable));
    entries.emplace_back(std::string(keys::NSURLVolumeIsRemovableKey), PropertyListValue::boolean(v.removable));
    if (v.remount) entries.emplace_back(std::string(keys::NSURLVolumeURLForRemountingKey), PropertyListValue::string(*v.remount));
    entries.emplace_back(std::string(keys::NSURLVolumeTotalCapacityKey), PropertyListValue::number(Number::uint64(v.total)));
    entries.emplace_back(std::string(keys::NSURLVolumeAvailableCapacityKey), PropertyListValue::number(Number::uint64(v.free)));
    if (v.used) entries.emplace_back(std::string(keys::KZURLVolumeUsedCapacityKey), PropertyListValue::number(Number::uint64(*v.used)));
    return PropertyListValue::dictionary(entries);
}

// Both fakes are declared before their overrides, so on destruction the overrides end first and
// don't outlive the objects they refer to.
struct VolumeUsageFixture : ::testing::Test {
    kz::testing::FakeFoundation foundation;
    kz::testing::FakeCompanion companion;
    ScopedOverride<kz::platform::Foundation> f{foundation};
    ScopedOverride<kz::platform::Companion> c{companion};

    // The order of calls is the order in which the fake lists the volumes. The URL list must be
    // present, so this can't be called after volumeURLs has been reset.
    void mount(const std::string& url, const Volume& v) {
        foundation.volumeURLs->push_back(url);
        foundation.volumeProperties[url] = properties(v);
    }
    // Gives the names of the volumes that passed the filter, in list order; a record without a
    // name shows up as an empty string.
    std::vector<std::string> listedNames() {
        std::vector<std::string> names;
        for (const auto& v : KZHardwareVolumeUsage::collectVolumesUsageData()) names.push_back(v->name());
        return names;
    }
};

using VolumeUsage = VolumeUsageFixture;

TEST_F(VolumeUsage, AsksForTheSevenKeysInOrderThenTheUsedCapacitySkippingHiddenVolumes) {
    mount("file:///", {});
    (void)KZHardwareVolumeUsage::collectVolumesUsageData();
    EXPECT_EQ(foundation.lastVolumeOptions, keys::NSVolumeEnumerationSkipHiddenVolumes);
    // One mounted volume must lead to one request. The check also guards the index on the next
    // line.
    ASSERT_EQ(foundation.requestedVolumeKeys.size(), 1u);
    // The keys are written out as text instead of through the constants, so a changed spelling of
    // a constant fails here too.
    EXPECT_EQ(foundation.requestedVolumeKeys[0],
              (std::vector<std::string>{"NSURLVolumeNameKey", "NSURLVolumeIsInternalKey", "NSURLVolumeIsEjectableKey",
                                        "NSURLVolumeIsRemovableKey", "NSURLVolumeURLForRemountingKey",
                                        "NSURLVolumeTotalCapacityKey", "NSURLVolumeAvailableCapacityKey",
                                        "KZURLVolumeUsedCapacityKey"}));
}

// Apart from the second network volume, each rejected mount breaks the rule in a single way, so a
// reason that is no longer checked lets its name into the list.
TEST_F(VolumeUsage, KeepsOnlyFixedLocalVolumesWithACapacityInPlatformOrder) {
    mount("file:///", {.name = "System"});
    mount("file:///net/", {.name = "Network", .remount = "nfs://server/export"});
    mount("file:///net0/", {.name = "Network without capacity", .remount = "", .total = 0});
    mount("file:///stick/", {.name = "Removable", .removable = true});
    mount("file:///image/", {.name = "Ejectable", .ejectable = true});
    mount("file:///empty/", {.name = "Zero", .total = 0, .free = 0});
    mount("file:///external/", {.name = "External fixed", .internal = false});
    mount("file:///nameless/", {.name = std::nullopt});
    foundation.volumeURLs->push_back("file:///unreadable/");  // no properties: skipped
    // "External fixed" stays, as not being internal is no reason to drop a volume. The last entry
    // is the nameless volume, kept with an empty name.
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"System", "External fixed", ""}));
}

TEST_F(VolumeUsage, ListIsEmptyNeverAbsent) {
    EXPECT_TRUE(KZHardwareVolumeUsage::collectVolumesUsageData().empty());  // no volume
    mount("file:///stick/", {.removable = true});
    EXPECT_TRUE(KZHardwareVolumeUsage::collectVolumesUsageData().empty());  // none passes
    // Now the list itself is absent, unlike the empty list at the start of the test; callers get
    // an empty result for both.
    foundation.volumeURLs.reset();
    EXPECT_TRUE(KZHardwareVolumeUsage::collectVolumesUsageData().empty());  // can't list
}

TEST_F(VolumeUsage, RecordIsFilledFromTheResourceValues) {
    // A default-constructed value is absent and gives no record, in contrast to the empty
    // dictionary further down.
    EXPECT_EQ(KZHardwareVolumeUsageData::initWithResourceValues(PropertyListValue()), nullptr);

    // Filling a record doesn't apply the validity rule: this volume is ejectable, removable and
    // remountable, yet a record is made. The filter belongs to the collector.
    auto data = KZHardwareVolumeUsageData::initWithResourceValues(
        properties({.name = "Data", .internal = false, .ejectable = true, .removable = true, .remount = "x", .total = 5000,
                    .free = 1200, .used = 3000}));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->name(), "Data");
    EXPECT_FALSE(data->isInternal());
    EXPECT_TRUE(data->isEjectable());
    EXPECT_TRUE(data->isRemoveable());
    EXPECT_TRUE(data->isRemountable());
    EXPECT_EQ(data->totalCapacity(), 5000u);
    EXPECT_EQ(data->freeCapacity(), 1200u);
    // The backend's figure as it stands: the superuser's reserve (total - free - used, 800 here)
    // is neither used nor free.
    EXPECT_EQ(data->usedCapacity(), 3000u);

    // A backend that gives no used figure leaves it at 0; it is not made up from total and free.
    EXPECT_EQ(KZHardwareVolumeUsageData::initWithResourceValues(properties({.total = 5000, .free = 1200}))->usedCapacity(), 0u);
    // An empty dictionary is still a record, with every field at its zero value.
    auto empty = KZHardwareVolumeUsageData::initWithResourceValues(PropertyListValue::dictionary({}));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->name(), "");
    EXPECT_FALSE(empty->isRemountable());
    EXPECT_EQ(empty->totalCapacity(), 0u);
}

TEST_F(VolumeUsage, RemountableOnPresenceAloneAndNameOfOtherKindsIsEmpty) {
    const std::string remount(keys::NSURLVolumeURLForRemountingKey);
    const std::string name(keys::NSURLVolumeNameKey);
    // False, 0, an empty string and an empty array could all be taken for "no", so they show that
    // the value under the remount key isn't looked at. Each one is also stored as the name, where
    // it must read as empty.
    for (const PropertyListValue& value : {PropertyListValue::boolean(false), PropertyListValue::number(Number::int32(0)),
                                           PropertyListValue::string(""), PropertyListValue::array({})}) {
        auto data = KZHardwareVolumeUsageData::initWithResourceValues(PropertyListValue::dictionary({{remount, value}, {name, value}}));
        EXPECT_TRUE(data->isRemountable()) << value.description();
        EXPECT_EQ(data->name(), "") << value.description();
    }
}

TEST_F(VolumeUsage, ReadsFlagsAndCapacitiesThroughTheCompanion) {
    // The companion's readers decide the conversions; the record takes what they answer.
    companion.boolHook = [](const PropertyListValue&, std::string_view key) { return key == keys::NSURLVolumeIsEjectableKey; };
    companion.unsignedHook = [](const PropertyListValue&, std::string_view key) -> std::uint64_t {
        // Three different answers, with 7 for whatever is neither total nor used, so capacities
        // read under each other's keys would show.
        return key == keys::NSURLVolumeTotalCapacityKey ? 77 : key == keys::KZURLVolumeUsedCapacityKey ? 5 : 7;
    };
    // The dictionary is empty, so the values expected below can come only from the hooks.
    auto data = KZHardwareVolumeUsageData::initWithResourceValues(PropertyListValue::dictionary({}));
    EXPECT_TRUE(data->isEjectable());
    EXPECT_FALSE(data->isInternal());
    EXPECT_EQ(data->totalCapacity(), 77u);
    EXPECT_EQ(data->freeCapacity(), 7u);
    EXPECT_EQ(data->usedCapacity(), 5u);
}

// A volume is valid when its total capacity is above 0 and it is not removable, ejectable or
// remountable. Free space plays no part: a total of 1 with 0 free is a full volume and still
// valid.
TEST_F(VolumeUsage, ValidityRule) {
    struct Case {
        Volume volume;
        bool valid;
    } cases[] = {
        {{}, true},
        {{.internal = false}, true},
        {{.total = 0}, false},
        {{.removable = true}, false},
        {{.ejectable = true}, false},
        {{.remount = "smb://nas/share"}, false},
        {{.total = 1, .free = 0}, true},
    };
    for (const auto& c : cases) {
        auto data = KZHardwareVolumeUsageData::initWithResourceValues(properties(c.volume));
        EXPECT_EQ(KZHardwareVolumeUsage::isValidVolumeUsageData(data), c.valid);
    }
    // A missing record is refused, not dereferenced.
    EXPECT_FALSE(KZHardwareVolumeUsage::isValidVolumeUsageData(nullptr));
}

}  // namespace
