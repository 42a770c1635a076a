/*
 * Reads the names and values of sensor, trip point and power supply attributes. Sensor and trip
 * point names share one splitter, which separates the index from the attribute. Power supply
 * values arrive one attribute at a time or as a whole uevent text; the uevent parser turns each
 * line into a lower-case name and value and passes them to the single-attribute function, so both
 * routes share the same tables and units. Facts gather in the caller's struct, which is never
 * cleared here.
 */
#include "platform/linux/parsers/Sensors.h"

#include <array>
#include <cctype>
#include <string>
#include <tuple>

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// The index after a prefix up to the underscore: "12_input" is 12 and "input". Indices beyond
// a few thousand are no sensor a chip has.
std::optional<std::pair<std::uint32_t, std::string_view>> indexAndAttribute(std::string_view rest) {
    const std::size_t underscore = rest.find('_');
    // Both parts must be there: "_input", "12" and "12_" are refused. The first underscore splits,
    // so "1_crit_alarm" gives 1 and "crit_alarm".
    if (underscore == 0 || underscore == std::string_view::npos || underscore + 1 == rest.size()) return std::nullopt;
    std::string_view digits = rest.substr(0, underscore);
    // "01_input" is refused while "0_input" passes, so two spellings can't give the same index.
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    const auto index = parseDecimal(digits);
    if (!index || *index > 65535) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(*index), rest.substr(underscore + 1)};
}

}  // namespace

std::optional<SensorAttribute> parseSensorAttribute(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, SensorKind>, 5> kPrefixes = {{
        {"temp", SensorKind::Temperature},
        {"fan", SensorKind::Fan},
        {"in", SensorKind::Voltage},
        {"curr", SensorKind::Current},
        {"power", SensorKind::Power},
    }};
    for (const auto& [prefix, kind] : kPrefixes) {
        if (!fileName.starts_with(prefix)) continue;
        const std::string_view rest = fileName.substr(prefix.size());
        if (rest.empty() || !isDigit(rest.front())) continue;  // "intrusion0_alarm" is no voltage
        const auto parsed = indexAndAttribute(rest);
        // No prefix in the table begins another, so once a digit follows the matching one, no
        // later entry could fit.
        if (!parsed) return std::nullopt;
        return SensorAttribute{kind, parsed->first, parsed->second};
    }
    return std::nullopt;
}

// Divides the whole number in the text by scale, which must not be zero: "42500" with scale 1000
// gives 42.5.
std::optional<double> parseScaled(std::string_view text, double scale) {
    const auto value = parseSigned(text);
    if (!value) return std::nullopt;
    return static_cast<double>(*value) / scale;
}

std::optional<std::string_view> parseAttributeText(std::string_view text) {
    // One line feed is dropped and other blanks stay part of the value. A text of just a line feed
    // counts as absent. The result points into the caller's text.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    return text;
}

// "trip_point_0_temp" gives index 0 and "temp".
std::optional<TripAttribute> parseTripAttribute(std::string_view fileName) {
    constexpr std::string_view prefix = "trip_point_";
    if (!fileName.starts_with(prefix)) return std::nullopt;
    const auto parsed = indexAndAttribute(fileName.substr(prefix.size()));
    if (!parsed) return std::nullopt;
    return TripAttribute{parsed->first, parsed->second};
}

// True means the name is known, not that a value was stored: a value that doesn't parse leaves the
// field as it was.
bool applyPowerSupplyProperty(PowerSupplyFacts* out, std::string_view name, std::string_view value) {
    using Number = std::optional<double> PowerSupplyFacts::*;
    using Text = std::optional<std::string> PowerSupplyFacts::*;
    // The kernel's units: µWh, µAh, µW, µA, µV; percent; seconds.
    static constexpr std::array<std::tuple<std::string_view, Number, double>, 15> kNumbers = {{
        {"capacity", &PowerSupplyFacts::capacityPercent, 1},
        {"energy_now", &PowerSupplyFacts::energyNowWattHours, 1e6},
        {"energy_full", &PowerSupplyFacts::energyFullWattHours, 1e6},
        {"energy_full_design", &PowerSupplyFacts::energyFullDesignWattHours, 1e6},
        {"charge_now", &PowerSupplyFacts::chargeNowAmpereHours, 1e6},
        {"charge_full", &PowerSupplyFacts::chargeFullAmpereHours, 1e6},
        {"charge_full_design", &PowerSupplyFacts::chargeFullDesignAmpereHours, 1e6},
        {"power_now", &PowerSupplyFacts::powerNowWatts, 1e6},
        {"current_now", &PowerSupplyFacts::currentNowAmperes, 1e6},
        {"voltage_now", &PowerSupplyFacts::voltageNowVolts, 1e6},
        {"time_to_empty_now", &PowerSupplyFacts::timeToEmptySeconds, 1},
        {"time_to_full_now", &PowerSupplyFacts::timeToFullSeconds, 1},
        // Some ACPI batteries name the charge counter "energy" but the power "current".
        {"energy_avg", &PowerSupplyFacts::energyNowWattHours, 1e6},
        {"power_avg", &PowerSupplyFacts::powerNowWatts, 1e6},
        {"current_avg", &PowerSupplyFacts::currentNowAmperes, 1e6},
    }};
    static constexpr std::array<std::pair<std::string_view, Text>, 6> kTexts = {{
        {"type", &PowerSupplyFacts::type},
        {"scope", &PowerSupplyFacts::scope},
        {"status", &PowerSupplyFacts::status},
        {"technology", &PowerSupplyFacts::technology},
        {"manufacturer", &PowerSupplyFacts::manufacturer},
        {"model_name", &PowerSupplyFacts::model},
    }};
    // The test on i below relies on the average rows starting at index 12, so a row added before
    // them must move that number too. An instant figure overwrites an average read earlier, while
    // an average never replaces a figure already there, so the order of the attributes doesn't
    // matter between the two.
    for (std::size_t i = 0; i < kNumbers.size(); ++i) {
        const auto& [key, field, scale] = kNumbers[i];
        if (name != key) continue;
        // The averages only stand in for a missing instant figure.
        if (i >= 12 && out->*field) return true;
        // An energy_now of "50000000" is stored as 50 watt-hours.
        if (auto v = parseScaled(value, scale)) out->*field = v;
        return true;
    }
    for (const auto& [key, field] : kTexts) {
        if (name != key) continue;
        // Copied into a string, since the view lasts only as long as the caller's buffer.
        if (auto text = parseAttributeText(value)) out->*field = std::string(*text);
        return true;
    }
    if (name == "online" || name == "present") {
        const auto flag = parseUnsigned(value);
        // "online" of a USB adapter may be 2 (online, programmable): any non-zero is on.
        if (flag) (name == "online" ? out->online : out->present) = *flag != 0;
        return true;
    }
    if (name == "cycle_count") {
        // A negative count is ignored, as the cast would turn -1 into a huge unsigned number.
        if (auto count = parseSigned(value); count && *count >= 0) out->cycleCount = static_cast<std::uint64_t>(*count);
        return true;
    }
    return false;
}

// Adds to what out already holds. "POWER_SUPPLY_VOLTAGE_NOW=12000000" becomes "voltage_now" with
// "12000000", stored as 12 volts.
void parsePowerSupplyUevent(std::string_view text, PowerSupplyFacts* out) {
    constexpr std::string_view prefix = "POWER_SUPPLY_";
    std::string lower;
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        if (!line.starts_with(prefix)) continue;
        // The first equals sign splits the line, so a value may contain others.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(prefix.size(), equals - prefix.size());
        lower.assign(key);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // NAME is the directory's own name, which the caller has.
        if (lower == "name") continue;
        (void)applyPowerSupplyProperty(out, lower, line.substr(equals + 1));
    }
}

}  // namespace kz::platform::linux_backend::parsers
