// The hwmon, thermal and power supply parsers over tiny inline samples, the ugly ones included.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "platform/linux/parsers/Sensors.h"

using namespace kz::platform;
using namespace kz::platform::linux_backend::parsers;
using std::nullopt;

namespace {

// A sensor attribute is a kind, a decimal index, an underscore and a non-empty rest; a name that
// misses one of these is refused as a whole.
TEST(SensorsParsers, AttributeNames) {
    // A row without a kind expects refusal, and its index and attribute are then placeholders that
    // are not compared.
    struct Row {
        const char* name;
        std::optional<SensorKind> kind;
        std::uint32_t index;
        const char* attribute;
    };
    // The rest starts after the first underscore, so "temp12_crit_alarm" keeps "crit_alarm"
    // together. Index 0 is valid but a leading zero as in "temp01" is not, and an index too large
    // for 32 bits is refused, not wrapped.
    const Row rows[] = {
        {"temp1_input", SensorKind::Temperature, 1, "input"},
        {"temp12_crit_alarm", SensorKind::Temperature, 12, "crit_alarm"},
        {"fan2_min", SensorKind::Fan, 2, "min"},
        {"in0_input", SensorKind::Voltage, 0, "input"},
        {"curr3_max", SensorKind::Current, 3, "max"},
        {"power1_average", SensorKind::Power, 1, "average"},
        {"intrusion0_alarm", nullopt, 0, ""},  // not a voltage
        {"name", nullopt, 0, ""},
        {"temp_input", nullopt, 0, ""},
        {"temp1", nullopt, 0, ""},
        {"temp1_", nullopt, 0, ""},
        {"temp01_input", nullopt, 0, ""},
        {"temp99999999999999999999_input", nullopt, 0, ""},
        {"pwm1", nullopt, 0, ""},
        {"freq1_input", nullopt, 0, ""},
    };
    for (const Row& row : rows) {
        const auto parsed = parseSensorAttribute(row.name);
        // Has to be fatal: the lines below dereference both optionals and rely on their agreeing.
        ASSERT_EQ(parsed.has_value(), row.kind.has_value()) << row.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, *row.kind) << row.name;
        EXPECT_EQ(parsed->index, row.index) << row.name;
        EXPECT_EQ(parsed->attribute, row.attribute) << row.name;
    }
    // Trip points put an underscore before the index as well. The refused names lack the index,
    // the rest and the leading "trip_point_" in turn.
    const auto trip = parseTripAttribute("trip_point_3_temp");
    ASSERT_TRUE(trip);
    EXPECT_EQ(trip->index, 3u);
    EXPECT_EQ(trip->attribute, "temp");
    EXPECT_FALSE(parseTripAttribute("trip_point__temp"));
    EXPECT_FALSE(parseTripAttribute("trip_point_1"));
    EXPECT_FALSE(parseTripAttribute("cdev0_trip_point"));
}

TEST(SensorsParsers, ScaledValues) {
    // Only whole integers with blanks around them count. "45.5" and "1e3" are refused although
    // they are numbers, and the 20-digit value exceeds 64 bits.
    const std::pair<const char*, std::optional<double>> rows[] = {
        {"45500\n", 45.5}, {"-273150\n", -273.15}, {"0", 0.0}, {"  7 \n", 0.007},
        {"", nullopt}, {"\n", nullopt}, {"N/A\n", nullopt}, {"45.5", nullopt}, {"1e3", nullopt},
        {"46000x", nullopt}, {"--1", nullopt}, {"99999999999999999999", nullopt},
    };
    // The divisor is 1000, so 45500 gives 45.5. The doubles are compared exactly, without a
    // tolerance.
    for (const auto& [text, expected] : rows) EXPECT_EQ(parseScaled(text, 1000), expected) << '"' << text << '"';
    // Only the line end that closes the text is dropped; if nothing remains, the text is absent
    // and not empty.
    EXPECT_EQ(parseAttributeText("Package id 0\n"), "Package id 0");
    EXPECT_EQ(parseAttributeText("Core\n0\n"), "Core\n0");  // kept raw: the library decides
    EXPECT_EQ(parseAttributeText("\n"), nullopt);
    EXPECT_EQ(parseAttributeText(""), nullopt);
}

TEST(SensorsParsers, PowerSupplyUevent) {
    PowerSupplyFacts f;
    // The sample mixes usable lines with a bogus number, a key without "=", a key without the
    // prefix, an unknown key and a last line without a line end. None of them may disturb the
    // others.
    parsePowerSupplyUevent("POWER_SUPPLY_NAME=BAT0\n"
                           "POWER_SUPPLY_TYPE=Battery\n"
                           "POWER_SUPPLY_STATUS=Not charging\n"
                           "POWER_SUPPLY_PRESENT=1\n"
                           "POWER_SUPPLY_ENERGY_NOW=32000000\n"
                           "POWER_SUPPLY_ENERGY_FULL=bogus\n"
                           "POWER_SUPPLY_POWER_AVG=5000000\n"
                           "POWER_SUPPLY_POWER_NOW=-8000000\n"
                           "POWER_SUPPLY_CYCLE_COUNT=-1\n"
                           "POWER_SUPPLY_MODEL_NAME=5B10W13930\n"
                           "POWER_SUPPLY_CAPACITY\n"
                           "DEVTYPE=power_supply\n"
                           "POWER_SUPPLY_UNKNOWN_THING=3",
                           &f);
    EXPECT_EQ(f.type, "Battery");
    EXPECT_EQ(f.status, "Not charging");
    EXPECT_EQ(f.present, true);
    // Micro-units become units: 32000000 / 1000000 = 32.
    EXPECT_EQ(f.energyNowWattHours, 32.0);
    EXPECT_EQ(f.energyFullWattHours, nullopt);
    EXPECT_EQ(f.powerNowWatts, -8.0);  // the instant figure replaces the average given first
    // The count of -1 is treated as unknown, while the negative power above keeps its sign.
    EXPECT_EQ(f.cycleCount, nullopt);
    EXPECT_EQ(f.model, "5B10W13930");
    EXPECT_EQ(f.capacityPercent, nullopt);
    EXPECT_TRUE(f.name.empty());  // the caller names it from its directory

    // The same facts can be set one property at a time, by lower-case name without the prefix. The
    // result tells whether the name is one that is used.
    PowerSupplyFacts g;
    EXPECT_TRUE(applyPowerSupplyProperty(&g, "online", "2\n"));  // USB "online, programmable"
    EXPECT_EQ(g.online, true);
    EXPECT_TRUE(applyPowerSupplyProperty(&g, "current_avg", "1500000\n"));
    // The average has set 1.5 by now; this instant figure replaces it with 1.0, and the later
    // average of 2.5 must leave that alone. The order in which properties arrive therefore does
    // not matter.
    EXPECT_TRUE(applyPowerSupplyProperty(&g, "current_now", "1000000\n"));
    EXPECT_TRUE(applyPowerSupplyProperty(&g, "current_avg", "2500000\n"));  // does not replace it
    EXPECT_EQ(g.currentNowAmperes, 1.0);
    EXPECT_FALSE(applyPowerSupplyProperty(&g, "uevent", ""));
    EXPECT_FALSE(applyPowerSupplyProperty(&g, "serial_number", "1234"));
}

}  // namespace
