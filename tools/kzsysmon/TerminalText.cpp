/*
 * Escapes raw text into characters of known terminal width, then cuts and pads the result into
 * table cells. safeText() walks the bytes once and builds the output together with its column
 * count; leftColumns() and padded() rely on the two agreeing, so a change to one must be matched
 * in the other. Both the UTF-8 check and wcwidth() depend on the process's LC_CTYPE locale, so
 * setlocale has to run before them. Nothing else is shared between calls.
 */
#include "TerminalText.h"

#include <langinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace kzsysmon {
namespace {

void escapeByte(std::string& out, unsigned char c) {
    // Exactly enough for a backslash, an x, two hex digits and the terminating null.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
}

// The code point of the UTF-8 sequence at text[i] and its length; length 0 when the bytes
// there are not one (overlong, a surrogate, beyond U+10FFFF, cut short).
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
    // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative and
    // fail the range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    std::size_t length;
    char32_t minimum;
    // The first byte fixes the length, the leading bits of the code point and the smallest value
    // that needs this length. 0xC0 and 0xC1 are left out because they could only begin an overlong
    // form, and bytes above 0xF4 because they lead past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) length = 2, cp = c & 0x1F, minimum = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, cp = c & 0x0F, minimum = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, cp = c & 0x07, minimum = 0x10000;
    else return 0;
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 and then to
        // 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // The first byte alone can't rule these out: E0 80 80 is overlong, ED A0 80 is a surrogate and
    // F4 90 80 80 is 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

bool terminalIsUTF8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

SafeText safeText(std::string_view raw, bool utf8) {
    SafeText out;
    out.text.reserve(raw.size());
    // Counts one column for each byte, so it may only be given printable ASCII.
    const auto plain = [&](std::string_view s) {
        out.text += s;
        out.width += s.size();
    };
    for (std::size_t i = 0; i < raw.size();) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x80) {
            // Doubling the backslash keeps the result unambiguous: a backslash followed by n in
            // the raw text becomes \\n, while a real newline becomes \n.
            if (c == '\\') plain("\\\\");
            else if (c == '\n') plain("\\n");
            else if (c == '\t') plain("\\t");
            else if (c < 0x20 || c == 0x7F) {
                const std::size_t before = out.text.size();
                escapeByte(out.text, c);
                out.width += out.text.size() - before;
            } else {
                out.text += static_cast<char>(c);
                ++out.width;
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t length = utf8 ? decode(raw, i, cp) : 0;
        // Only one byte is consumed, so decoding starts afresh at the next one and a stray first
        // byte can't swallow what follows: E2 41 becomes \xe2A.
        if (length == 0) {
            const std::size_t before = out.text.size();
            escapeByte(out.text, c);
            out.width += out.text.size() - before;
            ++i;
            continue;
        }
        // wchar_t is UTF-32 on glibc; the C1 controls and anything the C library does not know
        // to be drawn at one or two columns are escaped.
        const int width = cp < 0xA0 ? -1 : ::wcwidth(static_cast<wchar_t>(cp));
        if (width == 1 || width == 2) {
            out.text.append(raw.substr(i, length));
            out.width += static_cast<std::size_t>(width);
        } else {
            char escape[16];
            const int n = std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(cp));
            plain(std::string_view(escape, static_cast<std::size_t>(n)));
        }
        i += length;
    }
    return out;
}

std::string leftColumns(const SafeText& text, std::size_t columns) {
    if (text.width <= columns) return text.text;
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.text.size();) {
        const auto c = static_cast<unsigned char>(text.text[i]);
        if (c < 0x80) {
            if (used + 1 > columns) break;
            out += static_cast<char>(c);
            ++used;
            ++i;
            continue;
        }
        // Only whole, drawable UTF-8 characters are left in a SafeText.
        char32_t cp = 0;
        std::size_t length = decode(text.text, i, cp);
        // Guarantees that the loop moves forward even if a SafeText was filled by hand with bytes
        // that don't decode.
        if (length == 0) length = 1;
        const int w = ::wcwidth(static_cast<wchar_t>(cp));
        const std::size_t width = w == 2 ? 2 : 1;
        if (used + width > columns) {
            // With 2 columns and a text of "a" followed by a wide character, used is 1 and 1 + 2
            // exceeds 2, so a space takes the last column.
            if (used < columns) out += ' ';  // no half of a wide character
            return out;
        }
        out.append(text.text, i, length);
        used += width;
        i += length;
    }
    return out;
}

std::string padded(const SafeText& text, std::size_t columns, bool alignRight) {
    std::string cut = leftColumns(text, columns);
    // The smaller of the two widths, which keeps the subtraction for the padding from wrapping
    // below zero.
    const std::size_t width = text.width <= columns ? text.width : columns;
    // leftColumns fills a cut wide character's place, so the width is `columns` whenever it cut.
    const std::string pad(columns - width, ' ');
    return alignRight ? pad + cut : cut + pad;
}

std::string padded(std::string_view ascii, std::size_t columns, bool alignRight) {
    // substr() stops at the end of a shorter text, so cut is at most `columns` long. Bytes are
    // taken as columns here, which holds for ASCII only.
    std::string_view cut = ascii.substr(0, columns);
    const std::string pad(columns - cut.size(), ' ');
    return alignRight ? pad + std::string(cut) : std::string(cut) + pad;
}

}  // namespace kzsysmon
