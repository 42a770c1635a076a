/*
 * Turns a statvfs result into one line of text and finds it again by mount id. Writer and reader
 * agree on nothing but the order of the fields, so a change to one must be made in the other. The
 * reader scans the whole text, skipping lines that are malformed or name another mount.
 */
#include "platform/linux/parsers/RecordedCapacity.h"

#include <array>
#include <limits>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// The mount id and the ten statvfs values after it.
constexpr std::size_t kFields = 11;

// Refuses a value the field's type can't hold: 4294967296 would become 0 in a 32-bit field.
template <class Field>
bool assign(Field& field, std::uint64_t value) {
    if (value > std::numeric_limits<Field>::max()) return false;
    field = static_cast<Field>(value);
    return true;
}

}  // namespace

std::string recordedCapacityLine(std::uint64_t mountId, const struct statvfs& c) {
    std::string line = std::to_string(mountId);
    for (std::uint64_t value : {std::uint64_t{c.f_bsize}, std::uint64_t{c.f_frsize}, std::uint64_t{c.f_blocks},
                                std::uint64_t{c.f_bfree}, std::uint64_t{c.f_bavail}, std::uint64_t{c.f_files},
                                std::uint64_t{c.f_ffree}, std::uint64_t{c.f_favail}, std::uint64_t{c.f_flag},
                                std::uint64_t{c.f_namemax}}) {
        line += ' ';
        line += std::to_string(value);
    }
    line += '\n';
    return line;
}

std::optional<struct statvfs> findRecordedCapacity(std::string_view text, std::uint64_t mountId) {
    std::optional<struct statvfs> found;
    while (!text.empty()) {
        std::string_view line = takeLine(text);
        std::array<std::uint64_t, kFields> values{};
        std::size_t count = 0;
        bool sound = true;
        skipBlanks(line);
        while (sound && !line.empty()) {
            auto value = takeDecimal(line);
            // A twelfth number ends the line here, before it is written past the array. "12x" ends
            // it too: digits must run up to a blank or the line's end.
            if (!value || count == kFields || (!line.empty() && !isBlank(line.front()))) {
                sound = false;
                break;
            }
            values[count++] = *value;
            skipBlanks(line);
        }
        if (!sound || count != kFields || values[0] != mountId) continue;
        struct statvfs c {};
        // A value that doesn't fit drops this line alone; an earlier match stays in found.
        if (assign(c.f_bsize, values[1]) && assign(c.f_frsize, values[2]) && assign(c.f_blocks, values[3]) &&
            assign(c.f_bfree, values[4]) && assign(c.f_bavail, values[5]) && assign(c.f_files, values[6]) &&
            assign(c.f_ffree, values[7]) && assign(c.f_favail, values[8]) && assign(c.f_flag, values[9]) &&
            assign(c.f_namemax, values[10]))
            found = c;
    }
    return found;
}

}  // namespace kz::platform::linux_backend::parsers
