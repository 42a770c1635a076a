/*
 * Builds dynamic store keys as text, by joining fixed path segments or by filling in a format.
 * Parts are copied as given, and the domain brings its own colon: "State:" and "IPv4" give
 * "State:/Network/Global/IPv4". Only format can report failure.
 */
#include "platform/SystemConfiguration.h"

namespace kz::platform::keys {

namespace {
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}
}  // namespace

std::string networkServiceEntity(std::string_view domain, std::string_view serviceID,
                                 std::optional<std::string_view> entity) {
    // Absent and empty differ: an empty entity still gets its slash, so the key ends in "/".
    if (!entity) return join({domain, "/Network/Service/", serviceID});
    return join({domain, "/Network/Service/", serviceID, "/", *entity});
}

std::string networkInterfaceEntity(std::string_view domain, std::string_view ifname, std::string_view entity) {
    return join({domain, "/Network/Interface/", ifname, "/", entity});
}

std::string networkGlobalEntity(std::string_view domain, std::string_view entity) {
    return join({domain, "/Network/Global/", entity});
}

std::optional<std::string> format(std::string_view format, std::span<const std::string_view> arguments) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 >= format.size()) return std::nullopt;
        // Steps past the conversion too, so "%%@" gives "%@" and takes no argument.
        char conversion = format[++i];
        if (conversion == '%') {
            out += '%';
        } else if (conversion == '@' && next < arguments.size()) {
            out += arguments[next++];
        } else {
            return std::nullopt;
        }
    }
    // Left-over arguments fail as well: "%@" with two arguments stops with next at 1.
    if (next != arguments.size()) return std::nullopt;
    return out;
}

}  // namespace kz::platform::keys
