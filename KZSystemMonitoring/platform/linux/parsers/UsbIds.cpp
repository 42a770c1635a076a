/*
 * Indexes the USB id text in one pass and answers lookups from a single hash map holding both
 * vendors and products. parseUsbIds remembers the current vendor while reading, because a device
 * line carries only its own id. The names are views into the text that the database shares, so a
 * returned name is valid only while some copy of that database lives.
 */
#include "platform/linux/parsers/UsbIds.h"

#include <algorithm>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// Bit 32 lies above every product key, whose largest value is 0xffffffff, so the two kinds cannot
// collide: vendor 0x1234 is 0x100001234, its product 0x0001 is 0x12340001.
constexpr std::uint64_t kVendorKey = 1ull << 32;

std::optional<std::uint16_t> hex4(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    std::uint16_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) return std::nullopt;
        value = static_cast<std::uint16_t>(value << 4 | digit);
    }
    return value;
}

// "xxxx  Name": four hex digits, at least one blank, a non-empty name (trailing blanks cut).
bool entry(std::string_view line, std::uint16_t& id, std::string_view& name) {
    auto parsed = hex4(line);
    // Six bytes are the least a sound line has: four digits, a blank and one character of name.
    if (!parsed || line.size() < 6 || !isOneOf(kFieldBlanks, line[4])) return false;
    std::string_view rest = line.substr(4);
    // With nothing but blanks the search gives npos; min turns that into the full length, leaving
    // an empty rest.
    rest.remove_prefix(std::min(rest.find_first_not_of(kFieldBlanks), rest.size()));
    // The line came from takeLine: the only line end left to cut is a CR.
    rest = trimEnd(rest);
    if (rest.empty()) return false;
    id = *parsed;
    name = rest;
    return true;
}

}  // namespace

std::optional<std::string_view> UsbIds::vendor(std::uint16_t vendorId) const {
    auto it = names_.find(kVendorKey | vendorId);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> UsbIds::product(std::uint16_t vendorId, std::uint16_t productId) const {
    auto it = names_.find(static_cast<std::uint64_t>(vendorId) << 16 | productId);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

UsbIds parseUsbIds(std::string text) {
    UsbIds ids;
    // The text must reach its final place before any view is taken, as the map's names point into
    // it.
    ids.text_ = std::make_shared<const std::string>(std::move(text));
    std::string_view rest(*ids.text_);
    bool inVendor = false;
    std::uint16_t vendor = 0;
    while (!rest.empty()) {
        const std::string_view line = takeLine(rest);
        if (line.empty() || line.front() == '#') continue;
        std::uint16_t id = 0;
        std::string_view name;
        if (line.front() != '\t') {
            // Cleared before the line is parsed, so device lines after an unrecognised heading are
            // dropped.
            inVendor = false;
            if (entry(line, id, name)) {
                inVendor = true;
                vendor = id;
                ids.names_.emplace(kVendorKey | id, name);  // the first of duplicate lines wins
            }
        } else if (inVendor && line.size() > 1 && line[1] != '\t' && entry(line.substr(1), id, name)) {
            ids.names_.emplace(static_cast<std::uint64_t>(vendor) << 16 | id, name);
        }
    }
    return ids;
}

}  // namespace kz::platform::linux_backend::parsers
