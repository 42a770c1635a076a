#include "Format.h"

#include <cinttypes>
#include <cstdio>
#include <iomanip>

namespace kzsysmon {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else out += static_cast<char>(c);
    }
    return out;
}

std::string jsonText(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string humanBytes(std::uint64_t bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f %s", value, units[unit]);
    return buffer;
}

std::string humanBitRate(std::int64_t bitsPerSecond) {
    if (bitsPerSecond <= 0) return "unknown";
    static const char* units[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s", "Pbit/s", "Ebit/s"};
    if (bitsPerSecond < 1000) return std::to_string(bitsPerSecond) + " bit/s";
    double value = static_cast<double>(bitsPerSecond);
    int unit = 0;
    while (value >= 1000.0 && unit < 6) {
        value /= 1000.0;
        ++unit;
    }
    char buffer[32];
    // Up to three significant decimals, trailing zeros dropped: "1 Gbit/s", "2.5 Gbit/s".
    std::snprintf(buffer, sizeof buffer, "%.3g %s", value, units[unit]);
    return buffer;
}

std::string humanDuration(std::int64_t seconds) {
    if (seconds < 0) return std::to_string(seconds) + " s";
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%" PRId64 "d %02d:%02d:%02d", seconds / 86400,
                  static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
    return buffer;
}

void textField(std::ostream& out, std::string_view label, std::string_view text) {
    out << "  " << std::left << std::setw(28) << (printable(label) + ":") << ' ' << printable(text) << '\n';
}

void field(std::ostream& out, std::string_view label, const Json& value) {
    if (value.is_null()) textField(out, label, kAbsent);
    else if (value.is_string()) textField(out, label, value.get<std::string>());
    else if (value.is_boolean()) textField(out, label, value.get<bool>() ? "yes" : "no");
    else textField(out, label, value.dump());
}

void bytesField(std::ostream& out, std::string_view label, const Json& value) {
    if (!value.is_number()) {
        field(out, label, value);
        return;
    }
    auto bytes = value.get<std::uint64_t>();
    textField(out, label, humanBytes(bytes) + (bytes >= 1024 ? " (" + std::to_string(bytes) + " bytes)" : ""));
}

void knownNumber(std::ostream& out, std::string_view label, const Json& value, std::string_view unit) {
    if (!value.is_number() || value.get<double>() == 0) textField(out, label, "unknown");
    else textField(out, label, value.dump() + std::string(unit));
}

void knownBytes(std::ostream& out, std::string_view label, const Json& value) {
    if (!value.is_number() || value.get<std::uint64_t>() == 0) textField(out, label, "unknown");
    else bytesField(out, label, value);
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string shown(const std::optional<std::string>& text) { return text ? printable(*text) : std::string(kAbsent); }

}  // namespace kzsysmon
