/*
 * Turns collected sensor and power-source records into plain text, so that a test can compare a
 * whole collection with one expected string. Each renderer walks the record's lists in the order
 * it gets them and appends to a string, and the optional figures go through one helper that adds
 * nothing when the value is absent. A missing name, type or state shows as a dash instead. The
 * text depends on its arguments alone and nothing is kept between calls, so equal records give
 * equal text.
 */
#pragma once

// The sensors and power sources on one line each, for the tables that compare them: every figure
// the record holds, absent ones left out, numbers in %g.

#include <KZSystemMonitoring/KZHardwareSensors.h>
#include <KZSystemMonitoring/KZPowerSources.h>

#include <cstdio>
#include <optional>
#include <string>

namespace kz::testing {

// %g keeps six significant digits, so 32/48 of 100 prints as 66.6667 and 0.000001 as 1e-06.
// Figures that differ only beyond the sixth digit look the same in a table.
inline std::string figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The leading space belongs to the figure, so absent ones chain away without leaving a double
// space behind.
inline std::string optionalFigure(const char* name, std::optional<double> value) {
    return value ? std::string(" ") + name + "=" + figure(*value) : std::string();
}

inline std::string renderSensors(const KZHardwareSensorsData& data) {
    std::string out;
    for (const auto& chip : data.chips()) {
        out += chip->identifier() + " name=" + chip->name().value_or("-") + " device=" + chip->device().value_or("-") + ":";
        for (const auto& s : chip->sensors()) {
            out += " " + s->identifier();
            if (s->label()) out += " \"" + *s->label() + "\"";
            out += " " + figure(s->value()) + optionalFigure("min", s->minimum()) + optionalFigure("max", s->maximum()) +
                   optionalFigure("crit", s->critical());
            // The outer test asks whether an alarm is stated, the inner one what it says: a stated
            // false prints alarm=0, an unstated one prints nothing.
            if (s->alarm()) out += std::string(" alarm=") + (*s->alarm() ? "1" : "0");
            out += ";";
        }
        out += "\n";
    }
    for (const auto& zone : data.thermalZones()) {
        out += zone->identifier() + " type=" + zone->type().value_or("-") +
               (zone->temperature() ? " " + figure(*zone->temperature()) : std::string(" -"));
        if (zone->enabled()) out += *zone->enabled() ? " enabled" : " disabled";
        for (const auto& trip : zone->tripPoints()) out += " " + trip->type().value_or("-") + "@" + figure(trip->temperature());
        out += "\n";
    }
    return out;
}

// There is no default case, so a compiler that checks enum switches can point out a status added
// later; the final "?" catches values outside the enumerators.
inline const char* statusName(KZPowerSourceData::Status status) {
    switch (status) {
        case KZPowerSourceData::Status::Charging: return "charging";
        case KZPowerSourceData::Status::Discharging: return "discharging";
        case KZPowerSourceData::Status::Full: return "full";
        case KZPowerSourceData::Status::NotCharging: return "not-charging";
        case KZPowerSourceData::Status::Unknown: return "unknown";
    }
    return "?";
}

// The role comes from the caller, since batteries, UPSes and peripherals share one record type.
// Numbers print in a fixed order, which the expected strings must follow.
inline std::string renderBattery(const char* role, const KZPowerSourceData& b) {
    std::string out = std::string(role) + " " + b.name() + " " + statusName(b.status()) + optionalFigure("percent", b.percentage()) +
                      optionalFigure("energy", b.energyNow()) + optionalFigure("full", b.energyFull()) +
                      optionalFigure("design", b.energyFullDesign()) + optionalFigure("charge", b.chargeNow()) +
                      optionalFigure("chargeFull", b.chargeFull()) + optionalFigure("chargeDesign", b.chargeFullDesign()) +
                      optionalFigure("power", b.powerNow()) + optionalFigure("current", b.currentNow()) +
                      optionalFigure("voltage", b.voltageNow()) + optionalFigure("toEmpty", b.timeToEmpty()) +
                      optionalFigure("toFull", b.timeToFull());
    if (b.cycleCount()) out += " cycles=" + std::to_string(*b.cycleCount());
    if (b.technology()) out += " tech=" + *b.technology();
    if (b.manufacturer()) out += " maker=\"" + *b.manufacturer() + "\"";
    if (b.model()) out += " model=\"" + *b.model() + "\"";
    return out + "\n";
}

inline std::string renderPower(const KZPowerSourcesData& data) {
    std::string out;
    for (const auto& b : data.batteries()) out += renderBattery("battery", *b);
    for (const auto& b : data.upses()) out += renderBattery("ups", *b);
    for (const auto& b : data.peripheralBatteries()) out += renderBattery("peripheral", *b);
    for (const auto& a : data.adapters())
        out += "adapter " + a->name() + (a->online() ? (*a->online() ? " online" : " offline") : " -") + "\n";
    // Three outcomes are kept apart: 1 for connected, 0 for not connected and a dash when the
    // record can't tell.
    const auto connected = data.externalPowerConnected();
    out += std::string("external=") + (connected ? (*connected ? "1" : "0") : "-") + "\n";
    return out;
}

}  // namespace kz::testing
