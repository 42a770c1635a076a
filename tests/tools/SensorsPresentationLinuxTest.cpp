// The Sensors and Power presentation over fixture trees: the report's sections (present only
// where the tree has something), --json, and the exporter's families, which promtool checks.

#include <gtest/gtest.h>

#include <prometheus/text_serializer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "hardware/SensorsRendering.h"
#include "platform/Platform.h"
#include "platform/linux/kernel/LinuxKernel.h"
#include "serve/Collector.h"
#include "serve/Families.h"

namespace fs = std::filesystem;

namespace {

// Checks sensor and power readings from fixture trees in three forms: the tool's text and JSON
// output, the exporter's metric families, and a recording replayed. The first runs the binary on a
// scratch copy of the fixture and reads its output through a pipe. The other two work inside the
// test process, where the backend for a tree has to be put in place before anything is collected.
// Expected values are written out by hand, except in the recording test, which compares two
// renderings with each other.
std::string fixture(const std::string& name) { return std::string(KZ_FIXTURES_DIR "/linux/") + name; }

// A fixture tree copied beside a recording's marker, so that --root replays it.
class Replay {
public:
    // The object owns its scratch directory and removes it at the end, so it must not be copied:
    // the first copy destroyed would take the tree from the other.
    explicit Replay(const std::string& name) {
        // A writable array, since mkdtemp() replaces the X's in place.
        char pattern[] = "/tmp/kz-sensors-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        // Links are copied as links, so the copy keeps the shape of the fixture.
        fs::copy(fixture(name), dir_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The tool refuses a --root that has no recording directory; an empty one is enough here.
        fs::create_directory(dir_ / "recording");
    }
    ~Replay() { fs::remove_all(dir_); }
    std::string run(const std::string& arguments) const {
        // The two paths are quoted, the arguments are not, so the shell splits them into words.
        // Error output and exit status aren't collected: a failed run shows as missing text or as
        // JSON that doesn't parse.
        const std::string command = std::string("'") + KZSYSMON_PATH + "' --root '" + dir_.string() + "' " + arguments;
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            // Appends exactly the bytes read, so chunk borders don't matter; a count of 0 ends the
            // loop.
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }

private:
    fs::path dir_;
};

// The lines of one section of the text report, its title left out.
std::string section(const std::string& report, const std::string& title) {
    // The title must fill a line of its own with another line before it. An absent section gives
    // an empty string.
    const std::size_t start = report.find("\n" + title + "\n");
    if (start == std::string::npos) return {};
    // The 2 is for the newlines around the title: "Power" has 5 letters, so its body starts 7 past
    // the match.
    const std::size_t body = start + title.size() + 2;
    const std::size_t end = report.find("\n\n", body);
    // The blank line ends the section, and the +1 keeps the last line's newline: in "\nPower\n
    // a\n\n" body is 7 and end is 10, which gives the 4 characters "  a\n". The last section has
    // no blank line after it and runs to the end of the report.
    return report.substr(body, end == std::string::npos ? std::string::npos : end - body + 1);
}

TEST(SensorsPresentationLinux, ReportShowsEachSectionOnlyWhereThereIsSomething) {
    const Replay laptop("sensors-intel-laptop");
    const std::string report = laptop.run("");
    const std::string sensors = section(report, "Sensors");
    EXPECT_NE(sensors.find("  coretemp (platform_coretemp_0)\n"
                           "    Package id 0:              52.0 °C (max 100.0 °C, crit 100.0 °C)\n"),
              std::string::npos)
        << sensors;
    EXPECT_NE(sensors.find("    thermal_zone0 acpitz:      53.0 °C [critical 128.0 °C]\n"), std::string::npos) << sensors;
    EXPECT_EQ(sensors.find("  iwlwifi_1 ("), std::string::npos);  // its chip has no reading to show
    // The newlines on both sides make this match the section title only, not a line that merely
    // contains the word.
    EXPECT_EQ(report.find("\nPower\n"), std::string::npos);
    const auto json = nlohmann::json::parse(laptop.run("--json"));
    // Higher than the 52.0 and 53.0 checked in the text, so it has to come from another reading of
    // the tree.
    EXPECT_EQ(json["KZHardwareSensors"]["collectHardwareSensorsData"]["highestTemperature"], 54.0);
    EXPECT_FALSE(json.contains("KZPowerSources"));

    const Replay battery("power-energy");
    const std::string powered = battery.run("");
    // The whole section is compared, so an extra, missing or moved line fails too. The 66.0 % is
    // not the quotient of the energies below it: 32.0 / 48.0 would be 66.7 %.
    EXPECT_EQ(section(powered, "Power"), "  External power:              not connected\n"
                                         "  Battery BAT0:                66.0 %, discharging, 0d 04:00:00 to empty\n"
                                         "    Energy:                    32.0 / 48.0 Wh (design 57.0 Wh)\n"
                                         "    Power:                     8.0 W\n"
                                         "    Cycles:                    312\n"
                                         "    Technology:                Li-poly\n"
                                         "    Manufacturer:              SMP\n"
                                         "    Model:                     5B10W13930\n"
                                         "  Adapter AC:                  offline\n");
    EXPECT_EQ(powered.find("\nSensors\n"), std::string::npos);
    const auto power = nlohmann::json::parse(battery.run("--json"))["KZPowerSources"]["collectPowerSourcesData"];
    // In seconds: 32.0 Wh at 8.0 W last 4 hours, and 4 * 3600 = 14400, the 0d 04:00:00 of the
    // text.
    EXPECT_EQ(power["batteries"][0]["timeToEmpty"], 14400.0);
    EXPECT_EQ(power["externalPowerConnected"], false);
    EXPECT_TRUE(power["peripheralBatteries"].empty());
}

// Flattens one family into a map from its labels to its value; an unknown name gives an empty map.
std::map<std::string, double> series(const std::vector<prometheus::MetricFamily>& families, const std::string& name) {
    std::map<std::string, double> out;
    for (const auto& f : families) {
        if (f.name != name) continue;
        for (const auto& m : f.metric) {
            std::string key;
            // Labels are joined in the order they were added, each followed by a comma, so a key
            // ends in one: "chip=nvme_nvme0,sensor=temp1,". The lookups below must use the same
            // order.
            for (const auto& l : m.label) key += l.name + "=" + l.value + ",";
            // Only the gauge value is read, and of two series with equal labels the later one
            // would replace the earlier.
            out[key] = m.gauge.value;
        }
    }
    return out;
}

// promtool's verdict on a scrape body: empty when it has nothing to say.
std::string promtool(const std::string& body) {
    char pattern[] = "/tmp/kz-metrics-XXXXXX";
    // Creates the file as well as its name; only the name is needed afterwards, so the descriptor
    // is closed at once.
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return "no scratch file";
    ::close(fd);
    std::ofstream(pattern) << body;
    // Complaints on standard error are collected too, since any text at all counts as a failure.
    const std::string command = std::string("promtool check metrics < ") + pattern + " 2>&1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        // A silent run with a bad exit status must not look like a pass, so it is given a text.
        if (::pclose(pipe) != 0 && out.empty()) out = "promtool failed";
    }
    fs::remove(pattern);
    return out;
}

TEST(SensorsPresentationLinux, ExporterFamiliesFollowNodeExporterNamingAndPassPromtool) {
    // Without promtool the whole test is skipped, the value checks further down included.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool is not installed";
    for (const char* tree : {"sensors-intel-laptop", "sensors-amd-desktop", "sensors-raspberrypi", "sensors-server",
                             "sensors-broken", "power-energy", "power-charge", "power-two-batteries", "power-ups",
                             "power-peripheral", "power-none"}) {
        SCOPED_TRACE(tree);
        kz::platform::linux_backend::LinuxKernel kernel(fixture(tree));
        // Declared after the kernel, so it goes first at the end of each round and never refers to
        // a destroyed one.
        kz::platform::ScopedOverride<kz::platform::Kernel> use(kernel);
        kzsysmon::serve::Families out;
        // Both collectors must succeed on every tree in the list, also on those with no sensors or
        // no power supplies.
        EXPECT_TRUE(kzsysmon::serve::collectSensors(out));
        EXPECT_TRUE(kzsysmon::serve::collectPowerSupplies(out));
        const auto families = out.take();
        EXPECT_EQ(promtool(prometheus::TextSerializer().Serialize(families)), "");
        if (std::string(tree) == "sensors-amd-desktop") {
            EXPECT_EQ(series(families, "kzsysmon_hwmon_temp_celsius").at("chip=pci0000:00_0000:00:18_3,sensor=temp1,"), 45.25);
            EXPECT_EQ(series(families, "kzsysmon_hwmon_temp_crit_celsius").at("chip=nvme_nvme0,sensor=temp1,"), 89.85);
            EXPECT_EQ(series(families, "kzsysmon_hwmon_fan_rpm").at("chip=platform_nct6775_656,sensor=fan2,"), 1185);
            EXPECT_EQ(series(families, "kzsysmon_hwmon_in_volts").at("chip=platform_nct6775_656,sensor=in0,"), 1.032);
            // Only the presence of the series is checked; the sensor's name is carried in the
            // label.
            EXPECT_EQ(series(families, "kzsysmon_hwmon_sensor_label").count("chip=pci0000:00_0000:00:18_3,sensor=temp1,label=Tctl,"), 1u);
            EXPECT_EQ(series(families, "kzsysmon_hwmon_power_watts").at("chip=0000:00:03_1_0000:09:00_0,sensor=power1,"), 9);
        }
        if (std::string(tree) == "sensors-intel-laptop") {
            EXPECT_EQ(series(families, "kzsysmon_thermal_zone_temp_celsius").at("zone=thermal_zone0,type=acpitz,"), 53);
        }
        if (std::string(tree) == "power-energy") {
            // A fraction of 1, where the text report shows 66.0 %.
            EXPECT_EQ(series(families, "kzsysmon_power_supply_capacity_ratio").at("power_supply=BAT0,"), 0.66);
            EXPECT_EQ(series(families, "kzsysmon_power_supply_energy_watthours").at("power_supply=BAT0,"), 32);
            EXPECT_EQ(series(families, "kzsysmon_power_supply_power_watts").at("power_supply=BAT0,"), 8);
            // at() throws on a missing series, whereas [] would supply a 0 and let this
            // expectation pass without one.
            EXPECT_EQ(series(families, "kzsysmon_power_supply_online").at("power_supply=AC,"), 0);
        }
        if (std::string(tree) == "power-none") {
            // No power supplies means no families at all, not families without series.
            EXPECT_TRUE(families.empty());
        }
    }
}

// A recording of a tree replays its sensors and power sources as they were read, the broken
// tree's vanished files and odd links included.
TEST(SensorsPresentationLinux, ARecordingReplaysWhatWasRead) {
    for (const char* tree : {"sensors-intel-laptop", "sensors-broken", "power-energy", "power-ups"}) {
        SCOPED_TRACE(tree);
        char pattern[] = "/tmp/kz-sensors-recorded-XXXXXX";
        // The tree is a directory inside the scratch one, so the clean-up below removes its
        // parent.
        const fs::path recorded = fs::path(::mkdtemp(pattern)) / "tree";
        fs::create_directory(recorded);
        std::string sensors, power;
        {
            auto installed = kz::platform::installNativeBackends(fixture(tree), recorded.string());
            ASSERT_TRUE(installed);
            // These two collections are the reads that get recorded, so they come before
            // finishRecording().
            sensors = kz::testing::renderSensors(*KZHardwareSensors::collectHardwareSensorsData());
            power = kz::testing::renderPower(*KZPowerSources::collectPowerSourcesData());
            std::string why;
            EXPECT_TRUE(installed->finishRecording(&why)) << why;
        }
        // Guards the comparison below, which would also hold if nothing had been found on either
        // side.
        EXPECT_NE(sensors + power, "external=-\n");  // each tree has something
        {
            // Only the recorded tree is given here, after the recording backend's scope has ended,
            // so the fixture is no longer the root.
            auto replaying = kz::platform::installNativeBackends(recorded.string());
            ASSERT_TRUE(replaying);
            EXPECT_EQ(kz::testing::renderSensors(*KZHardwareSensors::collectHardwareSensorsData()), sensors);
            EXPECT_EQ(kz::testing::renderPower(*KZPowerSources::collectPowerSourcesData()), power);
        }
        fs::remove_all(recorded.parent_path());
    }
}

}  // namespace
