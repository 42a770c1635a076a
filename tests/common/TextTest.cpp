/*
 * Checks the text helpers on raw bytes: strict UTF-8 validation, length in UTF-16 code units, and
 * decoding of C strings into optional text. The decoders give no value for bad input, so callers
 * must test the result first.
 */
#include <gtest/gtest.h>

#include "common/Text.h"

namespace {

TEST(Text, ValidatesUTF8Strictly) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},         // U+1F600
        {"\xC3", false},                    // truncated
        {"\xC0\xAF", false},                // overlong
        {"\xED\xA0\x80", false},            // surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xFF", false},
        {"ok\x80", false},                  // stray continuation
    };
    for (const auto& c : cases) EXPECT_EQ(kz::text::isValidUTF8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, CountsUTF16CodeUnits) {
    EXPECT_EQ(kz::text::utf16Length(""), 0u);
    EXPECT_EQ(kz::text::utf16Length("abc"), 3u);
    // Five bytes but four units, since the two-byte letter counts once.
    EXPECT_EQ(kz::text::utf16Length("caf\xC3\xA9"), 4u);
    EXPECT_EQ(kz::text::utf16Length("\xF0\x9F\x98\x80"), 2u);  // a surrogate pair
}

TEST(Text, BoundedDecodeNeedsANulInsideTheBuffer) {
    const char unterminated[3] = {'a', 'b', 'c'};
    // No NUL lies within the three bytes, so there is no value.
    EXPECT_FALSE(kz::text::decodeBoundedUTF8(unterminated, 3));
    const char terminated[4] = {'a', 'b', '\0', 'z'};
    // Decoding stops at the NUL, so the 'z' after it is left out.
    EXPECT_EQ(kz::text::decodeBoundedUTF8(terminated, 4), "ab");
    EXPECT_FALSE(kz::text::decodeUTF8(nullptr));
    EXPECT_FALSE(kz::text::decodeUTF8("\xC3"));
}

}  // namespace
