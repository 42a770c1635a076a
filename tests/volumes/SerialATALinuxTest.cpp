/*
 * Checks, against a fixture tree in place of the machine's root, how Linux SATA disks become
 * volume status records. The tests follow the data upwards: smartctl JSON is parsed into a model,
 * serial and health, disks are grouped by ATA host, the groups are written as a property list in
 * the system profiler's shape, and the collector turns that answer into records. The first and
 * last stages expect the same three disks, so a changed fixture has to be matched in both.
 */
#include <gtest/gtest.h>

#include <KZSystemMonitoring/KZHardwareVolumeStatus.h>

#include <fstream>
#include <sstream>

#include "platform/Platform.h"
#include "platform/linux/foundation/LinuxFoundation.h"
#include "platform/linux/foundation/SerialATAProfile.h"
#include "platform/linux/parsers/PropertyListParsing.h"
#include "platform/linux/parsers/SmartctlJson.h"
#include "support/ContractTexts.h"

using namespace kz::platform::linux_backend;
using namespace kz::platform::linux_backend::parsers;
using kz::PropertyListValue;
using kz::platform::ScopedOverride;
using kz::testing::kSerialATAProfilerArguments;
using kz::testing::kSystemProfiler;

namespace {

const std::string kSata = std::string(KZ_FIXTURES_DIR) + "/linux/sata";

// A file that can't be opened gives an empty string rather than an error. The parser rejects empty
// input, so a missing sda.json shows up as a failed ASSERT_TRUE in the test that reads it.
std::string fixture(const std::string& name) {
    std::ifstream in(kSata + "/smartctl/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}


TEST(SmartctlJsonLinux, ReadsModelSerialAndVerdict) {
    struct Case {
        std::string file, model;
        std::optional<std::string> serial;
        SmartHealth health;
    } cases[] = {
        {"sda.json", "Samsung SSD 860 EVO 500GB", "S3Z1NB0K123456A", SmartHealth::Passed},
        {"sdb.json", "WDC WD10EZEX-08WN4A0 <old> & \"tired\"", "WD-WCC6Y0AB1234", SmartHealth::Failed},
        {"sdc.json", "QEMU HARDDISK", "QM00003", SmartHealth::NotSupported},
    };
    for (const auto& c : cases) {
        auto disk = parseSmartctlJson(fixture(c.file));
        ASSERT_TRUE(disk) << c.file;
        EXPECT_EQ(disk->model, c.model);
        EXPECT_EQ(disk->serial, c.serial);
        EXPECT_EQ(disk->health, c.health) << c.file;
    }
}

TEST(SmartctlJsonLinux, OddOrMalformedInput) {
    // SMART present but no verdict: unknown, not a failure.
    auto noVerdict = parseSmartctlJson(R"({"model_name":"M","smart_support":{"available":true,"enabled":false}})");
    ASSERT_TRUE(noVerdict);
    EXPECT_EQ(noVerdict->health, SmartHealth::Unknown);
    EXPECT_FALSE(noVerdict->serial);
    // A serial or verdict of the wrong JSON kind counts as absent and the disk is kept: the number
    // 7 is no serial, and the string "yes" is no pass. The model is stricter, as a missing, empty
    // or non-string one rejects the whole document below.
    auto oddKinds = parseSmartctlJson(R"({"model_name":"M","serial_number":7,"smart_status":{"passed":"yes"},"smart_support":[]})");
    ASSERT_TRUE(oddKinds);
    EXPECT_FALSE(oddKinds->serial);
    EXPECT_EQ(oddKinds->health, SmartHealth::Unknown);

    // Nesting this deep would exhaust the stack of a parser that recursed without a limit; it has
    // to be refused, not crash.
    std::string deep(200000, '[');
    const std::string inputs[] = {
        "", "garbage", "[]", "null", R"({"model_name":""})", R"({"model_name":5})", R"({"serial_number":"S"})",
        fixture("sdd.json"),  // a message, then truncated JSON
        R"({"model_name":"M")", deep, std::string("{\"model_name\":\"M\0\"}", 17), "{\"model_name\":\"\xff\xfe\"}",
    };
    // The cut to 60 characters keeps a failure on the 200000-character input readable.
    for (const auto& input : inputs) EXPECT_FALSE(parseSmartctlJson(input)) << input.substr(0, 60);
}

TEST(SerialATALinux, FindsSataDisksByTheirAtaHost) {
    RootDir root(kSata);
    auto hosts = listSerialATADisks(root);
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], (std::pair<std::string, std::vector<std::string>>{"ata1", {"sda"}}));
    EXPECT_EQ(hosts[1], (std::pair<std::string, std::vector<std::string>>{"ata2", {"sdb", "sdc"}}));
    // Hosts come in numeric order: sorted as plain text, ata10 would stand before ata2.
    EXPECT_EQ(hosts[2], (std::pair<std::string, std::vector<std::string>>{"ata10", {"sdd"}}));  // not sdX, sde, vda
    EXPECT_TRUE(listSerialATADisks(RootDir("/nonexistent")).empty());
}

TEST(SerialATALinux, XMLIsTheProfilerShapeAndEscaped) {
    std::vector<SerialATAController> controllers = {
        {"ata1", {{"sda", {"Disk <&> \"1\"", "S1", SmartHealth::Passed}}, {"sdb", {"Disk 2", std::nullopt, SmartHealth::Unknown}}}},
        {"ata2", {}},
    };
    // Reading the XML back tests the escaping by its effect: the name with <, &, > and quotes must
    // return unchanged.
    const auto xml = serialATAProfileXML(controllers);
    const PropertyListValue parsed = parsePropertyList(xml);
    ASSERT_TRUE(parsed.isArray());
    const PropertyListValue items = parsed.at(0).valueForKey("_items");
    ASSERT_EQ(items.count(), 1u);  // the controller without disks is left out
    EXPECT_EQ(*items.at(0).valueForKey("_name").asString(), "ata1");
    const PropertyListValue devices = items.at(0).valueForKey("_items");
    ASSERT_EQ(devices.count(), 2u);
    EXPECT_EQ(*devices.at(0).valueForKey("_name").asString(), "Disk <&> \"1\"");
    EXPECT_EQ(*devices.at(0).valueForKey("device_serial").asString(), "S1");
    EXPECT_EQ(*devices.at(0).valueForKey("smart_status").asString(), "Verified");
    // An absent serial or an unknown health leaves its key out, rather than writing an empty or
    // made-up value.
    EXPECT_FALSE(devices.at(1).containsKey("device_serial"));
    EXPECT_FALSE(devices.at(1).containsKey("smart_status"));

    // With no disk to report the result is an empty string, not a property list with an empty
    // array.
    EXPECT_TRUE(serialATAProfileXML({}).empty());
    EXPECT_TRUE(serialATAProfileXML({{"ata1", {}}}).empty());
}

TEST(SerialATALinux, ProfilerRunIsAnsweredFromSmartctl) {
    // Declared before the override, so it is destroyed after it and outlives its use there.
    LinuxFoundation foundation(kSata);
    ScopedOverride<kz::platform::Foundation> f{foundation};
    std::vector<std::tuple<std::string, std::string, std::uint64_t>> records;
    for (const auto& d : KZHardwareVolumeStatus::collectVolumesStatusData())
        records.emplace_back(d->name(), d->serialNumber(), d->smartStatus());
    // Passed, not supported and failed arrive as 0, 1 and 2. The tree lists four disks but gives
    // three records: the JSON of sdd is truncated, so it is dropped without costing the others.
    EXPECT_EQ(records, (std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
                           {"Samsung SSD 860 EVO 500GB", "S3Z1NB0K123456A", 0},
                           {"WDC WD10EZEX-08WN4A0 <old> & \"tired\"", "WD-WCC6Y0AB1234", 2},
                           {"QEMU HARDDISK", "QM00003", 1}}));
}

TEST(SerialATALinux, NoSmartctlOrNoDiskGivesEmptyOutput) {
    for (const char* tree : {"/linux/sata-no-smartctl", "/linux/volumes"}) {
        LinuxFoundation foundation(std::string(KZ_FIXTURES_DIR) + tree);
        auto output = foundation.runTaskCapturingOutput(kSystemProfiler, kSerialATAProfilerArguments);
        // The run must count as answered, with nothing in it; an absent output would mean that the
        // run itself failed.
        ASSERT_TRUE(output) << tree;
        EXPECT_TRUE(output->empty()) << tree;
    }
}

}  // namespace
