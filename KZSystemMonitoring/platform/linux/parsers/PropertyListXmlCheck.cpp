#include "platform/linux/parsers/PropertyListChecks.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/parsers/Scan.h"

namespace kz::platform::linux_backend::parsers {
namespace {

// XML forbids the NUL character, raw or as a character reference. libplist accepts it, and then
// aborts the process (a failed assertion) when such a string or key is read back: a document
// that holds one is refused before it reaches the parser.
bool holdsNulCharacter(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0) return true;
        if (bytes[i] != '&' || i + 2 >= n || bytes[i + 1] != '#') continue;
        std::size_t j = i + 2;
        const bool hex = bytes[j] == 'x' || bytes[j] == 'X';
        if (hex) ++j;
        bool digits = false, nonZero = false;
        for (; j < n; ++j) {
            const char c = bytes[j];
            const bool digit = hex ? hexDigit(c) >= 0 : isDigit(c);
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

// ---- The document --------------------------------------------------------------------------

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

}  // namespace

bool xmlPropertyListSound(std::string_view text, std::string& rewritten) {
    rewritten.clear();
    if (holdsNulCharacter(text)) return false;
    XmlCheck check(text);
    if (!check.sound()) return false;
    if (check.rewrites.empty()) return true;
    // libplist reads "010" as octal: such integers are handed to it in plain decimal.
    std::size_t from = 0;
    for (const auto& r : check.rewrites) {
        rewritten.append(text.substr(from, r.begin - from));
        rewritten += r.text;
        from = r.end;
    }
    rewritten.append(text.substr(from));
    return true;
}

}  // namespace kz::platform::linux_backend::parsers
