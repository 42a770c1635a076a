// Report section: the hardware monitoring chips and thermal zones (KZHardwareSensors), shown only
// on a machine that has any.

#include <KZSystemMonitoring/KZHardwareSensors.h>

#include <cstdio>
#include <ostream>
#include <string_view>

#include "Format.h"
#include "SensorsSection.h"

namespace kzsysmon {

// The word returned here is also what unitOf() compares when the report is printed, so renaming
// one changes both the JSON and the choice of unit.
const char* sensorKindName(KZHardwareSensorData::Kind kind) {
    switch (kind) {
        case KZHardwareSensorData::Kind::Temperature: return "temperature";
        case KZHardwareSensorData::Kind::Fan: return "fan";
        case KZHardwareSensorData::Kind::Voltage: return "voltage";
        case KZHardwareSensorData::Kind::Current: return "current";
        case KZHardwareSensorData::Kind::Power: return "power";
    }
    // The switch has no default, so a compiler can warn when a new kind is not handled; this line
    // answers a value outside the five enumerators.
    return "unknown";
}

namespace {

// An empty optional becomes an explicit null instead of a missing key, which lets print() look the
// key up and then test its type.
Json optionalNumber(std::optional<double> value) { return value ? Json(*value) : Json(nullptr); }

Json collect(const Options&) {
    const auto data = KZHardwareSensors::collectHardwareSensorsData();
    // No data at all and data with neither chips nor zones both give the empty object that hides
    // the section. One chip or one zone is enough to keep it, and the other list is then an empty
    // array.
    if (!data || (data->chips().empty() && data->thermalZones().empty())) return Json::object();
    Json chips = Json::array();
    for (const auto& chip : data->chips()) {
        Json sensors = Json::array();
        // Only the current value is written as a plain number; the limits and the alarm may be
        // null. The braced pairs become one JSON object because each starts with a string.
        for (const auto& s : chip->sensors())
            sensors.push_back({{"kind", sensorKindName(s->kind())}, {"identifier", s->identifier()},
                               {"label", optionalText(s->label())}, {"value", s->value()},
                               {"minimum", optionalNumber(s->minimum())}, {"maximum", optionalNumber(s->maximum())},
                               {"critical", optionalNumber(s->critical())},
                               {"alarm", s->alarm() ? Json(*s->alarm()) : Json(nullptr)}});
        chips.push_back({{"identifier", chip->identifier()}, {"name", optionalText(chip->name())},
                         {"device", optionalText(chip->device())}, {"sensors", sensors}});
    }
    Json zones = Json::array();
    for (const auto& zone : data->thermalZones()) {
        Json trips = Json::array();
        for (const auto& t : zone->tripPoints())
            trips.push_back({{"type", optionalText(t->type())}, {"temperature", t->temperature()}});
        zones.push_back({{"identifier", zone->identifier()}, {"type", optionalText(zone->type())},
                         {"temperature", optionalNumber(zone->temperature())},
                         {"enabled", zone->enabled() ? Json(*zone->enabled()) : Json(nullptr)}, {"tripPoints", trips}});
    }
    // highestTemperature goes into the JSON only; print() does not show it.
    return Json{{"KZHardwareSensors",
                 {{"collectHardwareSensorsData",
                   {{"chips", chips}, {"thermalZones", zones},
                    {"highestTemperature", optionalNumber(data->highestTemperature())}}}}}};
}

// Each kind to the precision its chips measure in: fans in whole RPM, voltages and currents in
// thousandths, temperatures and power in tenths.
std::string number(double value, const char* unit) {
    // Wrapped in a string_view so that == compares characters; on two const char* it would compare
    // addresses. Examples: 1200 with "RPM" gives "1200 RPM", 12.05 with "V" gives "12.050 V", and
    // 41.5 with "°C" gives "41.5 °C".
    const std::string_view u = unit;
    const int decimals = u == "RPM" ? 0 : (u == "V" || u == "A") ? 3 : 1;
    // snprintf is given the buffer's size, so a figure too long for it is cut and still
    // terminated.
    char text[48];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

// Works from the word in the JSON, not from the enum, because print() sees nothing but the report.
// Power has no test of its own: "W" is the answer for whatever the four comparisons don't match.
const char* unitOf(const std::string& kind) {
    if (kind == "temperature") return "°C";
    if (kind == "fan") return "RPM";
    if (kind == "voltage") return "V";
    if (kind == "current") return "A";
    return "W";
}

// The lookups are on a const Json, where operator[] requires the key to exist. Each key read here
// must therefore be one that collect() writes, even if its value is null.
void print(std::ostream& out, const Json& report) {
    const Json& data = report["KZHardwareSensors"]["collectHardwareSensorsData"];
    for (const Json& chip : data["chips"]) {
        const std::string identifier = printable(chip["identifier"].get<std::string>());
        // The identifier is escaped once and used in both forms: in brackets after the chip's
        // name, or alone when the name is null.
        if (chip["name"].is_string()) out << "  " << printable(chip["name"].get<std::string>()) << " (" << identifier << ")\n";
        else out << "  " << identifier << '\n';
        for (const Json& s : chip["sensors"]) {
            const std::string kind = s["kind"].get<std::string>();
            const char* unit = unitOf(kind);
            std::string text = number(s["value"].get<double>(), unit);
            std::string limits;
            for (const char* key : {"minimum", "maximum", "critical"})
                if (s[key].is_number()) {
                    // Puts the separator before each limit but the first, so skipped null limits
                    // leave no stray comma.
                    limits += limits.empty() ? "" : ", ";
                    // Shortens the key to its first three letters, or four for "critical". With a
                    // unit of °C, a minimum of 5 and a critical of 95 give "min 5.0 °C, crit 95.0
                    // °C".
                    limits += std::string(key).substr(0, key[0] == 'c' ? 4 : 3) + " " + number(s[key].get<double>(), unit);
                }
            if (!limits.empty()) text += " (" + limits + ")";
            // Comparing with true also covers null, which is unequal to it, so a sensor without
            // alarm information prints no mark.
            if (s["alarm"] == true) text += " ALARM";
            // The label is optional and the identifier is not, so the row has a caption either
            // way.
            const std::string label = s["label"].is_string() ? s["label"].get<std::string>() : s["identifier"].get<std::string>();
            textField(out, "  " + label, text);
        }
    }
    if (!data["thermalZones"].empty()) out << "  Thermal zones\n";
    for (const Json& zone : data["thermalZones"]) {
        std::string label = zone["identifier"].get<std::string>();
        if (zone["type"].is_string()) label += " " + zone["type"].get<std::string>();
        // A zone stays listed when its temperature is null, with the absent mark in place of the
        // figure.
        std::string text = zone["temperature"].is_number() ? number(zone["temperature"].get<double>(), "°C")
                                                           : std::string(kAbsent);
        // Only an explicit false adds the mark; a null, where the state is not known, compares
        // unequal to false and adds nothing.
        if (zone["enabled"] == false) text += " (disabled)";
        std::string trips;
        for (const Json& t : zone["tripPoints"]) {
            trips += trips.empty() ? "" : ", ";
            // A trip point without a type is called "trip". One of type "critical" at 105 and an
            // untyped one at 90 end up as "[critical 105.0 °C, trip 90.0 °C]".
            trips += (t["type"].is_string() ? t["type"].get<std::string>() : std::string("trip")) + " " +
                     number(t["temperature"].get<double>(), "°C");
        }
        if (!trips.empty()) text += " [" + trips + "]";
        textField(out, "  " + label, text);
    }
}

// The constant exists for its initializer, which registers the section during static
// initialisation, before main runs.
const bool registered = registerSection({80, "Sensors", collect, print});

}  // namespace
}  // namespace kzsysmon
