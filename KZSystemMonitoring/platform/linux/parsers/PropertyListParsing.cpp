#include "platform/linux/parsers/PropertyListParsing.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

namespace kz::platform::linux_backend::parsers {
namespace {

// Seconds between the property-list epoch (2001-01-01) and the Unix epoch.
constexpr double kPropertyListEpoch = 978307200.0;

struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

std::string takeString(char* s) {
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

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
            const char* s = plist_get_string_ptr(node, &length);
            return PropertyListValue::string(s ? std::string(s, length) : std::string());
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return PropertyListValue::date(Date(kPropertyListEpoch + sec + usec / 1e6));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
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
                if (value == nullptr) {
                    std::free(key);
                    break;
                }
                std::string name = takeString(key);
                auto converted = convert(value, depth + 1);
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

// XML forbids the NUL character, raw or as a character reference. libplist accepts it, and then
// aborts the process (a failed assertion) when such a string or key is read back: a document
// that holds one is refused before it reaches the parser.
bool holdsNulCharacter(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) return true;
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
        if (digits && !nonZero) return true;
    }
    return false;
}

// libplist's parsers recurse once per nesting level, so a deeply nested document would exhaust the
// caller's stack inside libplist itself. The nesting is measured first, without recursion, and a
// document deeper than the limit is refused.

// XML: count open container elements, skipping comments, CDATA, declarations and processing
// instructions, where a tag-like text is no tag.
bool xmlNestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t i = 0;
    auto skipPast = [&](std::string_view terminator) {
        std::size_t end = text.find(terminator, i);
        i = end == std::string_view::npos ? text.size() : end + terminator.size();
    };
    auto isContainer = [&](std::size_t at) {
        for (std::string_view name : {std::string_view("array"), std::string_view("dict")}) {
            if (text.compare(at, name.size(), name) != 0) continue;
            std::size_t after = at + name.size();
            if (after >= text.size()) return std::size_t{0};
            char c = text[after];
            if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return name.size();
        }
        return std::size_t{0};
    };
    while (i < text.size()) {
        std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        if (text.compare(lt, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(lt, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(lt, 2, "<?") == 0 || text.compare(lt, 2, "<!") == 0) {
            skipPast(">");
        } else if (i < text.size() && text[i] == '/') {
            if (isContainer(i + 1) && depth > 0) --depth;
        } else if (std::size_t length = isContainer(i)) {
            std::size_t close = text.find('>', i);
            const bool selfClosing = close != std::string_view::npos && close > i + length - 1 && text[close - 1] == '/';
            if (!selfClosing && ++depth > limit) return false;
        }
    }
    return true;
}

// Binary: walk the object table from the top object with an explicit stack, remembering each
// object's height so shared objects are measured once; a reference cycle counts as too deep.
bool binaryNestingWithin(std::span<const std::uint8_t> b, std::size_t limit) {
    const std::size_t n = b.size();
    if (n < 8 + 32) return true;  // too short to hold anything nested; libplist refuses it
    auto be = [&](std::size_t at, std::size_t width) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < width; ++k) v = (v << 8) | b[at + k];
        return v;
    };
    const std::size_t trailer = n - 32;
    const std::size_t offsetSize = b[trailer + 6], refSize = b[trailer + 7];
    const std::uint64_t objects = be(trailer + 8, 8), top = be(trailer + 16, 8), table = be(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || objects == 0 || top >= objects ||
        table >= trailer || objects > (trailer - table) / offsetSize)
        return true;  // malformed: libplist refuses it without recursing
    auto objectOffset = [&](std::uint64_t index) { return be(table + index * offsetSize, offsetSize); };

    // The references of a container object (empty for scalars); false if it can't be read.
    auto references = [&](std::uint64_t index, std::uint64_t& first, std::uint64_t& count) {
        count = 0;
        std::uint64_t at = objectOffset(index);
        if (at >= table) return false;
        const std::uint8_t marker = b[at];
        const std::uint8_t kind = marker >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
        std::uint64_t length = marker & 0x0F;
        ++at;
        if (length == 0x0F) {
            if (at >= table || (b[at] >> 4) != 0x1) return false;
            const std::size_t width = std::size_t{1} << (b[at] & 0x0F);
            if (width > 8 || at + 1 + width > table) return false;
            length = be(at + 1, width);
            at += 1 + width;
        }
        if (kind == 0xD) {
            if (length > (table - at) / refSize / 2) return false;
            length *= 2;  // keys, then values
        }
        if (length > (table - at) / refSize) return false;
        first = at;
        count = length;
        return true;
    };

    std::vector<std::uint32_t> height(static_cast<std::size_t>(objects), 0);
    std::vector<std::uint8_t> state(static_cast<std::size_t>(objects), 0);  // 0 new, 1 open, 2 done
    struct Frame {
        std::uint64_t index, first, count, next;
    };
    std::vector<Frame> stack;
    auto open = [&](std::uint64_t index) {
        Frame f{index, 0, 0, 0};
        if (!references(index, f.first, f.count)) f.count = 0;
        state[index] = 1;
        stack.push_back(f);
        return stack.size() <= limit + 1;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.count) {
            state[f.index] = 2;
            const std::uint32_t h = height[f.index];
            stack.pop_back();
            if (!stack.empty()) {
                auto& parent = height[stack.back().index];
                parent = std::max(parent, h + 1);
                if (parent > limit) return false;
            }
            continue;
        }
        const std::uint64_t child = be(f.first + f.next * refSize, refSize);
        ++f.next;
        if (child >= objects) continue;  // a dangling reference: libplist refuses it
        if (state[child] == 1) return false;  // a cycle
        if (state[child] == 2) {
            auto& mine = height[f.index];
            mine = std::max(mine, height[child] + 1);
            if (mine > limit) return false;
            continue;
        }
        if (!open(child)) return false;
    }
    return true;
}

}  // namespace

PropertyListValue parsePropertyList(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {};
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    if (plist_is_binary(chars, static_cast<std::uint32_t>(bytes.size()))) {
        if (!binaryNestingWithin(bytes, kMaxPropertyListDepth)) return {};
    } else if (holdsNulCharacter(bytes) ||
               !xmlNestingWithin({chars, bytes.size()}, kMaxPropertyListDepth)) {
        return {};
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    std::unique_ptr<void, PlistFree> owned(root);
    if (root == nullptr) return {};
    auto value = convert(root, 0);
    return value ? *value : PropertyListValue();
}

}  // namespace kz::platform::linux_backend::parsers
