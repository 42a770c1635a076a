/*
 * Turns the short text of network sysfs attributes into typed values, or absent when the text is
 * not of the expected form. The keyword and flag parsers trim the end and then compare the whole
 * remainder exactly, so a different case or an extra word is absent. The hexadecimal parsers check
 * each character through hexDigit. The functions share no state and can be called in any order.
 */
#include "platform/linux/parsers/NetSysfs.h"

#include <linux/if.h>

#include "platform/linux/parsers/Scan.h"
#include "platform/linux/parsers/Sysfs.h"

namespace kz::platform::linux_backend::parsers {
std::optional<std::uint64_t> parseLinkSpeedMbps(std::string_view text) {
    auto speed = parseSigned(text);
    // 65535 is SPEED_UNKNOWN of old ethtool's 16-bit field, 4294967295 the 32-bit -1.
    if (!speed || *speed <= 0 || *speed == 65535 || *speed == 4294967295 ||
        static_cast<std::uint64_t>(*speed) > kMaxLinkSpeedMbps)
        return std::nullopt;
    // The checks above leave 1 to 10,000,000, so the cast cannot change the value.
    return static_cast<std::uint64_t>(*speed);
}

std::optional<Duplex> parseDuplex(std::string_view text) {
    text = trimEnd(text);
    if (text == "full") return Duplex::full;
    if (text == "half") return Duplex::half;
    return std::nullopt;
}

std::optional<std::uint8_t> parseOperState(std::string_view text) {
    text = trimEnd(text);
    static constexpr struct {
        std::string_view name;
        std::uint8_t state;
    } kStates[] = {{"unknown", IF_OPER_UNKNOWN},   {"notpresent", IF_OPER_NOTPRESENT},
                   {"down", IF_OPER_DOWN},         {"lowerlayerdown", IF_OPER_LOWERLAYERDOWN},
                   {"testing", IF_OPER_TESTING},   {"dormant", IF_OPER_DORMANT},
                   {"up", IF_OPER_UP}};
    // The word "unknown" matches an entry and gives IF_OPER_UNKNOWN; a word not in the table gives
    // absent.
    for (const auto& entry : kStates)
        if (entry.name == text) return entry.state;
    return std::nullopt;
}

std::optional<bool> parseCarrier(std::string_view text) {
    text = trimEnd(text);
    if (text == "1") return true;
    if (text == "0") return false;
    return std::nullopt;
}

std::optional<std::uint16_t> parseHexId(std::string_view text) {
    text = trimEnd(text);
    // "0x8086" becomes "8086"; a bare "0x" keeps its prefix and fails at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    // At most four digits of four bits each, so the shifts below cannot lose a leading digit.
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::uint16_t id = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        id = static_cast<std::uint16_t>(id << 4 | digit);
    }
    return id;
}

std::optional<UsbPort> parseUsbPort(std::string_view text) {
    text = trimEnd(text);
    if (text == "fixed") return UsbPort::fixed;
    if (text == "removable") return UsbPort::removable;
    if (text == "unknown") return UsbPort::unknown;
    return std::nullopt;
}

std::optional<std::string> parseHardwareAddress(std::string_view text) {
    text = trimEnd(text);
    std::string bytes;
    // Two hex digits per byte, one colon between bytes.
    for (std::size_t at = 0; at < text.size(); at += 3) {
        // Refuses a lone last digit, a separator other than ':' and a trailing colon ("00:" has at
        // + 3 == size). It must precede the reads below, as it proves at + 1 is in range.
        if (at + 2 > text.size() || (at + 2 < text.size() && text[at + 2] != ':') || at + 3 == text.size())
            return std::nullopt;
        const int high = hexDigit(text[at]), low = hexDigit(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    // Empty text never enters the loop and gives a present, empty string.
    return bytes;
}

}  // namespace kz::platform::linux_backend::parsers
