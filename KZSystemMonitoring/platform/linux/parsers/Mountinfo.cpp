/*
 * Parses mountinfo lines and holds the text decoders that go with mount paths, udev names and
 * percent-encoded text. parseMountinfoLine does the real work: nextField cuts the line up,
 * parseNumber checks the ids and decodeMountinfoField undoes the octal escapes. The list parser
 * and both finders apply it line by line and differ in how they treat bad lines and several
 * matches. Results own their strings, so the input may go away afterwards.
 */
#include "platform/linux/parsers/Mountinfo.h"

#include <limits>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The range check uses the target type, so a value too large for it fails instead of being cut.
// out is left untouched on failure.
template <class T>
bool parseNumber(std::string_view text, T& out) {
    auto value = parseDecimal(text);
    if (!value || *value > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(*value);
    return true;
}

// Splits off the next field separated by single spaces (the kernel writes exactly one; the
// escapes keep spaces out of the fields themselves).
std::string_view nextField(std::string_view& rest) {
    // At the last field there is no space, so the field is all that remains and rest becomes
    // empty. Calling again then yields empty fields, which is why callers that need a field test
    // rest first.
    std::size_t space = rest.find(' ');
    std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

// The mount point is the fifth field. A line with fewer fields gives an empty view.
std::string_view mountPointField(std::string_view line) {
    std::string_view rest = line;
    for (int i = 0; i < 4; ++i) nextField(rest);
    return nextField(rest);
}

}  // namespace

// "\040" becomes 0*64 + 4*8 + 0 = 32, a space. A backslash not followed by three octal digits is
// kept as it stands.
std::optional<std::string> decodeMountinfoField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i >= 4 && isOctal(field[i + 1]) && isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511, so "\400" (256) does not fit a byte. A NUL cannot
            // occur in a path.
            if (value == 0 || value > 255) return std::nullopt;
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::optional<MountinfoEntry> parseMountinfoLine(std::string_view line) {
    // A carriage return would otherwise stay attached to the last field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view fields[6];
    // These are mount id, parent id, major:minor, root, mount point and mount options. The sixth
    // is consumed to reach the optional fields but is not stored.
    for (auto& field : fields) {
        if (rest.empty()) return std::nullopt;
        field = nextField(rest);
    }
    // Optional fields ("shared:1", "master:2") run up to the lone "-".
    for (;;) {
        if (rest.empty()) return std::nullopt;
        if (nextField(rest) == "-") break;
    }
    std::string_view fsType = nextField(rest);
    std::string_view source = nextField(rest);
    std::string_view superOptions = nextField(rest);
    if (fsType.empty()) return std::nullopt;

    MountinfoEntry entry;
    if (!parseNumber(fields[0], entry.mountId) || !parseNumber(fields[1], entry.parentId)) return std::nullopt;
    const std::size_t colon = fields[2].find(':');
    if (colon == std::string_view::npos || !parseNumber(fields[2].substr(0, colon), entry.major) ||
        !parseNumber(fields[2].substr(colon + 1), entry.minor))
        return std::nullopt;
    auto root = decodeMountinfoField(fields[3]);
    auto mountPoint = decodeMountinfoField(fields[4]);
    auto decodedSource = decodeMountinfoField(source);
    // The mount point must be absolute, while root only has to decode. The empty test must come
    // before front().
    if (!root || !mountPoint || !decodedSource || mountPoint->empty() || mountPoint->front() != '/')
        return std::nullopt;
    entry.root = std::move(*root);
    entry.mountPoint = std::move(*mountPoint);
    entry.fsType = std::string(fsType);
    entry.source = std::move(*decodedSource);
    entry.superOptions = std::string(superOptions);
    return entry;
}

std::vector<MountinfoEntry> parseMountinfo(std::string_view text) {
    std::vector<MountinfoEntry> entries;
    while (!text.empty())
        if (auto entry = parseMountinfoLine(takeLine(text))) entries.push_back(std::move(*entry));
    return entries;
}

// The last matching line wins, because a later mount on the same point covers the earlier ones.
// The decoded field is compared, so the caller passes the plain path, with real spaces.
std::optional<MountinfoEntry> findMountinfoEntry(std::string_view text, std::string_view mountPoint) {
    std::optional<MountinfoEntry> found;
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        auto candidate = decodeMountinfoField(mountPointField(line));
        // A malformed entry on top hides the ones beneath as well: what is mounted there is not
        // known, so nothing is found rather than the mount it covers.
        if (candidate && *candidate == mountPoint) found = parseMountinfoLine(line);
    }
    return found;
}

std::optional<MountinfoEntry> findMountinfoEntryById(std::string_view text, std::uint64_t mountId) {
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        std::uint64_t id = 0;
        // The id is compared before the costlier full parse. A line that has the id but does not
        // parse is passed over, and the search continues.
        if (parseNumber(line.substr(0, line.find(' ')), id) && id == mountId) {
            if (auto entry = parseMountinfoLine(line)) return entry;
        }
    }
    return std::nullopt;
}

std::optional<std::string> decodeUdevLabel(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && name.size() - i >= 4 && name[i + 1] == 'x' && hexDigit(name[i + 2]) >= 0 && hexDigit(name[i + 3]) >= 0) {
            const int value = hexDigit(name[i + 2]) * 16 + hexDigit(name[i + 3]);
            // NUL and '/' cannot be part of a file name, so an escape that yields either, such as
            // "\x2f", fails the whole name.
            if (value == 0 || value == '/') return std::nullopt;
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// Works byte by byte: a space becomes "%20" and the two UTF-8 bytes C3 A9 become "%C3%A9". Slashes
// are kept so that the path keeps its parts.
std::string percentEncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // The loop variable is unsigned because bytes from 0x80 up would be negative in a signed char
    // and c >> 4 would index outside kHex.
    for (unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Stricter than the two backslash decoders: a '%' without two hex digits after it fails
        // the whole text instead of being kept.
        if (text.size() - i < 3 || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) return std::nullopt;
        const int value = hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]);
        if (value == 0) return std::nullopt;
        out.push_back(static_cast<char>(value));
        // Skips the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    return out;
}

}  // namespace kz::platform::linux_backend::parsers
