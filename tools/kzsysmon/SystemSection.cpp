// Report section: the user, computer and operating system (KZSystemInfo).

#include <KZSystemMonitoring/KZSystemInfo.h>

#include "Format.h"

namespace kzsysmon {
namespace {

// asString() gives a null pointer for a value that is not a string, so strings are taken as they
// are, an absent value becomes null and other kinds become their description.
Json toJson(const kz::PropertyListValue& value) {
    if (const std::string* s = value.asString()) return *s;
    if (value.isAbsent()) return nullptr;
    return value.description();
}

// Keeps the number's own representation, so the JSON shows an unsigned or fractional figure
// without a detour through int64.
Json toJson(const kz::Number& number) {
    switch (number.type()) {
        case kz::Number::Type::UInt64: return number.unsignedValue();
        case kz::Number::Type::Double: return number.doubleValue();
        default: return number.int64Value();
    }
}

Json collect(const Options&) {
    Json info = Json::object();
    info["username"] = KZSystemInfo::username();
    // The computer name may be missing; it is then stored as null under the same key, which
    // print() reads without checking that it exists.
    auto name = KZSystemInfo::computerName();
    info["computerName"] = name ? Json(*name) : Json(nullptr);
    info["osVersionDescription"] = KZSystemInfo::osVersionDescription();
    info["osManufacturer"] = KZSystemInfo::osManufacturer();
    info["osProductName"] = toJson(KZSystemInfo::osProductName());
    info["uptime"] = toJson(KZSystemInfo::uptime());
    info["secondsFromUTC"] = toJson(KZSystemInfo::secondsFromUTC());
    return Json{{"KZSystemInfo", info}};
}

void print(std::ostream& out, const Json& report) {
    const Json& s = report["KZSystemInfo"];
    field(out, "User", s["username"]);
    field(out, "Computer name", s["computerName"]);
    field(out, "Operating system", s["osVersionDescription"]);
    field(out, "Product name", s["osProductName"]);
    field(out, "Manufacturer", s["osManufacturer"]);
    // dump() writes the number as it stands in the JSON, so the exact seconds follow the readable
    // duration.
    textField(out, "Uptime", humanDuration(s["uptime"].get<std::int64_t>()) + " (" + s["uptime"].dump() + " s)");
    const auto offset = s["secondsFromUTC"].get<std::int64_t>();
    char zone[32];
    // %+03d prints a sign and at least two digits. The minutes use the offset without its sign,
    // because % would otherwise give a negative remainder. For -12600: -12600 / 3600 is -3, 12600
    // / 60 is 210 and 210 % 60 is 30, hence "UTC-03:30 (-12600 s)".
    std::snprintf(zone, sizeof zone, "UTC%+03d:%02d (%lld s)", static_cast<int>(offset / 3600),
                  static_cast<int>((offset < 0 ? -offset : offset) / 60 % 60), static_cast<long long>(offset));
    textField(out, "Time zone offset", zone);
}

const bool registered = registerSection({20, "System", collect, print});

}  // namespace
}  // namespace kzsysmon
