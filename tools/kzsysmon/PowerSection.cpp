// Report section: batteries, UPSes, peripherals' batteries and adapters (KZPowerSources), shown
// only on a machine that has any.

#include <KZSystemMonitoring/KZPowerSources.h>

#include <cmath>
#include <cstdio>
#include <ostream>

#include "Format.h"

namespace kzsysmon {
namespace {

// Collects the machine's power sources into Json and prints a summary line with indented details
// for each battery, UPS and peripheral, then one line per adapter. sources converts the three
// battery-like lists to one record shape, which lets printSource serve all of them with just a
// different role word. Figures a source doesn't state are null in the record, and the print side
// tests each for being a number before reading it. When there is no source of any kind, collect
// returns an empty object, and print must not be given that, since it looks up keys the object
// lacks.
Json optionalNumber(std::optional<double> value) { return value ? Json(*value) : Json(nullptr); }

const char* statusName(KZPowerSourceData::Status status) {
    switch (status) {
        case KZPowerSourceData::Status::Charging: return "charging";
        case KZPowerSourceData::Status::Discharging: return "discharging";
        case KZPowerSourceData::Status::Full: return "full";
        case KZPowerSourceData::Status::NotCharging: return "not charging";
        case KZPowerSourceData::Status::Unknown: return "unknown";
    }
    // Covers a value outside the enumerators. The switch has no default, so a compiler can warn
    // when an enumerator is added without a name here.
    return "unknown";
}

Json sources(const std::vector<std::shared_ptr<KZPowerSourceData>>& list) {
    Json out = Json::array();
    for (const auto& b : list)
        out.push_back({{"name", b->name()}, {"status", statusName(b->status())},
                       {"percentage", optionalNumber(b->percentage())},
                       {"energyNow", optionalNumber(b->energyNow())}, {"energyFull", optionalNumber(b->energyFull())},
                       {"energyFullDesign", optionalNumber(b->energyFullDesign())},
                       {"chargeNow", optionalNumber(b->chargeNow())}, {"chargeFull", optionalNumber(b->chargeFull())},
                       {"chargeFullDesign", optionalNumber(b->chargeFullDesign())},
                       {"powerNow", optionalNumber(b->powerNow())}, {"currentNow", optionalNumber(b->currentNow())},
                       {"voltageNow", optionalNumber(b->voltageNow())},
                       {"timeToEmpty", optionalNumber(b->timeToEmpty())}, {"timeToFull", optionalNumber(b->timeToFull())},
                       {"cycleCount", b->cycleCount() ? Json(*b->cycleCount()) : Json(nullptr)},
                       {"technology", optionalText(b->technology())}, {"manufacturer", optionalText(b->manufacturer())},
                       {"model", optionalText(b->model())}});
    return out;
}

Json collect(const Options&) {
    const auto data = KZPowerSources::collectPowerSourcesData();
    // One adapter is enough to show the section, but the external power state by itself is not: it
    // isn't looked at here.
    if (!data || (data->batteries().empty() && data->upses().empty() && data->peripheralBatteries().empty() &&
                  data->adapters().empty()))
        return Json::object();
    Json adapters = Json::array();
    for (const auto& a : data->adapters())
        adapters.push_back({{"name", a->name()}, {"online", a->online() ? Json(*a->online()) : Json(nullptr)}});
    const auto connected = data->externalPowerConnected();
    return Json{{"KZPowerSources",
                 {{"collectPowerSourcesData",
                   {{"batteries", sources(data->batteries())}, {"upses", sources(data->upses())},
                    {"peripheralBatteries", sources(data->peripheralBatteries())}, {"adapters", adapters},
                    {"externalPowerConnected", connected ? Json(*connected) : Json(nullptr)}}}}}};
}

// One decimal, a space, then unit as plain text, which need not be a real unit: amounts passes "/
// " to build the first half of a pair.
std::string fixed(double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

// "12.0 / 48.0 Wh (design 57.0 Wh)" of whichever family the source states.
std::string amounts(const Json& b, const char* now, const char* full, const char* design, const char* unit) {
    // Without a present amount the result is empty even if the full or design figure is known, and
    // printSource then leaves the line out.
    if (!b[now].is_number()) return {};
    std::string text = fixed(b[now].get<double>(), unit);
    // Replaces the single figure by a pair: 12 and 48 with "Wh" give "12.0 / " and "48.0 Wh",
    // joined to "12.0 / 48.0 Wh". The unit appears once, after the second number.
    if (b[full].is_number()) text = fixed(b[now].get<double>(), "/ ") + fixed(b[full].get<double>(), unit);
    if (b[design].is_number()) text += " (design " + fixed(b[design].get<double>(), unit) + ")";
    return text;
}

void printSource(std::ostream& out, const char* role, const Json& b) {
    // The percentage comes first and the status always follows, so a source that states no
    // percentage still gets a line, with kAbsent in its place.
    std::string summary = b["percentage"].is_number() ? fixed(b["percentage"].get<double>(), "%") : std::string(kAbsent);
    summary += ", " + b["status"].get<std::string>();
    // The two times are tested separately from the status, so whichever the source states is
    // shown. Each is rounded to a whole number for humanDuration.
    if (b["timeToEmpty"].is_number())
        summary += ", " + humanDuration(std::llround(b["timeToEmpty"].get<double>())) + " to empty";
    if (b["timeToFull"].is_number())
        summary += ", " + humanDuration(std::llround(b["timeToFull"].get<double>())) + " to full";
    textField(out, std::string(role) + " " + b["name"].get<std::string>(), summary);
    if (auto e = amounts(b, "energyNow", "energyFull", "energyFullDesign", "Wh"); !e.empty()) textField(out, "  Energy", e);
    if (auto c = amounts(b, "chargeNow", "chargeFull", "chargeFullDesign", "Ah"); !c.empty()) textField(out, "  Charge", c);
    // Current is a fallback, printed only when the source gives no power figure.
    if (b["powerNow"].is_number()) textField(out, "  Power", fixed(b["powerNow"].get<double>(), "W"));
    else if (b["currentNow"].is_number()) textField(out, "  Current", fixed(b["currentNow"].get<double>(), "A"));
    if (b["cycleCount"].is_number()) field(out, "  Cycles", b["cycleCount"]);
    // Pairs of Json key and label; the two leading spaces set these lines under the source's own,
    // as with Energy and Charge.
    for (const auto& [key, label] : {std::pair{"technology", "  Technology"}, std::pair{"manufacturer", "  Manufacturer"},
                                     std::pair{"model", "  Model"}})
        if (b[key].is_string()) field(out, label, b[key]);
}

void print(std::ostream& out, const Json& report) {
    const Json& data = report["KZPowerSources"]["collectPowerSourcesData"];
    const Json& connected = data["externalPowerConnected"];
    // Three outcomes: true, false and not known. A null must not be read as a bool, so the type is
    // tested first.
    textField(out, "External power", connected.is_boolean() ? (connected.get<bool>() ? "connected" : "not connected")
                                                            : std::string(kAbsent));
    for (const Json& b : data["batteries"]) printSource(out, "Battery", b);
    for (const Json& b : data["upses"]) printSource(out, "UPS", b);
    for (const Json& b : data["peripheralBatteries"]) printSource(out, "Peripheral", b);
    for (const Json& a : data["adapters"])
        textField(out, "Adapter " + a["name"].get<std::string>(),
                  a["online"].is_boolean() ? (a["online"].get<bool>() ? "online" : "offline") : std::string(kAbsent));
}

// Registers the section during static initialization, with collect and print as its two callbacks.
const bool registered = registerSection({85, "Power", collect, print});

}  // namespace
}  // namespace kzsysmon
