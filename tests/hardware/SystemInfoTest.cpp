/*
 * Checks the system facts the library reports against fakes of the kernel, the foundation layer,
 * the system configuration and the companion. The fixture installs the fakes for the length of one
 * test; a test sets their values, calls a static getter and compares the result. Fakes keep their
 * state within a test, so a later step has to clear what an earlier one set. Several checks are
 * about absence: which fact falls back, which one stays absent and which turns into a number or a
 * marker.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZSystemInfo.h>

#include "platform/Platform.h"
#include "support/ContractTexts.h"
#include "support/FakeKernel.h"
#include "support/FakePlatform.h"

using kz::Number;
using kz::PropertyListValue;
using kz::platform::ScopedOverride;

namespace {

using kz::testing::kSystemVersionFile;

// The order of the members matters: fakes are declared before the overrides that refer to them, so
// they are built first and destroyed last. Otherwise an override could outlive its fake.
struct SystemInfoFixture : ::testing::Test {
    kz::testing::FakeKernel kernel;
    kz::testing::FakeFoundation foundation;
    kz::testing::FakeSystemConfiguration sc;
    kz::testing::FakeCompanion companion;
    ScopedOverride<kz::platform::Kernel> k{kernel};
    ScopedOverride<kz::platform::Foundation> f{foundation};
    ScopedOverride<kz::platform::SystemConfiguration> s{sc};
    ScopedOverride<kz::platform::Companion> c{companion};

    // The version entry is written in any case, so passing no name gives a file that exists but
    // lacks the product key, which is a different case from having no file.
    void setProductName(std::optional<std::string> name) {
        PropertyListValue::Entries entries{{"ProductVersion", PropertyListValue::string("12")}};
        if (name) entries.emplace_back("ProductName", PropertyListValue::string(*name));
        foundation.files[kSystemVersionFile] = PropertyListValue::dictionary(entries);
    }
};

using SystemInfo = SystemInfoFixture;

// A missing product or code name goes together with its space, so no gap is left at the front or
// in the middle.
TEST_F(SystemInfo, DescriptionJoinsThePresentParts) {
    struct Case {
        std::optional<std::string> product, codeName, longString, revision;
        std::string expected;
    } cases[] = {
        {"Debian GNU/Linux", "bookworm", "Version 12", "20240101", "Debian GNU/Linux bookworm Version 12 (20240101)"},
        {std::nullopt, std::nullopt, "Version 12", "B1", "Version 12 (B1)"},
        {std::nullopt, "bookworm", "Version 12", "B1", "bookworm Version 12 (B1)"},
        {"Debian", std::nullopt, "Version 12", "B1", "Debian Version 12 (B1)"},
        // Absent long version and revision are still appended, as the null marker.
        {"Debian", "bookworm", std::nullopt, std::nullopt, "Debian bookworm (null) ((null))"},
    };
    for (const auto& c : cases) {
        setProductName(c.product);
        companion.codeName = c.codeName;
        companion.longString = c.longString;
        // The fake kernel lives through the whole loop, so an absent revision has to be removed,
        // or the value of the row before would still be read.
        if (c.revision) kernel.setText("kern.osversion", *c.revision);
        else kernel.forget("kern.osversion");
        EXPECT_EQ(KZSystemInfo::osVersionDescription(), c.expected);
    }
}

TEST_F(SystemInfo, ProductNameComesFromTheVersionFile) {
    EXPECT_TRUE(KZSystemInfo::osProductName().isAbsent());  // no file
    setProductName(std::nullopt);
    EXPECT_TRUE(KZSystemInfo::osProductName().isAbsent());  // no key
    setProductName("Debian GNU/Linux");
    EXPECT_EQ(*KZSystemInfo::osProductName().asString(), "Debian GNU/Linux");
    // Stored without a type test.
    foundation.files[kSystemVersionFile] = PropertyListValue::dictionary({{"ProductName", PropertyListValue::number(Number::int32(5))}});
    EXPECT_EQ(KZSystemInfo::osProductName().asNumber(), Number::int32(5));
    // A top level that is not a dictionary reads as absent.
    foundation.files[kSystemVersionFile] = PropertyListValue::array({PropertyListValue::string("ProductName")});
    EXPECT_TRUE(KZSystemInfo::osProductName().isAbsent());
}

TEST_F(SystemInfo, UptimeCountsWholeSeconds) {
    kernel.bootTime = kz::platform::TimeValue{1000, 900000, 0};
    kernel.now = kz::platform::TimeValue{1060, 100000, 0};
    // Whole seconds are subtracted and the microseconds ignored: 1060 - 1000 gives 60, although
    // 1060.1 - 1000.9 is 59.2.
    EXPECT_EQ(KZSystemInfo::uptime(), Number::int64(60));  // 59.2 s passed
    kernel.bootTime.reset();
    EXPECT_EQ(KZSystemInfo::uptime(), Number::int32(0));  // a 32-bit 0, not absent
}

TEST_F(SystemInfo, ComputerNamePrefersTheLocalisedHostName) {
    sc.computerName = "from-store";
    foundation.hostLocalizedName = "Pretty Name";
    EXPECT_EQ(KZSystemInfo::computerName(), "Pretty Name");
    // The store is a fall-back, not a second opinion: with a localised name at hand it must not be
    // asked at all.
    EXPECT_EQ(sc.computerNameCalls, 0);
    foundation.hostLocalizedName.reset();
    EXPECT_EQ(KZSystemInfo::computerName(), "from-store");
    sc.computerName.reset();
    EXPECT_EQ(KZSystemInfo::computerName(), std::nullopt);
}

TEST_F(SystemInfo, PlainFacts) {
    foundation.userName = "alice";
    EXPECT_EQ(KZSystemInfo::username(), "alice");
    EXPECT_EQ(KZSystemInfo::osManufacturer(), "Apple");
    // The one recorded call is the user name's.
    EXPECT_EQ(foundation.calls.size(), 1u);  // the manufacturer asks nothing
    // The offset passes through with its sign, in seconds, and 0 is a number like the others.
    for (std::int64_t offset : {3600, -3600, 0}) {
        foundation.secondsFromGMT = offset;
        EXPECT_EQ(KZSystemInfo::secondsFromUTC(), Number::int64(offset));
    }
}

}  // namespace
