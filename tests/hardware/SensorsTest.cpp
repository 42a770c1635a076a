// The library's rules for sensors and power sources over the fake kernel: which readings are
// plausible, which texts are fit to show, how a chip is named, how a battery's percentage and
// times are found, and which supply is which.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "hardware/SensorsRendering.h"
#include "platform/Platform.h"
#include "support/FakeKernel.h"

using namespace kz::platform;
using kz::testing::FakeKernel;
using std::nullopt;

namespace {

// Builds the least a sensor needs; label, thresholds and alarm stay as the type sets them, and a
// test that wants them writes them into the chip's list afterwards.
SensorFacts reading(SensorKind kind, std::uint32_t index, std::optional<double> input) {
    SensorFacts s;
    s.kind = kind;
    s.index = index;
    s.input = input;
    return s;
}

// Collects and renders with the fake kernel in place for this call alone: the override ends on
// return, so a test that calls the library directly needs one of its own. "null" stands for no
// record at all, which differs from the empty text of a record without chips and zones.
std::string sensorsOf(FakeKernel& kernel) {
    ScopedOverride<Kernel> use(kernel);
    const auto data = KZHardwareSensors::collectHardwareSensorsData();
    return data ? kz::testing::renderSensors(*data) : "null";
}

// Puts values at and beyond the limits of each sensor kind on one chip, so that a single string
// shows which survive.
TEST(Sensors, KeepsOnlyPlausibleReadings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    SensorChipFacts chip{"hwmon0", "chip", "devices/platform/chip.0", {}};
    const std::pair<SensorKind, std::optional<double>> inputs[] = {
        {SensorKind::Temperature, -100}, {SensorKind::Temperature, -273.15}, {SensorKind::Temperature, 250},
        {SensorKind::Temperature, 2147483.648}, {SensorKind::Temperature, nan}, {SensorKind::Temperature, inf},
        {SensorKind::Temperature, nullopt}, {SensorKind::Fan, 0}, {SensorKind::Fan, 50000}, {SensorKind::Fan, 50001},
        {SensorKind::Fan, -1}, {SensorKind::Voltage, -12.1}, {SensorKind::Voltage, 1000.5},
        {SensorKind::Current, 22.75}, {SensorKind::Current, 1e5}, {SensorKind::Power, 285}, {SensorKind::Power, 2e6},
    };
    // Numbers run on across the kinds, so the number in an expected name is the row's place in the
    // table: fan8 is the eighth input, the fan at 0.
    std::uint32_t index = 1;
    for (const auto& [kind, input] : inputs) chip.sensors.push_back(reading(kind, index++, input));
    // Thresholds out of range go; the reading stays.
    chip.sensors[0].maximum = 65261.85;
    chip.sensors[0].minimum = -273.15;
    // This threshold is plausible and must survive beside the two that go, which shows that each
    // threshold is judged on its own.
    chip.sensors[0].critical = 100;
    // A false alarm is still a stated one, so it has to come out as alarm=0.
    chip.sensors[0].alarm = false;
    FakeKernel kernel;
    kernel.sensors = FakeKernel::Sensors{{chip}, {}};
    // Inputs 1, 3, 8, 9, 12, 14 and 16 remain. A stopped fan at 0 and a negative voltage are real
    // readings, while absolute zero, NaN, infinity and an absent input are not. For fans the limit
    // itself passes: 50000 stays and 50001 goes.
    EXPECT_EQ(sensorsOf(kernel), "platform_chip_0 name=chip device=chip.0: temp1 -100 crit=100 alarm=0; temp3 250; "
                                 "fan8 0; fan9 50000; in12 -12.1; curr14 22.75; power16 285;\n");
}

// A label that can't be shown costs the sensor its label, never its reading: the seven sensors all
// come out at 40. The line break, the invalid UTF-8 bytes, the blanks and the tab lose their
// label, while valid UTF-8 beyond ASCII keeps it.
TEST(Sensors, ShowsOnlyTextFitToShow) {
    SensorChipFacts chip{"hwmon0", "it8728", nullopt, {}};
    const std::optional<std::string> labels[] = {"Package id 0", "Core\n0", "CPU \xff\xfe", "   ", "Tab\there",
                                                 "Ünïcode", nullopt};
    std::uint32_t index = 1;
    for (const auto& label : labels) {
        chip.sensors.push_back(reading(SensorKind::Temperature, index++, 40));
        chip.sensors.back().label = label;
    }
    FakeKernel kernel;
    kernel.sensors = FakeKernel::Sensors{{chip}, {}};
    EXPECT_EQ(sensorsOf(kernel), "it8728_hwmon0 name=it8728 device=-: temp1 \"Package id 0\" 40; temp2 40; temp3 40; "
                                 "temp4 40; temp5 40; temp6 \"Ünïcode\" 40; temp7 40;\n");
}

// With a device path, the identifier joins the last two path components by an underscore and turns
// dots into underscores: devices/platform/coretemp.0 gives platform_coretemp_0. A path of one
// component stands alone. Without a path, the chip's name and its hwmon entry are joined, and if
// the name is absent or unfit to show, the hwmon entry is all that is left.
TEST(Sensors, NamesChipsStably) {
    struct Row {
        std::optional<std::string> name, devicePath;
        const char* expected;
    };
    const Row rows[] = {
        {"coretemp", "devices/platform/coretemp.0", "platform_coretemp_0 name=coretemp device=coretemp.0"},
        {"k10temp", "devices/pci0000:00/0000:00:18.3", "pci0000:00_0000:00:18_3 name=k10temp device=0000:00:18.3"},
        {"nvme", "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme_nvme0 name=nvme device=nvme0"},
        {"odd", "soc0", "soc0 name=odd device=soc0"},
        {"acpitz", nullopt, "acpitz_hwmon7 name=acpitz device=-"},
        {"bad\nname", nullopt, "hwmon7 name=- device=-"},
        {nullopt, nullopt, "hwmon7 name=- device=-"},
    };
    for (const Row& row : rows) {
        // The hwmon entry and the one fan reading are the same in each row, so the rows differ by
        // name and path alone. The reading is needed, because a chip without one would be left
        // out.
        SensorChipFacts chip{"hwmon7", row.name, row.devicePath, {reading(SensorKind::Fan, 1, 1200)}};
        FakeKernel kernel;
        kernel.sensors = FakeKernel::Sensors{{chip}, {}};
        EXPECT_EQ(sensorsOf(kernel), std::string(row.expected) + ": fan1 1200;\n");
    }
}

TEST(Sensors, LeavesOutChipsWithoutReadingsAndDisabledZoneFigures) {
    // Its one sensor has no input, so the chip has nothing to show and must not appear even as an
    // empty line.
    SensorChipFacts empty{"hwmon1", "rpi_volt", nullopt, {reading(SensorKind::Voltage, 0, nullopt)}};
    SensorChipFacts cpu{"hwmon2", "cpu_thermal", nullopt, {reading(SensorKind::Temperature, 1, 47.2)}};
    // The disabled zone loses its temperature but stays listed, along with its plausible trip
    // point; the one at -273.15 is dropped by the same rule as a sensor's threshold.
    ThermalZoneFacts off{"thermal_zone0", "acpitz", 99, false, {{0, "critical", 105}, {1, "hot", -273.15}}};
    ThermalZoneFacts on{"thermal_zone1", "x86_pkg_temp", 54, true, {}};
    // Nothing but its name is known: absent type and temperature show as dashes, and an absent
    // enabled state must not read as disabled.
    ThermalZoneFacts unknown{"thermal_zone2", nullopt, nullopt, nullopt, {}};
    FakeKernel kernel;
    kernel.sensors = FakeKernel::Sensors{{empty, cpu}, {off, on, unknown}};
    EXPECT_EQ(sensorsOf(kernel), "cpu_thermal_hwmon2 name=cpu_thermal device=-: temp1 47.2;\n"
                                 "thermal_zone0 type=acpitz - disabled critical@105\n"
                                 "thermal_zone1 type=x86_pkg_temp 54 enabled\n"
                                 "thermal_zone2 type=- -\n");
    // The helper's override ended with its call, so the direct calls below need this one. It
    // refers to the same fake, so later changes to the kernel's sensors are seen without a new
    // override.
    ScopedOverride<Kernel> use(kernel);
    // The disabled zone's stale 99 is no one's highest.
    EXPECT_EQ(KZHardwareSensors::collectHardwareSensorsData()->highestTemperature(), 54.0);
    kernel.sensors = FakeKernel::Sensors{{empty}, {}};
    // A record exists but holds no temperature, so the highest is absent instead of 0.
    EXPECT_EQ(KZHardwareSensors::collectHardwareSensorsData()->highestTemperature(), nullopt);
    kernel.sensors.reset();
    // A kernel that gives no sensor facts at all yields no record, unlike one that gives an empty
    // list.
    EXPECT_EQ(KZHardwareSensors::collectHardwareSensorsData(), nullptr);
}

// Power-source counterpart of the sensor helper, with the same short-lived override and the same
// "null" for a missing record.
std::string powerOf(FakeKernel& kernel) {
    ScopedOverride<Kernel> use(kernel);
    const auto data = KZPowerSources::collectPowerSourcesData();
    return data ? kz::testing::renderPower(*data) : "null";
}

// A system battery with a status and no figures; each row adds the ones its rule is about, so
// whatever else is rendered was derived by the library.
PowerSupplyFacts battery(const char* status) {
    PowerSupplyFacts f;
    f.name = "BAT0";
    f.type = "Battery";
    f.status = status;
    return f;
}

// Each row states some facts and expects both the figures passed on and those derived. Times are
// in seconds: 32 Wh at 8 W last 4 hours, which is 14400.
TEST(PowerSources, PercentageAndTimesFromWhatTheBatteryStates) {
    struct Row {
        const char* what;
        PowerSupplyFacts facts;
        const char* expected;
    };
    // Takes the facts by value, changes the copy and returns it, so that a row can be written as
    // one expression inside the const table.
    auto with = [](PowerSupplyFacts f, auto change) {
        change(f);
        return f;
    };
    const Row rows[] = {
        {"energy, discharging", with(battery("Discharging"), [](auto& f) {
             f.energyNowWattHours = 32; f.energyFullWattHours = 48; f.powerNowWatts = 8; }),
         "battery BAT0 discharging percent=66.6667 energy=32 full=48 power=8 toEmpty=14400"},
        {"negative rate while discharging", with(battery("Discharging"), [](auto& f) {
             // The sign of the rate is dropped: -8 shows as 8 and gives the same 14400 seconds.
             // The stated capacity of 66 wins over the 66.6667 that 32/48 would give.
             f.energyNowWattHours = 32; f.energyFullWattHours = 48; f.powerNowWatts = -8; f.capacityPercent = 66; }),
         "battery BAT0 discharging percent=66 energy=32 full=48 power=8 toEmpty=14400"},
        {"charge, charging", with(battery("Charging"), [](auto& f) {
             // Charge figures serve when there are no energy ones: 2 of 4 Ah is 50 percent, and
             // the missing 2 Ah at 1 A take 2 hours, or 7200 seconds.
             f.chargeNowAmpereHours = 2; f.chargeFullAmpereHours = 4; f.currentNowAmperes = 1; }),
         "battery BAT0 charging percent=50 charge=2 chargeFull=4 current=1 toFull=7200"},
        {"the kernel's own estimate first", with(battery("Discharging"), [](auto& f) {
             // The stated 1800 wins over the 14400 that 32/8 would give. Without a full figure
             // there is no percentage either.
             f.energyNowWattHours = 32; f.powerNowWatts = 8; f.timeToEmptySeconds = 1800; }),
         "battery BAT0 discharging energy=32 power=8 toEmpty=1800"},
        {"rate 0 gives no time", with(battery("Discharging"), [](auto& f) {
             // The rate of 0 is itself a valid figure and is shown; just the division by it is
             // avoided.
             f.energyNowWattHours = 32; f.energyFullWattHours = 48; f.powerNowWatts = 0; }),
         "battery BAT0 discharging percent=66.6667 energy=32 full=48 power=0"},
        {"a near-0 rate gives no time", with(battery("Discharging"), [](auto& f) {
             // Dividing by it would give 32 million hours, so such a rate counts as no rate for
             // the time, though it is still shown.
             f.energyNowWattHours = 32; f.powerNowWatts = 0.000001; }),
         "battery BAT0 discharging energy=32 power=1e-06"},
        {"full needs no time", with(battery("Full"), [](auto& f) {
             f.energyNowWattHours = 48; f.energyFullWattHours = 48; f.powerNowWatts = 8; }),
         "battery BAT0 full percent=100 energy=48 full=48 power=8"},
        {"now above full", with(battery("Charging"), [](auto& f) {
             // 50 of 48 would be about 104 percent and is held at 100. Nothing is left to charge,
             // so there is no time to full, where the plain difference would be negative.
             f.energyNowWattHours = 50; f.energyFullWattHours = 48; f.powerNowWatts = 8; }),
         "battery BAT0 charging percent=100 energy=50 full=48 power=8"},
        {"capacity out of range, full of 0", with(battery("Not charging"), [](auto& f) {
             // 101 is discarded, not cut to 100, and a full figure of 0 can't serve as a divisor,
             // so no percentage remains. Both zero capacities are left out of the text too.
             f.capacityPercent = 101; f.energyNowWattHours = 10; f.energyFullWattHours = 0;
             f.energyFullDesignWattHours = 0; f.cycleCount = 3; }),
         "battery BAT0 not-charging energy=10 cycles=3"},
        {"unknown status, texts", with(battery("Weird"), [](auto& f) {
             // Without a known direction the rate can't be turned into a time, although energy and
             // power are both there. The model holds an invalid byte and is dropped like an unfit
             // sensor label.
             f.energyNowWattHours = 10; f.powerNowWatts = 5; f.technology = "Li-ion"; f.model = "bad\xff"; }),
         "battery BAT0 unknown energy=10 power=5 tech=Li-ion"},
    };
    for (const Row& row : rows) {
        FakeKernel kernel;
        kernel.powerSupplies = std::vector<PowerSupplyFacts>{row.facts};
        // A battery alone says nothing about external power, so each row ends with a dash there
        // and not with 0.
        EXPECT_EQ(powerOf(kernel), std::string(row.expected) + "\nexternal=-\n") << row.what;
    }
}

// Type and scope together decide the group, and supplies that fit none of the groups are dropped.
TEST(PowerSources, TellsEachKindApart) {
    auto supply = [](const char* name, std::optional<std::string> type, std::optional<std::string> scope,
                     std::optional<bool> online, std::optional<bool> present = nullopt) {
        PowerSupplyFacts f;
        f.name = name;
        f.type = type;
        f.scope = scope;
        f.online = online;
        f.present = present;
        // Set on each supply, adapters included, so that a supply put in the wrong group would
        // show up in the text as a battery with 50 percent.
        f.capacityPercent = 50;
        return f;
    };
    FakeKernel kernel;
    kernel.powerSupplies = std::vector<PowerSupplyFacts>{
        supply("BAT0", "Battery", "System", nullopt), supply("BAT1", "Battery", nullopt, nullopt, false),
        supply("mouse", "Battery", "Device", true), supply("ups0", "UPS", nullopt, nullopt),
        supply("AC", "Mains", nullopt, false), supply("usbc", "USB", nullopt, true),
        supply("wacom", "Mains", "Device", true), supply("qi", "Wireless", nullopt, true),
        supply("odd", nullopt, nullopt, true)};
    // BAT1 is stated as not present and is left out, as are the Mains supply of Device scope, the
    // Wireless one and the one without a type. The mouse goes to the peripherals by its scope. One
    // adapter online is enough for external=1, even with AC offline.
    EXPECT_EQ(powerOf(kernel), "battery BAT0 unknown percent=50\nups ups0 unknown percent=50\n"
                               "peripheral mouse unknown percent=50\nadapter AC offline\nadapter usbc online\n"
                               "external=1\n");
    kernel.powerSupplies = std::vector<PowerSupplyFacts>{supply("AC", "Mains", nullopt, nullopt)};
    // An adapter that doesn't state whether it is online is still listed, but leaves external
    // power undecided.
    EXPECT_EQ(powerOf(kernel), "adapter AC -\nexternal=-\n");
    kernel.powerSupplies.reset();
    EXPECT_EQ(powerOf(kernel), "null");
}

}  // namespace
