#pragma once

// Parsers for the hardware monitoring (hwmon), thermal and power supply files of sysfs: the
// attribute names ("temp1_input", "trip_point_0_temp"), their fixed-point values, and a power
// supply's uevent. Each takes text as read and returns a value or absent; nothing is opened.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Kernel.h"

namespace kz::platform::linux_backend::parsers {

// An hwmon attribute file name: "temp1_input" is (Temperature, 1, "input"), "fan2_alarm" is
// (Fan, 2, "alarm"), "in0_min" is (Voltage, 0, "min"). Absent for any other file ("name",
// "uevent", "pwm1", "temp_input" without a number, "temp1" without an attribute).
struct SensorAttribute {
    SensorKind kind;
    std::uint32_t index;
    std::string_view attribute;
};
std::optional<SensorAttribute> parseSensorAttribute(std::string_view fileName);

// A signed decimal integer as sysfs writes it (blanks and a line end allowed), divided by scale:
// "45500\n" with 1000 is 45.5. Absent on anything that is not exactly such a number.
std::optional<double> parseScaled(std::string_view text, double scale);

// A one-line text attribute (a label, a name, a type) as raw bytes without its final line end;
// absent when empty.
std::optional<std::string_view> parseAttributeText(std::string_view text);

// "trip_point_3_temp" is (3, "temp"); absent for any other name.
struct TripAttribute {
    std::uint32_t index;
    std::string_view attribute;
};
std::optional<TripAttribute> parseTripAttribute(std::string_view fileName);

// One power supply property by its attribute name ("energy_now", "status") and the file's text:
// sets its field of *out in the record's units (the kernel's micro-units scaled), and answers
// whether the name is a property the record keeps. A value that does not parse leaves the field
// as it was (a known name all the same).
bool applyPowerSupplyProperty(PowerSupplyFacts* out, std::string_view name, std::string_view value);

// A power supply's uevent ("POWER_SUPPLY_ENERGY_NOW=48000000" lines): every property it has,
// as applyPowerSupplyProperty sets it. Lines of other forms are passed over.
void parsePowerSupplyUevent(std::string_view text, PowerSupplyFacts* out);

}  // namespace kz::platform::linux_backend::parsers
