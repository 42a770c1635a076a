#include "platform/linux/parsers/PropertyListParsing.h"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Text.h"
#include "platform/linux/parsers/PropertyListNode.h"
#include "platform/linux/parsers/Scan.h"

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
        plist_get_date_val(node, &sec, &usec);
        // Out of range, the conversion gives one of the extremes.
        if (usec == 0 && sec != std::numeric_limits<std::int32_t>::min() && sec != std::numeric_limits<std::int32_t>::max())
            return sec;
    }
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bin, &length);  // the node alone, as the top object
    if (bin == nullptr) return std::nullopt;
    std::optional<double> seconds;
    // "bplist00", then the one object: the date marker and a big-endian double.
    if (length >= 8 + 9 + 32 && static_cast<std::uint8_t>(bin[8]) == 0x33) {
        std::uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits = (bits << 8) | static_cast<std::uint8_t>(bin[9 + k]);
        seconds = std::bit_cast<double>(bits);
    }
    plist_to_bin_free(bin);
    return seconds;
}

// libplist keeps every integer as 64 bits without a sign and marks those above INT64_MAX with a
// 16-byte width; only a comparison with an ordinary integer of the same bits can tell them apart.
bool isWideUnsigned(plist_t node, std::uint64_t bits) {
    const UniquePlist probe(plist_new_uint(bits));
    return plist_compare_node_value(node, probe.get()) == 0;
}

// `xml`: the tree came from XML, whose dates are whole seconds.
std::optional<PropertyListValue> convert(plist_t node, std::size_t depth, bool xml) {
    if (node == nullptr) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PropertyListValue::boolean(b != 0);
        }
        case PLIST_UINT: {
            // Negative numbers are kept as their two's complement, so bits above INT64_MAX are a
            // negative number unless libplist marked them as a wide unsigned one.
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) && isWideUnsigned(node, u))
                return PropertyListValue::number(Number::uint64(u));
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
                auto element = convert(plist_array_get_item(node, i), depth + 1, xml);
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
            const bool digit = hex ? hexDigit(static_cast<char>(c)) >= 0 : isDigit(static_cast<char>(c));
            if (!digit) break;
            digits = true;
            if (c != '0') nonZero = true;
        }
        if (digits && !nonZero) return true;
    }
    return false;
}

// ---- Value texts ---------------------------------------------------------------------------

// XML's white space is kBlanks.
std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool octalLooking = false;  // decimal digits with a leading zero
};

// An integer text: optional sign, then decimal digits or 0x and hex digits, within 64 bits
// (-2^63 ... 2^64-1).
std::optional<Integer> readInteger(std::string_view s) {
    s = trimmed(s);
    Integer out;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        out.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (base == 16 ? hexDigit(c) < 0 : !isDigit(c)) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out.magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (out.negative && out.magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
    out.octalLooking = base == 10 && s.size() > 1 && s[0] == '0';
    return out;
}

bool isReal(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s[0] == '+') return false;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Base64 in groups of four, padding only at the end; the four space characters may sit anywhere.
bool isBase64(std::string_view s) {
    std::size_t count = 0, padding = 0;
    for (char c : s) {
        if (kBlanks.find(c) != std::string_view::npos) continue;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return false;
        }
        ++count;
    }
    return count % 4 == 0 && padding <= 2;
}

// A date as written: YYYY-MM-DDTHH:MM:SSZ, every field within its calendar range.
bool isDate(std::string_view s) {
    s = trimmed(s);
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (s[i] >= '0' && s[i] <= '9') : s[i] == shape[i];
        if (!ok) return false;
    }
    auto field = [&](std::size_t at, std::size_t width) {
        int v = 0;
        for (std::size_t k = 0; k < width; ++k) v = v * 10 + (s[at + k] - '0');
        return v;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return field(11, 2) <= 23 && field(14, 2) <= 59 && field(17, 2) <= 59;
}

// Entity references in character data: the five named ones and numeric references.
bool entitiesSound(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') continue;
        const std::size_t semicolon = s.find(';', i);
        if (semicolon == std::string_view::npos) return false;
        const std::string_view name = s.substr(i + 1, semicolon - i - 1);
        i = semicolon;
        if (name == "amp" || name == "lt" || name == "gt" || name == "apos" || name == "quot") continue;
        // libplist takes at most eight characters between '&' and ';'.
        if (name.size() < 2 || name.size() > 8 || name[0] != '#') return false;
        const bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || code == 0 || code > 0x10FFFF)
            return false;
    }
    return true;
}

// ---- XML -----------------------------------------------------------------------------------

// libplist's XML reader builds its tree without recursion but frees it recursively, and our
// conversion recurses too, so nesting is measured first. The check walks the document with the
// same tokenising rules as libplist (processing instructions end at "?>" outside quotes, a
// DOCTYPE's internal subset at "]>", quoted attribute values hide '>' and "/>", comments and
// CDATA inside values), so its count is libplist's count. It also refuses what libplist would
// quietly turn into a wrong value: malformed numbers, base64 and dates, entities it misreads,
// a second root, missing closing tags.
class XmlCheck {
public:
    explicit XmlCheck(std::string_view text) : s_(text), n_(text.size()) {}

    bool sound();

    // Integer texts that libplist would read as octal, with the decimal text to put in their place.
    struct Rewrite {
        std::size_t begin, end;
        std::string text;
    };
    std::vector<Rewrite> rewrites;

private:
    enum class Kind : std::uint8_t { Plist, Dict, Array };
    struct Level {
        Kind kind;
        bool keyPending = false;
    };
    struct Text {
        std::size_t begin = 0, end = 0;  // the span between the tags
        std::string content;             // the parts joined, comments left out
        std::size_t parts = 0;
    };

    void skipSpace() {
        while (pos_ < n_ && kBlanks.find(s_[pos_]) != std::string_view::npos) ++pos_;
    }
    void findChar(char c, bool skipQuotes) {
        while (pos_ < n_ && s_[pos_] != c) {
            if (skipQuotes && c != '"' && s_[pos_] == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= n_) return;
            }
            ++pos_;
        }
    }
    void findString(std::string_view str, bool skipQuotes) {
        while (pos_ + str.size() < n_) {
            if (s_.compare(pos_, str.size(), str) == 0) break;
            if (skipQuotes && s_[pos_] == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= n_) return;
            }
            ++pos_;
        }
    }
    void findNext(std::string_view chars, bool skipQuotes) {
        while (pos_ < n_) {
            if (skipQuotes && s_[pos_] == '"') {
                ++pos_;
                findChar('"', false);
                if (pos_ >= n_) return;
            }
            if (chars.find(s_[pos_]) != std::string_view::npos) return;
            ++pos_;
        }
    }
    bool at(std::string_view str) const { return pos_ + str.size() <= n_ && s_.compare(pos_, str.size(), str) == 0; }

    bool textParts(std::string_view tag, bool skipLeadingSpace, bool checkEntities, Text& out);
    bool value(std::string_view tag, bool empty);

    std::string_view s_;
    std::size_t n_;
    std::size_t pos_ = 0;
    std::vector<Level> path_;
    std::size_t containers_ = 0;
};

// The character data of a value up to its closing tag, as libplist's get_text_parts reads it.
bool XmlCheck::textParts(std::string_view tag, bool skipLeadingSpace, bool checkEntities, Text& out) {
    if (skipLeadingSpace) skipSpace();
    out.begin = pos_;
    auto part = [&](std::size_t from, std::size_t length, bool cdata) {
        const std::string_view piece = s_.substr(from, length);
        out.content += piece;
        ++out.parts;
        return cdata || !checkEntities || entitiesSound(piece);
    };
    std::size_t p = 0, q = 0;
    for (;;) {
        p = pos_;
        findChar('<', false);
        if (pos_ >= n_) return false;
        q = pos_++;
        if (pos_ >= n_) return false;
        if (s_[pos_] == '/') break;
        if (s_[pos_] != '!') return false;
        ++pos_;
        if (pos_ + 1 >= n_) return false;
        if (s_[pos_] == '-' && s_[pos_ + 1] == '-') {
            if (!part(p, q - p, false)) return false;
            pos_ += 2;
            findString("-->", false);
            if (!at("-->")) return false;
            pos_ += 3;
        } else if (s_[pos_] == '[') {
            ++pos_;
            if (pos_ + 8 >= n_ || !at("CDATA[")) return false;
            if (q > p && !part(p, q - p, false)) return false;
            pos_ += 6;
            p = pos_;
            findString("]]>", false);
            if (!at("]]>")) return false;
            if (!part(p, pos_ - p, true)) return false;
            pos_ += 3;
        } else {
            return false;
        }
    }
    ++pos_;
    if (pos_ + tag.size() >= n_ || s_.compare(pos_, tag.size(), tag) != 0) return false;
    pos_ += tag.size();
    skipSpace();
    if (pos_ >= n_ || s_[pos_] != '>') return false;
    ++pos_;
    out.end = q;
    return q <= p || part(p, q - p, false);
}

// A value element whose start tag was just read; containers are entered, not read.
bool XmlCheck::value(std::string_view tag, bool empty) {
    if (tag == "dict" || tag == "array") {
        // An empty container is a level too, as it is in the binary check and the conversion.
        if (containers_ + 1 > kMaxPropertyListDepth) return false;
        if (!empty) {
            path_.push_back({tag == "dict" ? Kind::Dict : Kind::Array});
            ++containers_;
        }
        return true;
    }
    if (tag == "string") {
        Text t;
        return empty || textParts(tag, false, true, t);
    }
    if (tag == "true" || tag == "false") {
        Text t;
        return empty || (textParts(tag, true, false, t) && trimmed(t.content).empty());
    }
    // Numbers, data and dates are never empty.
    if (empty) return false;
    Text t;
    if (tag == "integer") {
        if (!textParts(tag, true, false, t)) return false;
        auto integer = readInteger(t.content);
        if (!integer) return false;
        if (integer->octalLooking) {
            std::string decimal = integer->negative ? "-" : "";
            decimal += std::to_string(integer->magnitude);
            rewrites.push_back({t.begin, t.end, std::move(decimal)});
        }
        return true;
    }
    if (tag == "real") return textParts(tag, true, false, t) && isReal(t.content);
    // libplist decodes only the first text part of these, and a date only when its text has
    // 11 to 31 characters (else it quietly gives 1970).
    if (tag == "data") return textParts(tag, true, false, t) && t.parts <= 1 && isBase64(t.content);
    if (tag == "date")
        return textParts(tag, true, false, t) && t.parts == 1 && t.content.size() >= 11 && t.content.size() < 32 &&
               isDate(t.content);
    return false;
}

bool XmlCheck::sound() {
    enum class Phase { BeforeRoot, InRoot, AfterRoot } phase = Phase::BeforeRoot;
    while (pos_ < n_) {
        skipSpace();
        if (pos_ >= n_) break;
        if (s_[pos_] != '<' || ++pos_ >= n_) return false;
        if (s_[pos_] == '?') {
            findString("?>", true);
            if (!at("?>")) return false;
            pos_ += 2;
            continue;
        }
        if (s_[pos_] == '!') {
            if (n_ - pos_ > 3 && at("!--")) {
                pos_ += 3;
                findString("-->", false);
                if (!at("-->")) return false;
                pos_ += 3;
            } else if (n_ - pos_ > 8 && at("!DOCTYPE") && phase == Phase::BeforeRoot) {
                pos_ += 8;
                bool subset = false;
                for (;;) {
                    findNext(" \t\r\n[>", true);
                    if (pos_ >= n_) return false;
                    if (s_[pos_] == '[') {
                        subset = true;
                        break;
                    }
                    if (s_[pos_] == '>') {
                        ++pos_;
                        break;
                    }
                    skipSpace();
                }
                if (subset) {
                    findString("]>", true);
                    if (!at("]>")) return false;
                    pos_ += 2;
                }
            } else {
                return false;
            }
            continue;
        }
        const std::size_t p = pos_;
        findNext(" \r\n\t<>", false);
        if (pos_ >= n_) return false;
        std::string_view tag = s_.substr(p, pos_ - p);
        if (s_[pos_] != '>') findNext("<>", true);
        if (pos_ >= n_ || s_[pos_] != '>') return false;
        const bool empty = s_[pos_ - 1] == '/';
        if (empty && pos_ - p - 1 < tag.size()) tag = tag.substr(0, pos_ - p - 1);
        ++pos_;

        if (tag == "plist") {
            // Only around the root; libplist ignores everything after a root's end.
            if (phase != Phase::BeforeRoot || empty) return false;
            path_.push_back({Kind::Plist});
            continue;
        }
        if (tag == "/plist") {
            if (phase != Phase::AfterRoot || path_.empty() || path_.back().kind != Kind::Plist) return false;
            path_.pop_back();
            continue;
        }
        if (phase == Phase::AfterRoot) return false;  // a second root
        if (!tag.empty() && tag[0] == '/') {
            if (phase != Phase::InRoot) return false;
            const Level level = path_.back();
            if (tag.substr(1) != (level.kind == Kind::Dict ? "dict" : "array") || level.keyPending) return false;
            path_.pop_back();
            if (--containers_ == 0) phase = Phase::AfterRoot;
            continue;
        }
        if (tag == "key") {
            // A key only where a dictionary expects one; libplist would take any other as a string.
            if (phase != Phase::InRoot || path_.back().kind != Kind::Dict || path_.back().keyPending || empty) return false;
            Text t;
            if (!textParts(tag, false, true, t)) return false;
            path_.back().keyPending = true;
            continue;
        }
        if (phase == Phase::InRoot && path_.back().kind == Kind::Dict) {
            if (!path_.back().keyPending) return false;
            path_.back().keyPending = false;
        }
        if (!value(tag, empty)) return false;
        if (phase == Phase::BeforeRoot) phase = containers_ > 0 ? Phase::InRoot : Phase::AfterRoot;
    }
    return phase == Phase::AfterRoot && path_.empty();
}

// ---- Binary --------------------------------------------------------------------------------

// At most this many nodes per byte of a binary document: objects may be shared, and libplist
// (like the conversion) copies a shared object once per reference, so a small document of shared
// containers would otherwise expand exponentially.
constexpr std::uint64_t kMaxNodesPerByte = 16;

// libplist's binary reader recurses once per nesting level. The check walks the object graph
// from the top object as libplist does (every width of offsets, references and length integers;
// libplist reads the last eight bytes of a wider field), with an explicit stack and each shared
// object measured once; a reference cycle is refused. Every object libplist would reach is
// checked, and anything libplist would refuse, misread or silently alter refuses the document.
bool binarySound(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    if (n < 8 + 32) return false;
    auto be = [&](std::uint64_t at, std::uint64_t width) {
        std::uint64_t v = 0;
        for (std::uint64_t k = 0; k < width; ++k) v = (v << 8) | b[at + k];
        return v;
    };
    const std::uint64_t trailer = n - 32;
    const std::uint64_t offsetSize = b[trailer + 6], refSize = b[trailer + 7];
    const std::uint64_t objects = be(trailer + 8, 8), top = be(trailer + 16, 8), table = be(trailer + 24, 8);
    if (offsetSize == 0 || refSize == 0 || objects == 0 || top >= objects || table < 8 || table >= trailer ||
        objects > (trailer - table) / offsetSize)
        return false;

    struct Object {
        std::uint8_t kind = 0;
        std::uint64_t first = 0, count = 0;  // references: keys then values for a dictionary
    };
    // Reads object `index`; scalars are checked in full, containers up to their references.
    auto read = [&](std::uint64_t index, Object& o) {
        const std::uint64_t offset = be(table + index * offsetSize, offsetSize);
        if (offset >= table) return false;
        std::uint64_t at = offset;
        o.kind = b[at] >> 4;
        std::uint64_t size = b[at] & 0x0F;
        ++at;
        const bool sized = o.kind == 0x4 || o.kind == 0x5 || o.kind == 0x6 || o.kind == 0xA || o.kind == 0xC || o.kind == 0xD;
        if (sized && size == 0x0F) {
            if ((b[at] >> 4) != 0x1) return false;
            const std::uint64_t width = std::uint64_t{1} << (b[at] & 0x0F);
            ++at;
            if (width > table - at) return false;
            size = be(at, width);
            at += width;
        }
        const std::uint64_t room = table - at;
        switch (o.kind) {
            case 0x0: return size == 0x8 || size == 0x9;  // false, true; a null object is refused
            case 0x1: {
                const std::uint64_t width = std::uint64_t{1} << size;
                if (width > room || (width != 1 && width != 2 && width != 4 && width != 8 && width != 16)) return false;
                return width != 16 || be(at, 8) == 0;  // a 16-byte integer beyond 64 bits (or negative)
            }
            case 0x2: {
                const std::uint64_t width = std::uint64_t{1} << size;
                return (width == 4 || width == 8) && width <= room;
            }
            case 0x3:
                return size == 3 && room >= 8 && std::isfinite(std::bit_cast<double>(be(at, 8)));
            case 0x4: return size <= room;
            case 0x5:
                // libplist measures an ASCII string with strlen, cutting it at a NUL.
                return size <= room && std::memchr(b.data() + at, 0, size) == nullptr;
            case 0x6: {
                // UTF-16: libplist drops unpaired surrogates without a word.
                if (size > room / 2) return false;
                for (std::uint64_t k = 0; k < size; ++k) {
                    const std::uint64_t unit = be(at + 2 * k, 2);
                    if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (++k == size) return false;
                        const std::uint64_t trail = be(at + 2 * k, 2);
                        if (trail < 0xDC00 || trail > 0xDFFF) return false;
                    }
                }
                return true;
            }
            case 0x8:
                return size + 1 <= room && be(at, size + 1) <= std::numeric_limits<std::uint32_t>::max();
            case 0xA:
            case 0xC:
            case 0xD: {
                const std::uint64_t refs = o.kind == 0xD ? 2 : 1;
                if (size > room || size > room / refSize / refs) return false;
                o.first = at;
                o.count = size * refs;
                return true;
            }
            default: return false;
        }
    };

    const std::uint64_t maxNodes = std::min<std::uint64_t>(kMaxNodesPerByte * n + 4096, std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint8_t> state(objects, 0);   // 0 unseen, 1 on the current path, 2 done
    std::vector<std::uint8_t> height(objects, 0);  // containers nested inside, itself included
    std::vector<std::uint32_t> nodes(objects, 0);  // the tree it expands to, capped at maxNodes
    struct Frame {
        std::uint64_t index;
        Object object;
        std::uint64_t next = 0;
        std::uint64_t height = 0, nodes = 1;
    };
    std::vector<Frame> stack;
    // Enters an object: a scalar is finished at once, a container is pushed.
    auto enter = [&](std::uint64_t index) {
        Object o;
        if (!read(index, o)) return false;
        if (o.kind != 0xA && o.kind != 0xC && o.kind != 0xD) {
            state[index] = 2;
            nodes[index] = 1;
            return true;
        }
        if (stack.size() >= kMaxPropertyListDepth) return false;
        state[index] = 1;
        stack.push_back({index, o});
        return true;
    };
    auto finish = [&](Frame& parent, std::uint64_t child) {
        parent.height = std::max<std::uint64_t>(parent.height, height[child]);
        parent.nodes = std::min(parent.nodes + nodes[child], maxNodes + 1);
        return parent.nodes <= maxNodes;
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.object.count) {
            const std::uint64_t index = f.index;
            height[index] = static_cast<std::uint8_t>(f.height + 1);
            nodes[index] = static_cast<std::uint32_t>(f.nodes);
            state[index] = 2;
            stack.pop_back();
            if (height[index] > kMaxPropertyListDepth) return false;
            if (!stack.empty() && !finish(stack.back(), index)) return false;
            continue;
        }
        const std::uint64_t child = be(f.object.first + f.next * refSize, refSize);
        const bool isKey = f.object.kind == 0xD && f.next < f.object.count / 2;
        ++f.next;
        if (child >= objects || state[child] == 1) return false;  // dangling, or a cycle
        if (isKey) {
            const std::uint64_t offset = be(table + child * offsetSize, offsetSize);
            if (offset >= table || ((b[offset] >> 4) != 0x5 && (b[offset] >> 4) != 0x6)) return false;
        }
        if (state[child] == 2) {
            if (!finish(f, child)) return false;
            continue;
        }
        const std::size_t depth = stack.size();
        if (!enter(child)) return false;
        if (stack.size() == depth && !finish(stack.back(), child)) return false;
    }
    return nodes[top] <= maxNodes;
}

}  // namespace

PropertyListValue parsePropertyList(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return {};
    const auto* chars = reinterpret_cast<const char*>(bytes.data());
    std::string rewritten;
    const bool binary = plist_is_binary(chars, static_cast<std::uint32_t>(bytes.size()));
    if (binary) {
        if (!binarySound(bytes)) return {};
    } else {
        if (holdsNulCharacter(bytes)) return {};
        XmlCheck check({chars, bytes.size()});
        if (!check.sound()) return {};
        if (!check.rewrites.empty()) {
            // libplist reads "010" as octal: such integers are handed to it in plain decimal.
            std::size_t from = 0;
            for (const auto& r : check.rewrites) {
                rewritten.append(chars + from, r.begin - from);
                rewritten += r.text;
                from = r.end;
            }
            rewritten.append(chars + from, bytes.size() - from);
            chars = rewritten.data();
        }
    }
    const auto length = static_cast<std::uint32_t>(rewritten.empty() ? bytes.size() : rewritten.size());
    plist_t root = nullptr;
    plist_from_memory(chars, length, &root);
    const UniquePlist owned(root);
    if (root == nullptr) return {};
    auto value = convert(root, 0, !binary);
    return value ? *value : PropertyListValue();
}

}  // namespace kz::platform::linux_backend::parsers
