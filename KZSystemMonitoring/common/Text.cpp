/*
 * Checks and decodes UTF-8 from C buffers. Both decoders find the end of the text first, pass the
 * bytes through isValidUTF8() and copy them only if they are well formed. utf16Length() does no
 * checking and relies on its input having passed.
 */
#include "common/Text.h"

#include <cstring>

namespace kz::text {

bool isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        char32_t cp;
        // C0 and C1 could only begin overlong forms and bytes above F4 only code points past
        // U+10FFFF, so they are refused as lead bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input fails here, before its missing bytes are
        // read.
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // E0 80 AF, for instance, decodes to 0x2F, which needs just one byte, and is refused.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

std::optional<std::string> decodeUTF8(const char* nulTerminated) {
    if (nulTerminated == nullptr) return std::nullopt;
    std::string_view bytes(nulTerminated);
    if (!isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
}

std::optional<std::string> decodeBoundedUTF8(const char* bytes, std::size_t capacity) {
    if (bytes == nullptr) return std::nullopt;
    const void* nul = std::memchr(bytes, '\0', capacity);
    if (nul == nullptr) return std::nullopt;
    std::string_view text(bytes, static_cast<std::size_t>(static_cast<const char*>(nul) - bytes));
    if (!isValidUTF8(text)) return std::nullopt;
    return std::string(text);
}

std::size_t utf16Length(std::string_view validUTF8) {
    std::size_t units = 0;
    for (unsigned char c : validUTF8) {
        // Continuation bytes add nothing; each lead byte adds its character's units. "a€" gives 2.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace kz::text
