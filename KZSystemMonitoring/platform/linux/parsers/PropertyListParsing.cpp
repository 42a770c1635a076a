#include "platform/linux/parsers/PropertyListParsing.h"

#include <bit>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "platform/linux/parsers/PropertyListChecks.h"
#include "platform/linux/parsers/PropertyListNode.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// Seconds between the property-list epoch (2001-01-01) and the Unix epoch.
constexpr double kPropertyListEpoch = 978307200.0;

std::string takeString(char* s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// libplist reads a date back only as 32-bit seconds and whole microseconds, which wraps for dates
// more than 68 years from 2001 and drops what lies below a microsecond. An XML date is whole
// seconds, so within that range the quick reading is exact; otherwise the date is read from the
// stored double, which libplist's binary writer keeps.
std::optional<double> dateSeconds(plist_t node, bool wholeSeconds) {
    if (wholeSeconds) {
        std::int32_t sec = 0, usec = 0;
        libplist().get_date_val(node, &sec, &usec);
        // Out of range, the conversion gives one of the extremes.
        if (usec == 0 && sec != std::numeric_limits<std::int32_t>::min() && sec != std::numeric_limits<std::int32_t>::max())
            return sec;
    }
    char* bin = nullptr;
    std::uint32_t length = 0;
    libplist().to_bin(node, &bin, &length);  // the node alone, as the top object
    if (bin == nullptr) return std::nullopt;
    std::optional<double> seconds;
    // "bplist00", then the one object: the date marker and a big-endian double.
    if (length >= 8 + 9 + 32 && static_cast<std::uint8_t>(bin[8]) == 0x33) {
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits = (bits << 8) | static_cast<std::uint8_t>(bin[9 + k]);
        seconds = std::bit_cast<double>(bits);
    }
    libplist().to_bin_free(bin);
    return seconds;
}

// libplist keeps every integer as 64 bits without a sign and marks those above INT64_MAX with a
// 16-byte width; only a comparison with an ordinary integer of the same bits can tell them apart.
bool isWideUnsigned(plist_t node, std::uint64_t bits) {
    const UniquePlist probe(libplist().new_uint(bits));
    return libplist().compare_node_value(node, probe.get()) == 0;
}

// `xml`: the tree came from XML, whose dates are whole seconds.
std::optional<PropertyListValue> convert(plist_t node, std::size_t depth, bool xml) {
    if (node == nullptr) return std::nullopt;
    switch (libplist().get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            libplist().get_bool_val(node, &b);
            return PropertyListValue::boolean(b != 0);
        }
        case PLIST_UINT: {
            // Negative numbers are kept as their two's complement, so bits above INT64_MAX are a
            // negative number unless libplist marked them as a wide unsigned one.
            std::uint64_t u = 0;
            libplist().get_uint_val(node, &u);
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && isWideUnsigned(node, u))
                return PropertyListValue::number(Number::uint64(u));
            return PropertyListValue::number(Number::int64(static_cast<std::int64_t>(u)));
        }
        case PLIST_UID: {
            std::uint64_t u = 0;
            libplist().get_uid_val(node, &u);
            return PropertyListValue::number(Number::uint64(u));
        }
        case PLIST_REAL: {
            double d = 0;
            libplist().get_real_val(node, &d);
            return PropertyListValue::number(Number::real(d));
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            const char* s = libplist().get_string_ptr(node, &length);
            std::string text = s ? std::string(s, length) : std::string();
            if (!text::isValidUTF8(text)) return std::nullopt;
            return PropertyListValue::string(std::move(text));
        }
        case PLIST_DATE: {
            auto seconds = dateSeconds(node, xml);
            if (!seconds) return std::nullopt;
            return PropertyListValue::date(Date(kPropertyListEpoch + *seconds));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            libplist().get_data_val(node, &bytes, &length);
            std::vector<std::uint8_t> data(bytes, bytes + (bytes ? length : 0));
            std::free(bytes);
            return PropertyListValue::data(std::move(data));
        }
        case PLIST_ARRAY: {
            if (depth >= kMaxPropertyListDepth) return std::nullopt;
            // Walked with an iterator: libplist's binary reader builds arrays without the index
            // that makes plist_array_get_item direct, and then each call counts from the start.
            PropertyListValue::Elements elements;
            elements.reserve(libplist().array_get_size(node));
            plist_array_iter iter = nullptr;
            libplist().array_new_iter(node, &iter);
            if (iter == nullptr) return std::nullopt;
            bool ok = true;
            for (;;) {
                plist_t item = nullptr;
                libplist().array_next_item(node, iter, &item);
                if (item == nullptr) break;
                auto element = convert(item, depth + 1, xml);
                if (!element) {
                    ok = false;
                    break;
                }
                elements.push_back(std::move(*element));
            }
            std::free(iter);
            if (!ok) return std::nullopt;
            return PropertyListValue::array(std::move(elements));
        }
        case PLIST_DICT: {
            if (depth >= kMaxPropertyListDepth) return std::nullopt;
            PropertyListValue::Entries entries;
            entries.reserve(libplist().dict_get_size(node));
            plist_dict_iter iter = nullptr;
            libplist().dict_new_iter(node, &iter);
            if (iter == nullptr) return std::nullopt;
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                libplist().dict_next_item(node, iter, &key, &value);
                if (value == nullptr) {
                    std::free(key);
                    break;
                }
                std::string name = takeString(key);
                auto converted = text::isValidUTF8(name) ? convert(value, depth + 1, xml) : std::nullopt;
                if (!converted) {
                    ok = false;
                    break;
                }
                entries.emplace_back(std::move(name), std::move(*converted));
            }
            std::free(iter);
            if (!ok) return std::nullopt;
            return PropertyListValue::dictionary(std::move(entries));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

PropertyListValue parsePropertyList(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {};
    if (plistLibrary() == nullptr) return {};  // libplist could not be opened: nothing parses
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string rewritten;
    const bool binary = libplist().is_binary(text.data(), static_cast<std::uint32_t>(text.size()));
    if (binary ? !binaryPropertyListSound(bytes) : !xmlPropertyListSound(text, rewritten)) return {};
    const std::string_view document = rewritten.empty() ? text : std::string_view(rewritten);
    plist_t root = nullptr;
    libplist().from_memory(document.data(), static_cast<std::uint32_t>(document.size()), &root);
    const UniquePlist owned(root);
    if (root == nullptr) return {};
    auto value = convert(root, 0, !binary);
    return value ? *value : PropertyListValue();
}

}  // namespace kz::platform::linux_backend::parsers
