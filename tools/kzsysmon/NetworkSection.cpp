// Report section: the network interfaces (KZNetworkInfo), with the conversions `net` shares.

#include "NetworkSection.h"

#include <KZSystemMonitoring/KZNetworkInfo.h>

#include <iostream>
#include <string>

#include "Format.h"

namespace kzsysmon {
namespace {

// Converts the library's network interfaces to Json and prints such a list as text.
// networkInterfacesJson is the one place that reads the interface objects; it passes nested
// settings through configurationJson and store values of varying kind through value.
// printNetworkInterfaces works from the resulting Json alone, so a key renamed in the conversion
// has to be renamed in the printing too. Absent values become null on the way in and are worded as
// "none", left out or handed to field on the way out. The section's collect and print are thin
// wrappers that add and remove the two outer keys.
Json text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Two digits per byte, high half first, so the byte 0x0A gives "0a" and the text is twice as long
// as the data.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Store lists hold whatever the store gave: every kind is carried, numbers at their own width.
Json value(const kz::PropertyListValue& v) {
    using Kind = kz::PropertyListValue::Kind;
    // Arrays and dictionaries recurse, so nested values keep their shape. The typed accessors are
    // dereferenced without a test because the kind has just been matched.
    switch (v.kind()) {
        case Kind::Absent: return nullptr;
        case Kind::String: return *v.asString();
        case Kind::Boolean: return *v.asBoolean();
        case Kind::Number: {
            const kz::Number n = *v.asNumber();
            switch (n.type()) {
                // A number of 2^63 or more doesn't fit a signed 64-bit integer, so this type is
                // carried unsigned.
                case kz::Number::Type::UInt64: return n.unsignedValue();
                case kz::Number::Type::Double: return n.doubleValue();
                default: return n.int64Value();
            }
        }
        case Kind::Date: return v.asDate()->description();
        case Kind::Data: return hex(*v.asData());
        case Kind::Array: {
            Json list = Json::array();
            for (const auto& element : v.elements()) list.push_back(value(element));
            return list;
        }
        case Kind::Dictionary: {
            Json object = Json::object();
            for (const auto& [key, element] : v.entries()) object[key] = value(element);
            return object;
        }
    }
    // Reached only by a kind outside the enumerators above, which then reads as absent.
    return nullptr;
}

// A missing configuration is null as a whole; within a present one, each of the four records is an
// object or an explicit null. The nulls matter: printNetworkInterfaces looks up all four keys in a
// const Json, which can't supply a key that was left out.
Json configurationJson(const std::shared_ptr<KZNetworkInterfaceConfiguration>& c) {
    if (!c) return nullptr;
    Json out = Json::object();
    if (const auto& v4 = c->ipv4Config()) {
        out["ipv4Config"] = Json{{"configMethod", v4->configMethod()},
                                 {"configMethodString", text(v4->configMethodString())},
                                 {"adresses", value(v4->adresses())},
                                 {"subnetMasks", value(v4->subnetMasks())},
                                 {"broadcastAddresses", value(v4->broadcastAddresses())},
                                 {"routerAddress", text(v4->routerAddress())},
                                 {"networkSignature", text(v4->networkSignature())}};
    } else {
        out["ipv4Config"] = nullptr;
    }
    if (const auto& v6 = c->ipv6Config()) {
        out["ipv6Config"] = Json{{"configMethod", v6->configMethod()},
                                 {"configMethodString", text(v6->configMethodString())},
                                 {"adresses", value(v6->adresses())},
                                 {"prefixLengths", value(v6->prefixLengths())},
                                 {"routerAddress", text(v6->routerAddress())},
                                 {"networkSignature", text(v6->networkSignature())}};
    } else {
        out["ipv6Config"] = nullptr;
    }
    if (const auto& dns = c->dnsConfig())
        out["dnsConfig"] = Json{{"serverAdresses", value(dns->serverAdresses())}, {"domainName", text(dns->domainName())}};
    else
        out["dnsConfig"] = nullptr;
    if (const auto& air = c->airPortConfig())
        out["airPortConfig"] =
            Json{{"powerStatus", air->powerStatus()}, {"airPlay", air->airPlay()}, {"ssid", text(air->ssid())}};
    else
        out["airPortConfig"] = nullptr;
    return out;
}

// The number is an index into names, so the order of the table carries the meaning: 4 gives
// "Ethernet" and 6 gives "Wi-Fi". There are 17 entries, so 17 and above fall back to "unknown"
// instead of reading past the end.
const char* typeName(std::uint64_t type) {
    static const char* names[] = {"unknown", "6to4",  "Bluetooth", "Bond",   "Ethernet", "FireWire",
                                  "Wi-Fi",   "IPSec", "IrDA",      "L2TP",   "Modem",    "PPP",
                                  "Serial",  "VLAN",  "WWAN",      "IPv4",   "Bridge"};
    return type < std::size(names) ? names[type] : "unknown";
}

// "a, b" of the list's elements, each as text; "none" for an empty or absent list.
std::string joined(const Json& list, const Json& second = Json(), const char* separator = "/") {
    if (!list.is_array() || list.empty()) return "none";
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        // dump() would put quotes around a string, so strings are taken as they are and other
        // kinds, such as a numeric prefix length, go through dump().
        out += list[i].is_string() ? list[i].get<std::string>() : list[i].dump();
        if (second.is_array() && i < second.size())
            out += separator + (second[i].is_string() ? second[i].get<std::string>() : second[i].dump());
    }
    return out;
}

// The raw number follows the name, so methods without a name can still be told apart: an absent or
// empty name with configMethod 0 gives "no method (0)".
std::string method(const Json& record) {
    const Json& name = record["configMethodString"];
    return (name.is_string() && !name.get<std::string>().empty() ? name.get<std::string>() : std::string("no method")) +
           " (" + record["configMethod"].dump() + ")";
}

// Brings its own leading comma, so it can be appended straight after the addresses and adds
// nothing when the router is absent or empty.
std::string router(const Json& record) {
    const Json& r = record["routerAddress"];
    return r.is_string() && !r.get<std::string>().empty() ? ", router " + r.get<std::string>() : "";
}

Json collect(const Options&) {
    return Json{{"KZNetworkInfo", {{"networkInterfaces", networkInterfacesJson(KZNetworkInfo::networkInterfaces())}}}};
}

void print(std::ostream& out, const Json& report) {
    printNetworkInterfaces(out, report["KZNetworkInfo"]["networkInterfaces"]);
}

// The initializer is what registers the section, during static initialization; the bool only gives
// the call a place at namespace scope.
const bool registered = registerSection({70, "Network", collect, print});

}  // namespace

Json networkInterfacesJson(const std::vector<std::shared_ptr<KZNetworkInterface>>& interfaces) {
    Json list = Json::array();
    for (const auto& i : interfaces) {
        list.push_back(Json{{"name", text(i->name())},
                            {"displayName", text(i->displayName())},
                            {"type", i->type()},
                            {"builtin", i->builtin()},
                            {"linkActive", i->linkActive()},
                            {"linkSpeed", i->linkSpeed()},
                            {"hardwareAddress", text(i->hardwareAddress())},
                            {"hardwareModel", text(i->hardwareModel())},
                            {"configuration", configurationJson(i->configuration())}});
    }
    return list;
}

void printNetworkInterfaces(std::ostream& out, const Json& interfaces) {
    if (!interfaces.is_array() || interfaces.empty()) {
        textField(out, "Interfaces", "no network interface found");
        return;
    }
    bool first = true;
    for (const Json& i : interfaces) {
        // The blank line goes before each interface but the first, so the list neither starts nor
        // ends with one.
        if (!first) out << '\n';
        first = false;
        field(out, "Interface", i["name"]);
        field(out, "Display name", i["displayName"]);
        const auto type = i["type"].get<std::uint64_t>();
        textField(out, "Type", std::string(typeName(type)) + " (" + std::to_string(type) + ")");
        field(out, "Built in", i["builtin"]);
        textField(out, "Link", i["linkActive"].get<bool>() ? "active" : "inactive");
        const auto speed = i["linkSpeed"].get<std::int64_t>();
        // The exact figure is added only for a positive speed; for zero or less, humanBitRate's
        // wording stands alone.
        textField(out, "Speed", humanBitRate(speed) + (speed > 0 ? " (" + std::to_string(speed) + " bit/s)" : ""));
        field(out, "Hardware address", i["hardwareAddress"]);
        field(out, "Hardware model", i["hardwareModel"]);
        const Json& c = i["configuration"];
        // Without a configuration there are no records to look into, so one line replaces the
        // address, DNS and Wi-Fi lines and the loop moves on.
        if (!c.is_object()) {
            field(out, "Configuration", c);
            continue;
        }
        const Json& v4 = c["ipv4Config"];
        if (v4.is_object()) {
            textField(out, "IPv4", method(v4) + ": " + joined(v4["adresses"], v4["subnetMasks"]) + router(v4));
            if (v4["broadcastAddresses"].is_array() && !v4["broadcastAddresses"].empty())
                textField(out, "IPv4 broadcast", joined(v4["broadcastAddresses"]));
        } else {
            textField(out, "IPv4", "none");
        }
        const Json& v6 = c["ipv6Config"];
        if (v6.is_object())
            textField(out, "IPv6", method(v6) + ": " + joined(v6["adresses"], v6["prefixLengths"]) + router(v6));
        else
            textField(out, "IPv6", "none");
        const Json& dns = c["dnsConfig"];
        if (dns.is_object()) {
            // An absent domain and an empty one are treated alike: both drop the "; domain" part.
            const std::string domain = dns["domainName"].is_string() ? dns["domainName"].get<std::string>() : "";
            textField(out, "DNS", joined(dns["serverAdresses"]) + (domain.empty() ? "" : "; domain " + domain));
        } else {
            textField(out, "DNS", "none");
        }
        const Json& air = c["airPortConfig"];
        // Unlike the records above, a missing one prints no line at all, so an interface without
        // Wi-Fi data isn't shown as "none".
        if (air.is_object()) {
            const std::string ssid = air["ssid"].is_string() ? air["ssid"].get<std::string>() : "";
            textField(out, "Wi-Fi", std::string(air["powerStatus"].get<bool>() ? "power on" : "power off") +
                                        (ssid.empty() ? "" : ", SSID " + ssid));
        }
    }
}

}  // namespace kzsysmon
