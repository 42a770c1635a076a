/*
 * Turns the platform's raw sensor facts into the data objects handed to callers.
 * collectHardwareSensorsData() makes one kernel call, then builds chips with their sensors and
 * thermal zones with their trip points. Figures pass through plausible() and most texts through
 * showable(), so an unusable one becomes absent instead of reaching the caller. What lacks its
 * essential figure is left out: a sensor without a reading, a chip without sensors, a trip point
 * without a temperature. highestTemperature() later works on the finished objects.
 */
#include <KZSystemMonitoring/KZHardwareSensors.h>

#include <cmath>

#include "common/Text.h"
#include "platform/Platform.h"

using namespace kz::platform;

namespace {

// The plausible range of each kind, in base units. A chip gives -273150 or 2^31 for a sensor it
// has no reading of, or 65261.85 °C for a threshold never set; no such figure is a reading.
struct Range {
    // Both ends belong to the range, so a stopped fan at 0 is still a reading.
    double low, high;
};
Range rangeOf(SensorKind kind) {
    switch (kind) {
        case SensorKind::Temperature: return {-100, 250};
        case SensorKind::Fan: return {0, 50000};
        case SensorKind::Voltage: return {-1000, 1000};
        case SensorKind::Current: return {-10000, 10000};
        case SensorKind::Power: return {-100000, 100000};
    }
    // Reached only by a value outside the enumeration; the range then admits nothing but 0.
    return {0, 0};
}

std::optional<double> plausible(std::optional<double> value, Range range) {
    // The finiteness test is needed for NaN, which compares false with both limits and would
    // otherwise pass as a reading.
    if (!value || !std::isfinite(*value) || *value < range.low || *value > range.high) return std::nullopt;
    return value;
}

// A text fit to show: valid UTF-8, one line, no control characters, not blank.
std::optional<std::string> showable(const std::optional<std::string>& text) {
    // Unsuitable text is refused as a whole, never trimmed or repaired; accepted text comes back
    // unchanged, with any outer spaces.
    if (!text || text->empty() || !kz::text::isValidUTF8(*text)) return std::nullopt;
    bool blank = true;
    for (unsigned char c : *text) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
        if (c != ' ') blank = false;
    }
    if (blank) return std::nullopt;
    return text;
}

KZHardwareSensorData::Kind kindOf(SensorKind kind) {
    switch (kind) {
        case SensorKind::Temperature: return KZHardwareSensorData::Kind::Temperature;
        case SensorKind::Fan: return KZHardwareSensorData::Kind::Fan;
        case SensorKind::Voltage: return KZHardwareSensorData::Kind::Voltage;
        case SensorKind::Current: return KZHardwareSensorData::Kind::Current;
        case SensorKind::Power: return KZHardwareSensorData::Kind::Power;
    }
    return KZHardwareSensorData::Kind::Temperature;
}

// The prefix is joined with the sensor's index to form its identifier, such as "temp1" or "in0".
// Changing one changes the identifiers callers see.
const char* prefixOf(SensorKind kind) {
    switch (kind) {
        case SensorKind::Temperature: return "temp";
        case SensorKind::Fan: return "fan";
        case SensorKind::Voltage: return "in";
        case SensorKind::Current: return "curr";
        case SensorKind::Power: return "power";
    }
    return "";
}

std::string cleaned(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Works byte by byte, so a two-byte UTF-8 character becomes two underscores. Colons stay
        // and dots don't: "0000:00:18.3" becomes "0000:00:18_3".
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
        if (!keep) c = '_';
    }
    return out;
}

// The device's name and its parent's, as node_exporter names a chip: stable across boots, where
// the platform's number ("hwmon3") follows the order the drivers loaded in.
std::string chipIdentifier(const SensorChipFacts& chip, const std::optional<std::string>& name) {
    // For "/sys/devices/pci0000:00/0000:00:18.3" the device is "0000:00:18.3" and the parent
    // "pci0000:00", giving "pci0000:00_0000:00:18_3". A path without a slash has no parent and
    // gives the device alone.
    if (chip.devicePath) {
        std::string_view path = *chip.devicePath;
        const std::size_t slash = path.rfind('/');
        const std::string_view device = slash == std::string_view::npos ? path : path.substr(slash + 1);
        std::string_view parent;
        if (slash != std::string_view::npos) {
            parent = path.substr(0, slash);
            parent = parent.substr(parent.rfind('/') == std::string_view::npos ? 0 : parent.rfind('/') + 1);
        }
        // A path that ends in a slash leaves the device empty and falls through to the name and id
        // below.
        if (!device.empty()) return parent.empty() ? cleaned(device) : cleaned(parent) + "_" + cleaned(device);
    }
    // Without a usable device path the platform's own id has to serve, preceded by the chip's name
    // if there is one.
    return name ? cleaned(*name) + "_" + cleaned(chip.id) : cleaned(chip.id);
}

}  // namespace

std::optional<double> KZHardwareSensorsData::highestTemperature() const {
    // Starts absent, not at 0, so that temperatures below zero are reported correctly and no
    // reading at all stays distinguishable from 0 degrees.
    std::optional<double> highest;
    auto consider = [&highest](double t) {
        if (!highest || t > *highest) highest = t;
    };
    for (const auto& chip : chips_)
        for (const auto& s : chip->sensors())
            if (s->kind() == KZHardwareSensorData::Kind::Temperature) consider(s->value());
    // Zones count alongside chip sensors, but a zone may have no temperature and is then passed
    // over.
    for (const auto& zone : thermalZones_)
        if (zone->temperature()) consider(*zone->temperature());
    return highest;
}

std::shared_ptr<KZHardwareSensorsData> KZHardwareSensors::collectHardwareSensorsData() {
    std::vector<SensorChipFacts> chipFacts;
    std::vector<ThermalZoneFacts> zoneFacts;
    // Null means that the query failed. A machine without sensors gives an object with empty lists
    // instead.
    if (kernel().hardware_sensors(&chipFacts, &zoneFacts) != 0) return nullptr;

    std::vector<std::shared_ptr<KZHardwareSensorChipData>> chips;
    for (const SensorChipFacts& facts : chipFacts) {
        std::vector<std::shared_ptr<KZHardwareSensorData>> sensors;
        for (const SensorFacts& s : facts.sensors) {
            const Range range = rangeOf(s.kind);
            const auto value = plausible(s.input, range);
            // Without a plausible reading the whole sensor is dropped, whatever limits it has.
            if (!value) continue;
            auto sensor = std::make_shared<KZHardwareSensorData>();
            sensor->setKind(kindOf(s.kind));
            sensor->setIdentifier(prefixOf(s.kind) + std::to_string(s.index));
            sensor->setLabel(showable(s.label));
            sensor->setValue(*value);
            // Limits are judged one by one against the same range as the reading. A sensor at 45
            // with a critical threshold of 65261.85 is kept, with its critical limit absent.
            sensor->setMinimum(plausible(s.minimum, range));
            sensor->setMaximum(plausible(s.maximum, range));
            sensor->setCritical(plausible(s.critical, range));
            sensor->setAlarm(s.alarm);
            sensors.push_back(std::move(sensor));
        }
        // Chips are left out when none of their sensors survived, so each chip handed out has at
        // least one reading.
        if (sensors.empty()) continue;
        auto chip = std::make_shared<KZHardwareSensorChipData>();
        // Checked once and used twice: a name unfit to show also stays out of the identifier.
        const auto name = showable(facts.name);
        chip->setIdentifier(chipIdentifier(facts, name));
        chip->setName(name);
        if (facts.devicePath) {
            const std::size_t slash = facts.devicePath->rfind('/');
            // Keeps only the last part of the path, "0000:00:18.3" in the example above, or the
            // whole path if it has no slash.
            chip->setDevice(showable(facts.devicePath->substr(slash == std::string::npos ? 0 : slash + 1)));
        }
        chip->setSensors(std::move(sensors));
        chips.push_back(std::move(chip));
    }

    std::vector<std::shared_ptr<KZThermalZoneData>> zones;
    const Range temperatures = rangeOf(SensorKind::Temperature);
    for (const ThermalZoneFacts& facts : zoneFacts) {
        // Unlike a chip, a zone is kept even when it ends up with neither a temperature nor trip
        // points.
        auto zone = std::make_shared<KZThermalZoneData>();
        zone->setIdentifier(facts.id);
        zone->setType(showable(facts.type));
        zone->setEnabled(facts.enabled);
        // A disabled zone is not polled: its figure is whatever it was when it was switched off.
        if (facts.enabled != false) zone->setTemperature(plausible(facts.temperature, temperatures));
        std::vector<std::shared_ptr<KZThermalTripPointData>> trips;
        for (const ThermalTripFacts& t : facts.trips) {
            const auto temperature = plausible(t.temperature, temperatures);
            // A trip point is nothing but a threshold, so one with an implausible temperature is
            // dropped, not kept without it.
            if (!temperature) continue;
            auto trip = std::make_shared<KZThermalTripPointData>();
            trip->setType(showable(t.type));
            trip->setTemperature(*temperature);
            trips.push_back(std::move(trip));
        }
        zone->setTripPoints(std::move(trips));
        zones.push_back(std::move(zone));
    }

    auto data = std::make_shared<KZHardwareSensorsData>();
    data->setChips(std::move(chips));
    data->setThermalZones(std::move(zones));
    return data;
}
