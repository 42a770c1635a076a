#pragma once

// Text helpers shared by the library's logic: strict UTF-8 decoding and UTF-16 lengths.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kz::text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUTF8(std::string_view bytes);

// The NUL-terminated bytes as a string, or absent when they are not valid UTF-8.
std::optional<std::string> decodeUTF8(const char* nulTerminated);

// Decodes the bytes up to the first NUL within [bytes, bytes + capacity); absent when there is no
// NUL in that range or the bytes are not valid UTF-8.
std::optional<std::string> decodeBoundedUTF8(const char* bytes, std::size_t capacity);

// The length in UTF-16 code units of valid UTF-8 text (a character above U+FFFF counts 2).
std::size_t utf16Length(std::string_view validUTF8);

}  // namespace kz::text
