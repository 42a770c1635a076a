/*
 * Checks how the text printed by a profiler tool becomes disk status records. The fixture replaces
 * the platform's Foundation with a fake, gives it the tool's output as bytes and connects it to
 * the real property list parser, so a test can drive the whole path from raw XML to name, serial
 * number and status code. Helpers build XML in the nesting the collector walks: a top-level array,
 * its first element's _items of controllers, and each controller's _items of devices.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>

#include "platform/Platform.h"
#include "platform/linux/parsers/PropertyListParsing.h"
#include "support/FakePlatform.h"

using kz::PropertyListValue;
using kz::platform::ScopedOverride;

namespace {

// An empty text gives an empty vector, which is not the same as the reset output used for a tool
// that can't start.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The body is inserted unchecked, so tests can pass broken or truncated markup through it.
std::string plist(std::string_view body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)") + std::string(body) + "</plist>";
}

// Nothing is escaped, so arguments must not contain XML markup characters. An empty argument still
// writes its key, with an empty string as value; cases with a missing key have to spell out their
// XML.
std::string device(std::string_view name, std::string_view serial, std::string_view status) {
    return "<dict><key>_name</key><string>" + std::string(name) + "</string><key>device_serial</key><string>" +
           std::string(serial) + "</string><key>smart_status</key><string>" + std::string(status) + "</string></dict>";
}

// The fake is declared before the override that refers to it: members are destroyed in reverse
// order, so the override ends while the fake still exists. GoogleTest builds a new fixture for
// each test, so recorded runs don't carry over.
struct VolumeStatusFixture : ::testing::Test {
    kz::testing::FakeFoundation foundation;
    ScopedOverride<kz::platform::Foundation> f{foundation};
    VolumeStatusFixture() {
        // Uses the Linux backend's own parser instead of a canned result, so the malformed inputs
        // below test the parser as well as the walk.
        foundation.parseHook = [](std::span<const std::uint8_t> b) { return kz::platform::linux_backend::parsers::parsePropertyList(b); };
    }
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> collect(const std::string& output) {
        // Replaces the previous output, which lets one test call this in a loop with a new case
        // each time.
        foundation.taskOutput = bytes(output);
        std::vector<std::tuple<std::string, std::string, std::uint64_t>> out;
        // Flattens the records into tuples so that a whole list can be compared at once, order
        // included. Entries are dereferenced unchecked, so the list must hold no null.
        for (const auto& d : KZHardwareVolumeStatus::collectVolumesStatusData())
            out.emplace_back(d->name(), d->serialNumber(), d->smartStatus());
        return out;
    }
};

using VolumeStatus = VolumeStatusFixture;
using Records = std::vector<std::tuple<std::string, std::string, std::uint64_t>>;

TEST_F(VolumeStatus, RunsTheProfilerForSerialATAInXML) {
    (void)KZHardwareVolumeStatus::collectVolumesStatusData();
    // Stops the test here if the count is wrong, because the next lines index the first run.
    ASSERT_EQ(foundation.taskRuns.size(), 1u);
    EXPECT_EQ(foundation.taskRuns[0].first, "/usr/sbin/system_profiler");
    EXPECT_EQ(foundation.taskRuns[0].second, (std::vector<std::string>{"SPSerialATADataType", "-xml", "-detailLevel", "full"}));
}

TEST_F(VolumeStatus, WalksControllersThenDevicesInOrder) {
    const std::string output = plist(
        "<array><dict><key>_items</key><array>"
        "<dict><key>_name</key><string>ata1</string><key>_items</key><array>" + device("A", "1", "Verified") + "</array></dict>"
        "<dict><key>_name</key><string>ata2</string><key>_items</key><array>" + device("B", "2", "Failing") +
        device("C", "3", "Not Supported") + "</array></dict>"
        "</array></dict>"
        // Further top-level elements are never read.
        "<dict><key>_items</key><array><dict><key>_items</key><array>" + device("D", "4", "Verified") +
        "</array></dict></array></dict></array>");
    // A comes from the first controller, B and C from the second. "Verified" gives 0, "Not
    // Supported" 1 and the unlisted "Failing" 2; D is missing because it sits in the second
    // top-level element.
    EXPECT_EQ(collect(output), (Records{{"A", "1", 0}, {"B", "2", 2}, {"C", "3", 1}}));
}

// The status text is matched exactly: another case or a trailing space turns "Verified" from 0
// into 2. An empty status is different from an unknown one, as it drops the device instead of
// giving 2.
TEST_F(VolumeStatus, StatusCodesAndIncompleteDevices) {
    struct Case {
        std::string device;
        Records expected;
    } cases[] = {
        {device("A", "1", "Verified"), {{"A", "1", 0}}},
        {device("A", "1", "Not Supported"), {{"A", "1", 1}}},
        {device("A", "1", "verified"), {{"A", "1", 2}}},
        {device("A", "1", "not supported"), {{"A", "1", 2}}},
        {device("A", "1", "Verified "), {{"A", "1", 2}}},
        {device("A", "1", "Failing"), {{"A", "1", 2}}},
        {device("A", "", "Verified"), {}},
        {device("", "1", "Verified"), {}},
        {device("A", "1", ""), {}},
        {"<dict><key>_name</key><string>A</string><key>smart_status</key><string>Verified</string></dict>", {}},
        {"<dict><key>_name</key><string>A</string><key>device_serial</key><string>1</string></dict>", {}},
        // Entries of other kinds count as missing.
        {"<dict><key>_name</key><string>A</string><key>device_serial</key><integer>1</integer>"
         "<key>smart_status</key><string>Verified</string></dict>", {}},
    };
    for (const auto& c : cases) {
        // The fragment is the only device of the only controller, so an empty result means that
        // this device was dropped.
        const std::string output = plist("<array><dict><key>_items</key><array><dict><key>_items</key><array>" + c.device +
                                         "</array></dict></array></dict></array>");
        EXPECT_EQ(collect(output), c.expected) << c.device;
    }
}

TEST_F(VolumeStatus, AnIncompleteDeviceDoesNotStopTheWalk) {
    const std::string output = plist("<array><dict><key>_items</key><array><dict><key>_items</key><array>" +
                                     device("A", "", "Verified") + device("B", "2", "Verified") + "</array></dict></array></dict></array>");
    // A has an empty serial number and is skipped, while B after it in the same list is still
    // read.
    EXPECT_EQ(collect(output), (Records{{"B", "2", 0}}));
}

TEST_F(VolumeStatus, OutputOfOtherShapesGivesNoRecords) {
    // A complete device list. The truncated case leaves out the closing tags after it, so a parser
    // that kept partial results would return A there.
    const std::string good = "<array>" + device("A", "1", "Verified") + "</array>";
    const std::string cases[] = {
        "",
        "not a property list at all",
        plist("<array></array>"),
        plist("<dict><key>_items</key>" + good + "</dict>"),                         // top level not a list
        plist("<array><string>x</string></array>"),                                    // element not a dictionary
        plist("<array><dict><key>_items</key><string>x</string></dict></array>"),      // _items not a list
        plist("<array><dict><key>_items</key><array><string>c</string></array></dict></array>"),  // controller
        plist("<array><dict><key>_items</key><array><dict><key>_name</key><string>c</string></dict></array></dict></array>"),
        plist("<array><dict><key>_items</key><array><dict><key>_items</key><dict/></dict></array></dict></array>"),
        plist("<array><dict><key>_items</key><array><dict><key>_items</key><array><string>d</string>"
              "</array></dict></array></dict></array>"),
        plist("<array><dict><key>_items</key><array><dict><key>_items</key>" + good),  // truncated
        plist(std::string(100000, '<')),
        plist(std::string(20000, 'x') + "<array>" + std::string(3000, ' ')),
    };
    // The message is cut to 200 characters because one of the cases holds 100000.
    for (const auto& output : cases) EXPECT_TRUE(collect(output).empty()) << output.substr(0, 200);
}

TEST_F(VolumeStatus, DeeplyNestedOrHugeOutputIsHandled) {
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<array>";
    // The arrays are opened but not closed, 100000 levels deep. A parser that recursed once per
    // level without a limit could exhaust the stack here.
    EXPECT_TRUE(collect(plist(nested)).empty());

    // Many devices: all of them are read.
    std::string devices;
    for (int i = 0; i < 5000; ++i) devices += device("D" + std::to_string(i), std::to_string(i), "Verified");
    const auto records = collect(plist("<array><dict><key>_items</key><array><dict><key>_items</key><array>" + devices +
                                       "</array></dict></array></dict></array>"));
    // Must hold before the next line, since back() on an empty vector is undefined.
    ASSERT_EQ(records.size(), 5000u);
    EXPECT_EQ(records.back(), (std::tuple<std::string, std::string, std::uint64_t>{"D4999", "4999", 0}));
}

TEST_F(VolumeStatus, ToolThatCannotStartGivesAnEmptyList) {
    // Leaves the output absent, not empty: the collector then returns an empty list without
    // calling the parser, which the call count confirms.
    foundation.taskOutput.reset();
    EXPECT_TRUE(KZHardwareVolumeStatus::collectVolumesStatusData().empty());
    EXPECT_EQ(foundation.callsFor("propertyListWithData"), 0);
}

TEST_F(VolumeStatus, InitWithNameNeedsAllThreeNonEmpty) {
    EXPECT_EQ(KZHardwareVolumeStatusData::initWithName(std::nullopt, "1", "Verified"), nullptr);
    EXPECT_EQ(KZHardwareVolumeStatusData::initWithName("A", std::nullopt, "Verified"), nullptr);
    EXPECT_EQ(KZHardwareVolumeStatusData::initWithName("A", "1", std::nullopt), nullptr);
    // The name holds a two-byte UTF-8 character and the serial number a slash and a space; both
    // must come back byte for byte.
    auto data = KZHardwareVolumeStatusData::initWithName("Disk \xC3\xA9", "S/N 1", "Failing");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->name(), "Disk \xC3\xA9");
    EXPECT_EQ(data->serialNumber(), "S/N 1");
    EXPECT_EQ(data->smartStatus(), KZHardwareVolumeStatusData::kSmartStatusOther);
}

}  // namespace
