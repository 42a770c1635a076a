/*
 * Turns property-list bytes into a PropertyListValue tree by way of libplist. parsePropertyList
 * checks the input, lets libplist build its own tree, and has convert copy that tree recursively
 * before it is freed. The copy is all or nothing: one node that cannot be converted makes the
 * whole result the empty value, which is also the answer to empty, oversized or unparsable input.
 */
#include "platform/linux/PropertyListParsing.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace kz::platform::linux_backend {
namespace {

// Seconds between the property-list epoch (2001-01-01) and the Unix epoch.
constexpr double kPropertyListEpoch = 978307200.0;

// plist_free releases a node with its children, so only the root is owned this way and convert
// frees no node.
struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

// Takes over a malloc'ed string: copies it, then frees it. Null gives an empty string.
std::string takeString(char* s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// depth counts the containers above the node, which bounds the recursion: at kMaxPropertyListDepth
// an array or dictionary is refused, while a scalar still converts.
std::optional<PropertyListValue> convert(plist_t node, std::size_t depth) {
    if (node == nullptr) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PropertyListValue::boolean(b != 0);
        }
        case PLIST_UINT: {
            // libplist keeps every integer in 64 bits without its sign; negative numbers (far
            // more common in property lists than values above 2^63) are read back as signed.
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // A stored 18446744073709551615 comes back as -1.
            return PropertyListValue::number(Number::int64(static_cast<std::int64_t>(u)));
        }
        case PLIST_UID: {
            std::uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return PropertyListValue::number(Number::uint64(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PropertyListValue::number(Number::real(d));
        }
        case PLIST_STRING: {
            std::uint64_t length = 0;
            // The pointer belongs to the node and must not be freed here, unlike the buffer
            // plist_get_data_val hands out.
            const char* s = plist_get_string_ptr(node, &length);
            return PropertyListValue::string(s ? std::string(s, length) : std::string());
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // The node counts from 2001, the sum from 1970: sec 0 and usec 500000 give
            // 978307200.5.
            return PropertyListValue::date(Date(kPropertyListEpoch + sec + usec / 1e6));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            // With a null buffer the range is empty whatever length says.
            std::vector<std::uint8_t> data(bytes, bytes + (bytes ? length : 0));
            std::free(bytes);
            return PropertyListValue::data(std::move(data));
        }
        case PLIST_ARRAY: {
            if (depth >= kMaxPropertyListDepth) return std::nullopt;
            const std::uint32_t size = plist_array_get_size(node);
            PropertyListValue::Elements elements;
            elements.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                auto element = convert(plist_array_get_item(node, i), depth + 1);
                if (!element) return std::nullopt;
                elements.push_back(std::move(*element));
            }
            return PropertyListValue::array(std::move(elements));
        }
        case PLIST_DICT: {
            if (depth >= kMaxPropertyListDepth) return std::nullopt;
            PropertyListValue::Entries entries;
            entries.reserve(plist_dict_get_size(node));
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (iter == nullptr) return std::nullopt;
            std::optional<PropertyListValue> failed;
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, &key, &value);
                // A null value marks the end of the dictionary.
                if (value == nullptr) {
                    std::free(key);
                    break;
                }
                std::string name = takeString(key);
                auto converted = convert(value, depth + 1);
                if (!converted) {
                    // Leaves the loop instead of returning, so that the iterator is still freed
                    // below.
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

// XML forbids the NUL character, raw or as a character reference. libplist accepts it, and then
// aborts the process (a failed assertion) when such a string or key is read back: a document
// that holds one is refused before it reaches the parser.
bool holdsNulCharacter(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) return true;
        // The bound keeps bytes[i + 2] readable.
        if (bytes[i] != '&' || i + 2 >= n || bytes[i + 1] != '#') continue;
        std::size_t j = i + 2;
        const bool hex = bytes[j] == 'x' || bytes[j] == 'X';
        if (hex) ++j;
        bool digits = false, nonZero = false;
        for (; j < n; ++j) {
            const std::uint8_t c = bytes[j];
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit) break;
            digits = true;
            if (c != '0') nonZero = true;
        }
        // "&#0;" and "&#x00;" are refused; "&#10;" has a nonzero digit and "&#;" has none, so both
        // pass.
        if (digits && !nonZero) return true;
    }
    return false;
}

}  // namespace

PropertyListValue parsePropertyList(std::span<const std::uint8_t> bytes) {
    // libplist takes a 32-bit length: a larger size would be cut by the casts below, 2^32 + 10
    // bytes becoming 10.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {};
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    // Zero bytes are ordinary in the binary format, so only other input is scanned.
    if (!plist_is_binary(chars, static_cast<std::uint32_t>(bytes.size())) && holdsNulCharacter(bytes)) return {};
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    std::unique_ptr<void, PlistFree> owned(root);
    if (root == nullptr) return {};
    auto value = convert(root, 0);
    return value ? *value : PropertyListValue();
}

}  // namespace kz::platform::linux_backend
