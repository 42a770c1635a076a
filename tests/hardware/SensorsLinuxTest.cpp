// The sensors and power sources of fixture trees laid out as real machines' sysfs: the Linux
// backend's readers and the library's rules over them, compared whole, one fixture a row.

#include <gtest/gtest.h>

#include <string>

#include "hardware/SensorsRendering.h"
#include "platform/Platform.h"
#include "platform/linux/ReadWhole.h"
#include "platform/linux/kernel/LinuxKernel.h"

using namespace kz::platform;
using namespace kz::platform::linux_backend;

namespace {

// KZ_FIXTURES_DIR has to be a string literal, since it is joined with "/linux/" at compile time.
std::string fixture(const std::string& name) { return std::string(KZ_FIXTURES_DIR "/linux/") + name; }

// One row for either suite below: the directory name of a fixture tree and the complete text its
// rendering must give.
struct Case {
    const char* fixture;
    const char* expected;
};

// Adds nothing to the gtest base. It exists so that the sensor rows and the power rows can be
// instantiated separately over the same Case type.
class SensorsLinux : public ::testing::TestWithParam<Case> {};

TEST_P(SensorsLinux, ListsWhatTheTreeHolds) {
    // The kernel is rooted at the fixture tree, so paths resolve below it and not in the running
    // machine's own sysfs. It must outlive the override that points to it, hence the order of
    // these two lines.
    LinuxKernel kernel(fixture(GetParam().fixture));
    ScopedOverride<Kernel> use(kernel);
    const auto data = KZHardwareSensors::collectHardwareSensorsData();
    // A tree without sensors still gives an object, as the "power-none" row with its empty text
    // requires. The assertion also stops the test before the dereference below.
    ASSERT_NE(data, nullptr);
    // Comparing the whole text catches an extra, missing or reordered chip as well as a wrong
    // value.
    EXPECT_EQ(kz::testing::renderSensors(*data), GetParam().expected);
}

// Each chip takes one line: its identifier, name and device, then its sensors with optional label,
// value and limits. A "-" stands for something absent: "device=-" is a chip without a device,
// "type=iwlwifi_1 - enabled" a zone without a reading, and "-@90" a trip point without a type.
// Thermal zones follow the chips, with trips written as type@temperature. Tests are named row0,
// row1 and so on after their position, because gtest names may not hold the hyphens of the fixture
// names; inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Fixtures, SensorsLinux, ::testing::Values(
    Case{"sensors-intel-laptop", "acpitz_hwmon1 name=acpitz device=-: temp1 53 crit=128;\n"
         "nvme_nvme0 name=nvme device=nvme0: temp1 \"Composite\" 38.85 max=81.85 crit=84.85 alarm=0;"
         " temp2 \"Sensor 1\" 38.85;\n"
         "platform_coretemp_0 name=coretemp device=coretemp.0: temp1 \"Package id 0\" 52 max=100 crit=100 alarm=0;"
         " temp2 \"Core 0\" 50 max=100 crit=100 alarm=0; temp3 \"Core 1\" 51 max=100 crit=100 alarm=0;"
         " temp4 \"Core 2\" 49 max=100 crit=100 alarm=0; temp5 \"Core 3\" 53 max=100 crit=100 alarm=0;\n"
         "platform_thinkpad_hwmon name=thinkpad device=thinkpad_hwmon: temp1 52; temp2 45; temp4 41; temp5 36;"
         " temp7 33; fan1 2890; fan2 0;\n"
         "thermal_zone0 type=acpitz 53 enabled critical@128\n"
         "thermal_zone1 type=x86_pkg_temp 54 enabled passive@0 passive@0\n"
         "thermal_zone2 type=iwlwifi_1 - enabled\n"},
    Case{"sensors-amd-desktop",
         "nvme_nvme0 name=nvme device=nvme0: temp1 \"Composite\" 35.85 max=84.85 crit=89.85 alarm=0;\n"
         "pci0000:00_0000:00:18_3 name=k10temp device=0000:00:18.3: temp1 \"Tctl\" 45.25; temp3 \"Tccd1\" 41.75;"
         " temp4 \"Tccd2\" 40.5;\n"
         "platform_nct6775_656 name=nct6798 device=nct6775.656: temp1 \"SYSTIN\" 33 max=80 alarm=0;"
         " temp2 \"CPUTIN\" 36.5 max=80 alarm=0; temp3 \"AUXTIN0\" 31 max=80 alarm=0;"
         " temp4 \"AUXTIN1\" 127 max=80 alarm=0; temp5 \"AUXTIN2\" 28 max=80 alarm=0;"
         " temp6 \"AUXTIN3\" -62 max=80 alarm=0; temp7 \"PECI Agent 0 Calibration\" 40 max=80 alarm=0;"
         " temp8 \"PCH_CHIP_CPU_MAX_TEMP\" 0 max=80 alarm=0; temp9 \"PCH_CHIP_TEMP\" 0 max=80 alarm=0;"
         " temp10 \"PCH_CPU_TEMP\" 0 max=80 alarm=0; temp11 \"TSI0_TEMP\" 45.25 max=80 alarm=0;"
         " fan1 0 min=0 alarm=0; fan2 1185 min=0 alarm=0; fan3 0 min=0 alarm=0; fan4 842 min=0 alarm=0;"
         " fan5 0 min=0 alarm=0; fan6 0 min=0 alarm=0; fan7 1390 min=0 alarm=0;"
         " in0 1.032 min=0 max=1.238 alarm=0; in1 1.84 min=0 max=2.208 alarm=0;"
         " in2 3.392 min=0 max=4.07 alarm=0; in3 3.36 min=0 max=4.032 alarm=0;"
         " in4 1.016 min=0 max=1.219 alarm=0; in5 1.04 min=0 max=1.248 alarm=0;"
         " in6 0.544 min=0 max=0.652 alarm=0; in7 3.392 min=0 max=4.07 alarm=0;"
         " in8 3.248 min=0 max=3.897 alarm=0; in9 1 min=0 max=1.2 alarm=0; in10 1.008 min=0 max=1.209 alarm=0;"
         " in11 1.024 min=0 max=1.228 alarm=0; in12 1.032 min=0 max=1.238 alarm=0;"
         " in13 1.624 min=0 max=1.948 alarm=0; in14 1.04 min=0 max=1.248 alarm=0;\n"
         "0000:00:03_1_0000:09:00_0 name=amdgpu device=0000:09:00.0: temp1 \"edge\" 40 crit=100;"
         " temp2 \"junction\" 42 crit=110; temp3 \"mem\" 46 crit=100; fan1 0 min=0 max=3300;"
         " in0 \"vddgfx\" 0.775; in1 \"vddnb\" 0.806; power1 \"PPT\" 9;\n"},
    Case{"sensors-raspberrypi", "cpu_thermal_hwmon0 name=cpu_thermal device=-: temp1 47.236;\n"
         "thermal_zone0 type=cpu-thermal 47.236 enabled critical@110\n"},
    Case{"sensors-server", "LNXSYBUS:00_ACPI000D:00 name=power_meter device=ACPI000D:00: power1 285;\n"
         "platform_coretemp_0 name=coretemp device=coretemp.0: temp1 \"Package id 0\" 41 max=88 crit=98 alarm=0;"
         " temp2 \"Core 0\" 39 max=88 crit=98 alarm=0; temp3 \"Core 1\" 38 max=88 crit=98 alarm=0;"
         " temp4 \"Core 2\" 37 max=88 crit=98 alarm=0; temp5 \"Core 3\" 36 max=88 crit=98 alarm=0;\n"
         "platform_coretemp_1 name=coretemp device=coretemp.1: temp1 \"Package id 1\" 44 max=88 crit=98 alarm=0;"
         " temp2 \"Core 0\" 42 max=88 crit=98 alarm=0; temp3 \"Core 1\" 41 max=88 crit=98 alarm=0;"
         " temp4 \"Core 2\" 40 max=88 crit=98 alarm=0; temp5 \"Core 3\" 39 max=88 crit=98 alarm=0;\n"
         "i2c_0_0_0058 name=pmbus device=0-0058: temp1 31 max=60 alarm=1; fan1 7680 alarm=0; in1 \"vin\" 230;"
         " in2 \"vout1\" 12.093; curr1 \"iin\" 1.46; curr2 \"iout1\" 22.75; power1 \"pin\" 312;"
         " power2 \"pout1\" 275;\n"},
    Case{"sensors-broken", "hwmon0 name=- device=-: temp1 41;\n"
         "platform_it87_2608 name=it8728 device=it87.2608: temp4 42; temp5 43; temp8 45; fan3 900; in1 1.2;\n"
         "platform_w83627ehf_656 name=w83627ehf device=w83627ehf.656: temp1 \"CPU\" 39; fan1 1800;\n"
         "thermal_zone0 type=acpitz - disabled critical@105\n"
         "thermal_zone1 type=- - -@90\n"},
    Case{"power-none", ""}),
    [](const auto& info) { return std::string("row") + std::to_string(info.index); });

// A suite of its own, because power sources are collected and rendered by other functions than
// sensors.
class PowerLinux : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLinux, ListsWhatTheTreeHolds) {
    // Same arrangement as for the sensors: the tree's kernel first, then the override that makes
    // the collector read through it.
    LinuxKernel kernel(fixture(GetParam().fixture));
    ScopedOverride<Kernel> use(kernel);
    const auto data = KZPowerSources::collectPowerSourcesData();
    // Trees without any supply must also give an object; their text is then just "external=-".
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(kz::testing::renderPower(*data), GetParam().expected);
}

// Times are in seconds and fit the other figures: 32 Wh at 8 W last 4 hours, which is
// toEmpty=14400, and the missing 2 Ah at 1 A take 2 hours, which is toFull=7200. A discharging
// battery with power=0 shows no toEmpty, as there is no rate to divide by. The last line is 1 when
// an adapter is online, even beside an offline one, 0 when those listed are all offline, and "-"
// when there is none, so unknown stays distinct from unplugged. A peripheral's battery is listed
// apart from the machine's own.
INSTANTIATE_TEST_SUITE_P(Fixtures, PowerLinux, ::testing::Values(
    Case{"power-energy",
         "battery BAT0 discharging percent=66 energy=32 full=48 design=57 power=8 voltage=11.914"
         " toEmpty=14400 cycles=312 tech=Li-poly maker=\"SMP\" model=\"5B10W13930\"\n"
         "adapter AC offline\n"
         "external=0\n"},
    Case{"power-charge",
         "battery BAT1 charging percent=50 charge=2 chargeFull=4 chargeDesign=4.4 current=1 voltage=12.4"
         " toFull=7200 cycles=0 tech=Li-ion maker=\"SMP\" model=\"DELL 1VX1H\"\n"
         "adapter ADP1 online\n"
         "external=1\n"},
    Case{"power-two-batteries",
         "battery BAT0 full percent=100 energy=23.48 full=23.48 design=23.48 power=0 tech=Li-ion"
         " model=\"01AV419\"\n"
         "battery BAT1 discharging percent=80 energy=54.72 full=68.4 design=72 power=0 tech=Li-ion model=\"01AV423\"\n"
         "adapter AC offline\n"
         "external=0\n"},
    Case{"power-ups",
         "ups ups0 discharging percent=90 toEmpty=1800 maker=\"American Power Conversion\""
         " model=\"Back-UPS ES 700\"\n"
         "adapter AC offline\n"
         "external=0\n"},
    Case{"power-peripheral",
         "peripheral hidpp_battery_0 discharging percent=70 maker=\"Logitech\" model=\"MX Master 3\"\n"
         "adapter AC online\n"
         "adapter ucsi-source-psy-USBC000:001 offline\n"
         "external=1\n"},
    Case{"power-none", "external=-\n"},
    Case{"sensors-amd-desktop", "external=-\n"}),
    [](const auto& info) { return std::string("row") + std::to_string(info.index); });

// A kernel that hands out a few bytes per read() gives the same sensors and supplies: every
// attribute and uevent is read to its end.
TEST(SensorsLinux, ShortReadsGiveTheSameAnswers) {
    // Two sensor trees and two power trees, one of the sensor trees with broken entries. Both
    // renderings are made for each, so a tree's empty side is compared as well.
    for (const char* tree : {"sensors-amd-desktop", "sensors-broken", "power-energy", "power-charge"}) {
        LinuxKernel kernel(fixture(tree));
        ScopedOverride<Kernel> use(kernel);
        // The reference texts are taken first, while reads are unlimited. The rendering is a
        // string of its own, so it outlives the temporary data object it was made from.
        const std::string sensors = kz::testing::renderSensors(*KZHardwareSensors::collectHardwareSensorsData());
        const std::string power = kz::testing::renderPower(*KZPowerSources::collectPowerSourcesData());
        // The limit is a global that all reads of the backend share. With 3 bytes a time,
        // "45500\n" arrives in two reads, and a reader that stopped after the first would see 455.
        kz::platform::linux_backend::testing::maxBytesPerRead = 3;
        // The same kernel object and tree as before, so a difference can come only from the length
        // of the reads.
        const std::string shortSensors = kz::testing::renderSensors(*KZHardwareSensors::collectHardwareSensorsData());
        const std::string shortPower = kz::testing::renderPower(*KZPowerSources::collectPowerSourcesData());
        // 0 lifts the limit. It has to be restored before the next tree's reference texts are
        // taken, and for later tests in the same process.
        kz::platform::linux_backend::testing::maxBytesPerRead = 0;
        // Compared only after the limit is lifted, and labelled with the tree because the loop
        // covers several.
        EXPECT_EQ(shortSensors, sensors) << tree;
        EXPECT_EQ(shortPower, power) << tree;
    }
}

}  // namespace
